// Sounds: creation (sample decoded whole, stream with its ring, open-only
// probe, raw PCM, CD with one subsound per track), release and queries.
#include "engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace krv::audio;

namespace {

// Creates, releases and queries sounds behind the C interface. An entry point turns its handle
// into a locked system and a Sound, checks its arguments, then reads or changes that Sound.
// Creation registers the Sound before opening its decoder, and then keeps only the format details,
// attaches a stream or decodes everything into memory; a failure takes the entry out again. A CD
// becomes a parent Sound with one child per track, and the children are released with it. Work on
// a stream's decoder also takes that stream's mutex, after the system lock.
constexpr uint64_t kMaxSampleBytes = uint64_t(1) << 31;  // lengths are reported in 32 bits

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Widened to 64 bits so that products with long frame counts do not wrap at 32.
uint64_t frame_bytes(const DecoderInfo& i) { return uint64_t(i.channels) * uint64_t(fmt_bytes(i.fmt)); }

// The system's map owns the Sound. The returned pointer stays good while other sounds are added,
// because the object sits on the heap, and ends when its id is erased.
Sound* add_sound(System& s, std::unique_ptr<Sound> snd) {
  snd->id = new_object_id(s);
  snd->sys = &s;
  Sound* raw = snd.get();
  s.sounds.emplace(raw->id, std::move(snd));
  return raw;
}

// Needs snd.info filled in first, since the frame size divides the byte budget. The capacity is in
// frames: 65536 stream bytes at 4 bytes a frame give 16384, which stands if four DSP buffers come
// to less. A generator uses a shorter rule, a caller's decodebuffersize overrides both with a
// floor of 64, and 4194304 is the ceiling for them all.
FMOD_RESULT make_stream(System& s, Sound& snd, std::unique_ptr<Decoder> dec, const FMOD_CREATESOUNDEXINFO* ex) {
  auto st = std::make_unique<Stream>();
  const uint32_t fb = uint32_t(frame_bytes(snd.info));
  uint64_t cap = std::max<uint64_t>({s.stream_bytes / fb, uint64_t(s.dsp_len) * 4, 4096});
  if (snd.info.generator) cap = std::max<uint64_t>(uint64_t(s.dsp_len) * 4, 2048);  // short: music volumes act soon
  if (ex && ex->decodebuffersize) cap = std::max<uint64_t>(ex->decodebuffersize, 64);
  cap = std::min<uint64_t>(cap, 1u << 22);
  st->ring.cap = uint32_t(cap);
  st->ring.frame_bytes = fb;
  st->ring.mem.assign(size_t(Ring::kHistory + cap + Ring::kGuard) * fb, 0);
  // One slot for every 64 frames plus 64 to spare, so 16384 frames get 320 slots.
  st->ring.chunks.resize(size_t(cap / 64 + 64));
  st->chunk_frames = snd.info.generator ? 256 : 1024;
  st->dec = std::move(dec);
  std::lock_guard<std::mutex> lk(s.stream_list_mtx);
  // The system's list only borrows the pointer while the Sound owns the Stream, so the stream must
  // be detached before its Sound is erased.
  s.streams.push_back(st.get());
  snd.stream = std::move(st);
  return FMOD_OK;
}

// Reads until the decoder reports the end, treating the announced length as a starting size. The
// caller removes the Sound on failure, so a partly filled buffer needs no cleanup here.
FMOD_RESULT decode_sample(Sound& snd, Decoder& dec) {
  const uint64_t fb = frame_bytes(snd.info);
  if (snd.info.frames * fb > kMaxSampleBytes) return FMOD_ERR_MEMORY;
  // Sized once from the decoder's exact length; only a longer file grows it.
  snd.data.resize(size_t(snd.info.frames * fb));
  uint64_t have = 0;
  std::vector<uint8_t> extra;
  for (;;) {
    // Free space in frames. Once it reaches zero, the next read goes to a side buffer, so a file
    // of exactly the announced length ends there without growing the data.
    uint64_t room = snd.data.size() / fb - have;
    int64_t got;
    if (room) {
      got = dec.read(snd.data.data() + have * fb, int64_t(std::min<uint64_t>(room, 65536)));
    } else {
      extra.resize(size_t(4096 * fb));
      got = dec.read(extra.data(), 4096);
      if (got > 0) {
        if ((have + uint64_t(got)) * fb > kMaxSampleBytes) return FMOD_ERR_MEMORY;
        // Grows by just the frames received, so room is zero again on the next pass and the size
        // limit is checked for each addition.
        snd.data.insert(snd.data.end(), extra.begin(), extra.begin() + long(uint64_t(got) * fb));
      }
    }
    if (got < 0) return FMOD_ERR_FILE_BAD;
    if (got == 0) break;
    have += uint64_t(got);
  }
  // A file that ends early is cut to what was decoded, and the true count then replaces the
  // announced one.
  snd.data.resize(size_t(have * fb));
  if (snd.data.capacity() != snd.data.size()) snd.data.shrink_to_fit();  // memory equals the decoded PCM size
  snd.frames = have;
  snd.info.frames = have;
  return FMOD_OK;
}

FMOD_RESULT create_cd(System& s, const std::string& name, FMOD_MODE mode, FMOD_SOUND** out) {
  std::vector<CdTrack> tracks;
  // Read before anything is registered, so a failure here leaves nothing to undo.
  if (FMOD_RESULT r = cd_read_tracks(name, tracks)) return r;
  auto snd = std::make_unique<Sound>();
  snd->path = name;
  snd->name = base_name(name);
  snd->mode = mode;
  snd->openonly = (mode & FMOD_OPENONLY) != 0;
  auto dec = make_cd_decoder(tracks, {}, true);
  snd->info = dec->info;
  snd->frames = dec->info.frames;
  Sound* parent = add_sound(s, std::move(snd));
  make_stream(s, *parent, std::move(dec), nullptr);
  for (size_t i = 0; i < tracks.size(); ++i) {
    auto sub = std::make_unique<Sound>();
    auto tdec = make_cd_decoder(tracks, {int(i)}, false);
    sub->info = tdec->info;
    sub->frames = tdec->info.frames;
    sub->parent = parent;
    sub->path = name;
    char label[32];
    // Numbered by position in the list from one, so index 0 is "Track 01".
    std::snprintf(label, sizeof label, "Track %02zu", i + 1);
    sub->name = label;
    sub->mode = mode;
    sub->openonly = parent->openonly;
    Sound* raw = add_sound(s, std::move(sub));
    make_stream(s, *raw, std::move(tdec), nullptr);
    // Pushed in track order, which makes the subsound index the same as the track index.
    parent->subs.push_back(raw);
  }
  *out = sound_handle(s, *parent);
  return FMOD_OK;
}

// Keeps the system lock together with the sound found under it, so the pointer is used only while
// the lock is held.
struct Snd {
  Locked l;
  Sound* snd = nullptr;
};

// The handle first leads to its system and is then looked up there as a sound. Failing either step
// gives the same invalid handle error.
FMOD_RESULT resolve(FMOD_SOUND* sound, Snd& out) {
  out.l = lock_system(sound);
  if (!out.l) return FMOD_ERR_INVALID_HANDLE;
  out.snd = find_sound(*out.l.sys, sound);
  return out.snd ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

}  // namespace

namespace krv::audio {

// The order matters: children go first, then voices playing this sound are stopped, then the
// stream leaves the system, and only then is the memory freed. The pointer is dead on return.
// Releasing a child does not edit the parent's list, so the loop over it stays valid.
void release_sound_locked(System& s, Sound* snd) {
  for (Sound* sub : snd->subs) release_sound_locked(s, sub);
  // Goes through all voices, since one sound may be playing on several at once.
  for (size_t i = 0; i < s.voices.size(); ++i)
    if (s.voices[i].active && s.voices[i].sound == snd) voice_stop(s, int(i));
  if (snd->stream) stream_detach(s, snd->stream.get());
  s.sounds.erase(snd->id);
}

}  // namespace krv::audio

extern "C" {

FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  // Checked ahead of the name because the result is cleared next, which leaves the caller a null
  // handle on later errors.
  if (!sound) return FMOD_ERR_INVALID_PARAM;
  *sound = nullptr;
  if (!name) return FMOD_ERR_INVALID_PARAM;
  if (exinfo && exinfo->cbsize != int(sizeof(FMOD_CREATESOUNDEXINFO))) return FMOD_ERR_INVALID_PARAM;
  if ((mode & FMOD_LOOP_OFF) && (mode & FMOD_LOOP_NORMAL)) return FMOD_ERR_INVALID_PARAM;
  // Raw PCM has no header to describe it, so the caller must supply the format.
  if ((mode & FMOD_OPENRAW) && !exinfo) return FMOD_ERR_INVALID_PARAM;
  System& s = *l.sys;
  std::string path = name;
  if (!(mode & FMOD_OPENRAW)) {
    // The drives are scanned at the first open that is not raw, and the result is kept for later
    // calls.
    if (!s.cd_scanned) {
      s.cds = cd_scan();
      s.cd_scanned = true;
    }
    // A drive is recognised only by its exact name; any other path has to be a cue sheet to take
    // the CD route.
    bool drive = std::any_of(s.cds.begin(), s.cds.end(), [&](const CdDrive& d) { return d.name == path; });
    if (drive || is_cue_sheet(path)) return create_cd(s, path, mode, sound);
  }
  auto snd = std::make_unique<Sound>();
  snd->path = path;
  snd->mode = mode;
  snd->openonly = (mode & FMOD_OPENONLY) != 0;
  Sound* raw = add_sound(s, std::move(snd));  // the raw read callback sees the final handle
  OpenRequest req;
  req.path = path;
  req.mode = mode;
  req.exinfo = exinfo;
  req.handle = sound_handle(s, *raw);
  req.out_rate = s.rate;
  std::unique_ptr<Decoder> dec;
  FMOD_RESULT r = open_decoder(req, dec);
  // A file a decoder knows is never "unknown" (callers read that as headerless PCM).
  if (r == FMOD_OK && (dec->info.channels < 1 || dec->info.channels > 2)) r = FMOD_ERR_CHANNELS;
  if (r == FMOD_OK && dec->info.rate <= 0) r = FMOD_ERR_FILE_BAD;
  if (r == FMOD_OK) {
    raw->info = dec->info;
    raw->frames = dec->info.frames;
    raw->name = dec->info.title.empty() ? base_name(path) : dec->info.title;
    // Every music channel starts at full volume. The max keeps a negative count from turning into
    // a huge size.
    raw->music_volume.assign(size_t(std::max(0, dec->info.music_channels)), 1.0f);
    // An open-only sound keeps its details but gets no data and no stream. Generators are streamed
    // even when the caller did not ask for it.
    if (raw->openonly) {
    } else if ((mode & FMOD_CREATESTREAM) || dec->info.generator) {
      r = make_stream(s, *raw, std::move(dec), exinfo);
    } else {
      r = decode_sample(*raw, *dec);
    }
  }
  if (r != FMOD_OK) {
    // A plain erase is enough, because no stream has been attached on the paths that fail.
    s.sounds.erase(raw->id);
    return r;
  }
  *sound = sound_handle(s, *raw);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  // The parent's list holds plain pointers to its children, so freeing one alone would leave a
  // dangling entry.
  if (c.snd->parent) return FMOD_ERR_SUBSOUNDS;  // subsounds go with their parent
  release_sound_locked(*c.l.sys, c.snd);
  return FMOD_OK;
}

// Each output pointer may be null, and then that value is skipped.
FMOD_RESULT FMOD_Sound_GetFormat(FMOD_SOUND* sound, FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels,
                                 int* bits) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  const DecoderInfo& i = c.snd->info;
  if (type) *type = i.type;
  if (format) *format = fmt_to_fmod(i.fmt);
  if (channels) *channels = i.channels;
  if (bits) *bits = fmt_bytes(i.fmt) * 8;
  return FMOD_OK;
}

// Only the frequency depends on the sound; the other three are fixed defaults.
FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, float* volume, float* pan, int* priority) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (frequency) *frequency = float(c.snd->info.rate);
  if (volume) *volume = 1.0f;
  if (pan) *pan = 0.0f;
  if (priority) *priority = 128;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, FMOD_TIMEUNIT unit) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (!length) return FMOD_ERR_INVALID_PARAM;
  const Sound& snd = *c.snd;
  const DecoderInfo& i = snd.info;
  // Kept in 64 bits until the final clamp: 1073741824 frames of 4 bytes make 4294967296, which is
  // reported as 4294967295 and not as 0.
  uint64_t v;
  switch (unit & ~FMOD_TIMEUNIT_BUFFERED) {
    case FMOD_TIMEUNIT_MS: v = frames_to_ms(snd.frames, i.rate); break;
    case FMOD_TIMEUNIT_PCM: v = snd.frames; break;
    case FMOD_TIMEUNIT_PCMBYTES: v = snd.frames * frame_bytes(i); break;
    case FMOD_TIMEUNIT_RAWBYTES: v = i.file_bytes; break;
    case FMOD_TIMEUNIT_MODORDER:
    case FMOD_TIMEUNIT_MODPATTERN:
      if (i.orders <= 0) return FMOD_ERR_FORMAT;
      v = unsigned(unit == FMOD_TIMEUNIT_MODORDER ? i.orders : i.patterns);
      break;
    // Gives the rows of one pattern, not of the whole song.
    case FMOD_TIMEUNIT_MODROW: {
      if (i.orders <= 0 || !snd.stream) return FMOD_ERR_FORMAT;
      int pattern = 0;
      Chunk ch;
      uint64_t within;
      std::lock_guard<std::mutex> lk(snd.stream->mtx);  // the decode thread may be rendering
      // A playing voice supplies the pattern at its own position, because the decoder runs ahead
      // of what is heard. Without one, the decoder's current place is used.
      if (snd.playing_voice >= 0 && stream_where(*c.snd, c.l.sys->voices[size_t(snd.playing_voice)], ch, within))
        pattern = ch.pattern;
      else
        pattern = snd.stream->dec->place().pattern;
      int rows = snd.stream->dec->rows_of_pattern(pattern);
      if (rows < 0) return FMOD_ERR_FORMAT;
      v = unsigned(rows);
      break;
    }
    default: return FMOD_ERR_INVALID_PARAM;
  }
  *length = unsigned(std::min<uint64_t>(v, 0xffffffffu));
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if ((mode & FMOD_LOOP_OFF) && (mode & FMOD_LOOP_NORMAL)) return FMOD_ERR_INVALID_PARAM;
  // Only the two loop bits can change. Both old bits are cleared before the new one is set, and a
  // mode with neither succeeds without changing anything.
  if (mode & (FMOD_LOOP_OFF | FMOD_LOOP_NORMAL))
    c.snd->mode = (c.snd->mode & ~(FMOD_LOOP_OFF | FMOD_LOOP_NORMAL)) | (mode & (FMOD_LOOP_OFF | FMOD_LOOP_NORMAL));
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_SetLoopCount(FMOD_SOUND* sound, int loopcount) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  // -1 is the lowest count accepted; in FMOD it means looping without end.
  if (loopcount < -1) return FMOD_ERR_INVALID_PARAM;
  c.snd->loopcount = loopcount;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_GetName(FMOD_SOUND* sound, char* name, int namelen) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (!name || namelen <= 0) return FMOD_ERR_INVALID_PARAM;
  // One byte is held back for the terminator: with namelen 5, "Track 01" comes out as "Trac", and
  // with 1 the result is an empty string.
  size_t n = std::min(c.snd->name.size(), size_t(namelen - 1));
  std::memcpy(name, c.snd->name.data(), n);
  name[n] = 0;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_GetNumSubSounds(FMOD_SOUND* sound, int* numsubsounds) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (!numsubsounds) return FMOD_ERR_INVALID_PARAM;
  *numsubsounds = int(c.snd->subs.size());
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_GetSubSound(FMOD_SOUND* sound, int index, FMOD_SOUND** subsound) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (!subsound) return FMOD_ERR_INVALID_PARAM;
  *subsound = nullptr;
  // The result is already null here, so a bad index cannot leave an old handle behind.
  if (index < 0 || index >= int(c.snd->subs.size())) return FMOD_ERR_INVALID_PARAM;
  *subsound = sound_handle(*c.l.sys, *c.snd->subs[size_t(index)]);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_SetSubSoundSentence(FMOD_SOUND* sound, int* subsoundlist, int numitems) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  Sound& snd = *c.snd;
  if (snd.subs.empty()) return FMOD_ERR_SUBSOUNDS;
  if (numitems < 0 || (numitems > 0 && !subsoundlist)) return FMOD_ERR_INVALID_PARAM;
  // The whole list is copied and checked before it replaces the old one, so one bad index leaves
  // the current sentence intact. Repeated indices are accepted, and zero items clear the sentence.
  std::vector<int> list(subsoundlist, subsoundlist + numitems);
  for (int i : list)
    if (i < 0 || i >= int(snd.subs.size())) return FMOD_ERR_SUBSOUNDS;
  snd.sentence = std::move(list);  // takes effect at the next play
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_GetMusicNumChannels(FMOD_SOUND* sound, int* numchannels) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (!numchannels) return FMOD_ERR_INVALID_PARAM;
  if (c.snd->info.music_channels <= 0) return FMOD_ERR_FORMAT;
  *numchannels = c.snd->info.music_channels;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_GetMusicChannelVolume(FMOD_SOUND* sound, int channel, float* volume) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  if (!volume) return FMOD_ERR_INVALID_PARAM;
  if (c.snd->info.music_channels <= 0) return FMOD_ERR_FORMAT;
  // Answers from the Sound's own copy, so the stream's mutex is not needed.
  if (channel < 0 || channel >= int(c.snd->music_volume.size())) return FMOD_ERR_INVALID_PARAM;
  *volume = c.snd->music_volume[size_t(channel)];
  return FMOD_OK;
}

FMOD_RESULT FMOD_Sound_SetMusicChannelVolume(FMOD_SOUND* sound, int channel, float volume) {
  Snd c;
  if (FMOD_RESULT r = resolve(sound, c)) return r;
  Sound& snd = *c.snd;
  if (snd.info.music_channels <= 0 || !snd.stream) return FMOD_ERR_FORMAT;
  // NaN has to be refused here, because it would pass through the clamp below unchanged.
  if (channel < 0 || channel >= int(snd.music_volume.size()) || std::isnan(volume)) return FMOD_ERR_INVALID_PARAM;
  // Out-of-range values are clamped, not refused: 1.7 becomes 1 and -0.5 becomes 0.
  volume = std::min(std::max(volume, 0.0f), 1.0f);
  std::lock_guard<std::mutex> lk(snd.stream->mtx);
  // The decoder is asked first and the copy changes only if it accepts, so the getter reports a
  // volume the decoder really took.
  if (!snd.stream->dec->set_music_volume(channel, volume)) return FMOD_ERR_INVALID_PARAM;
  snd.music_volume[size_t(channel)] = volume;
  return FMOD_OK;
}

}  // extern "C"
