// Channels: starting a sound on a voice and every per-voice control. A
// channel handle names a voice and its generation; once the voice ends or is
// reused the handle is refused with FMOD_ERR_INVALID_HANDLE. Is-playing and
// paused read the voice's published state without the system's lock.
#include "engine.hpp"

#include <cmath>

using namespace krv::audio;

namespace krv::audio {

// Frees a voice for reuse; an idle voice is left alone, so callers need not check first. Raising
// the generation is what turns every handle given out for the old playback stale.
void voice_stop(System& s, int index) {
  Voice& v = s.voices[size_t(index)];
  if (!v.active) return;
  // The stream is unhooked while v.sound still points at it. Setting playing_voice to -1 tells the
  // next PlaySound of this stream that no voice has to be stopped.
  if (v.sound && v.sound->stream) {
    v.sound->stream->active = false;
    v.sound->playing_voice = -1;
  }
  v.active = false;
  v.sound = nullptr;
  v.group = nullptr;
  ++v.gen;
  // Publishing comes after the fields are final, since IsPlaying and GetPaused go by the published
  // state and not by the voice itself.
  voice_publish(s, index);
}

}  // namespace krv::audio

namespace {

// Keeps the lock together with the voice it protects: v may be used only while this object lives,
// as its destruction lets the system go.
struct Chan {
  Locked l;
  Voice* v = nullptr;
  int index = -1;
};

// Resolves a channel handle: system locked, voice live.
FMOD_RESULT resolve(FMOD_CHANNEL* channel, Chan& c) {
  c.l = lock_system(channel);
  if (!c.l) return FMOD_ERR_INVALID_HANDLE;
  c.v = find_voice(*c.l.sys, channel, &c.index);
  return c.v ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

// Takes the sound's own rate, not the channel's frequency, so a position in ms does not shift with
// SetFrequency. The 44100 fallback keeps conversions from working with a rate of 0.
double sound_rate(const Voice& v) { return v.sound->info.rate > 0 ? v.sound->info.rate : 44100.0; }
// For 16-bit stereo this is 2 channels x 2 bytes = 4.
uint64_t frame_bytes(const Sound& s) { return uint64_t(s.info.channels) * uint64_t(fmt_bytes(s.info.fmt)); }

// Position of a sound held in memory, in whole frames; the fraction between frames is dropped.
// Sentence and tracker units are refused here because only streams carry them.
FMOD_RESULT sample_position(const Voice& v, unsigned* pos, FMOD_TIMEUNIT unit) {
  const Sound& snd = *v.sound;
  uint64_t f = v.ipos;
  // Computed in 64 bits and capped at 0xffffffff instead of wrapping: with 4-byte frames, PCMBYTES
  // reaches the cap from frame 1073741824 on.
  uint64_t value;
  switch (unit) {
    case FMOD_TIMEUNIT_MS: value = frames_to_ms(f, sound_rate(v)); break;
    case FMOD_TIMEUNIT_PCM: value = f; break;
    case FMOD_TIMEUNIT_PCMBYTES: value = f * frame_bytes(snd); break;
    default: return FMOD_ERR_INVALID_PARAM;
  }
  *pos = unsigned(std::min<uint64_t>(value, 0xffffffffu));
  return FMOD_OK;
}

// A stream decodes ahead of what is heard, so the answer comes from the chunk stream_where finds
// for this voice plus the offset inside it, not from the decoder's own position.
FMOD_RESULT stream_position(const Voice& v, unsigned* pos, FMOD_TIMEUNIT unit) {
  Sound& snd = *v.sound;
  Chunk c;
  uint64_t within = 0;
  // Without a matching chunk the stream's seq_pos stands in, so the plain units still get an
  // answer.
  if (!stream_where(snd, v, c, within)) {
    c = Chunk{};
    c.seq = snd.stream->seq_pos;
  }
  // seq runs through the whole sentence, sub restarts with each entry. If the first entry has 1000
  // frames and the second is 200 frames in, seq is 1200 and sub is 200.
  uint64_t seq = c.seq + within, sub = c.sub_frame + within;
  const bool sentence = c.sub >= 0;
  if (!sentence && (unit & (FMOD_TIMEUNIT_SENTENCE_MS | FMOD_TIMEUNIT_SENTENCE_PCM | FMOD_TIMEUNIT_SENTENCE_PCMBYTES)))
    return FMOD_ERR_INVALID_PARAM;  // not playing a sentence
  // Signed, so that a negative order, row, pattern or subsound survives to the check after the
  // switch.
  int64_t value;
  switch (unit) {
    case FMOD_TIMEUNIT_MS: value = int64_t(frames_to_ms(seq, sound_rate(v))); break;
    case FMOD_TIMEUNIT_PCM: value = int64_t(seq); break;
    case FMOD_TIMEUNIT_PCMBYTES: value = int64_t(seq * frame_bytes(snd)); break;
    case FMOD_TIMEUNIT_MODORDER: value = c.order; break;
    case FMOD_TIMEUNIT_MODROW: value = c.row; break;
    case FMOD_TIMEUNIT_MODPATTERN: value = c.pattern; break;
    case FMOD_TIMEUNIT_SENTENCE_MS: value = int64_t(frames_to_ms(sub, sound_rate(v))); break;
    case FMOD_TIMEUNIT_SENTENCE_PCM: value = int64_t(sub); break;
    case FMOD_TIMEUNIT_SENTENCE_PCMBYTES: value = int64_t(sub * frame_bytes(snd)); break;
    // The two units differ: in a sentence of subsounds 4 and 7, the second entry gives 7 for
    // SENTENCE and 1 for SENTENCE_SUBSOUND.
    case FMOD_TIMEUNIT_SENTENCE: value = c.sub; break;
    case FMOD_TIMEUNIT_SENTENCE_SUBSOUND: value = c.sub >= 0 ? c.entry : -1; break;
    default: return FMOD_ERR_INVALID_PARAM;
  }
  if (value < 0) return FMOD_ERR_INVALID_PARAM;  // unit does not apply to this sound
  *pos = unsigned(std::min<int64_t>(value, 0xffffffffll));
  return FMOD_OK;
}

// Turns each unit into either a frame of the whole sequence or an order and row, and leaves the
// move itself to stream_seek.
FMOD_RESULT stream_set_position(System& s, Voice& v, unsigned pos, FMOD_TIMEUNIT unit) {
  Sound& snd = *v.sound;
  Decoder& dec = *snd.stream->dec;
  // A sentence may be shorter than its sound (a run of a disc's tracks).
  const uint64_t total = dec.entries() > 0 ? dec.entry_start(dec.entries()) : snd.frames;
  // The last frame accepted is total - 1. A total of 0 skips the check and lets stream_seek
  // decide.
  auto seek_frames = [&](uint64_t f) {
    if (total && f >= total) return FMOD_ERR_INVALID_PARAM;
    return stream_seek(s, snd, v, f);
  };
  switch (unit) {
    case FMOD_TIMEUNIT_MS: return seek_frames(ms_to_frames(pos, sound_rate(v)));
    case FMOD_TIMEUNIT_PCM: return seek_frames(pos);
    // Rounds down to a whole frame: byte 10 of 4-byte frames is frame 2.
    case FMOD_TIMEUNIT_PCMBYTES: return seek_frames(pos / frame_bytes(snd));
    case FMOD_TIMEUNIT_MODORDER:
      if (snd.info.orders <= 0 || int64_t(pos) >= snd.info.orders) return FMOD_ERR_INVALID_PARAM;
      return stream_seek(s, snd, v, 0, int(pos), 0);
    case FMOD_TIMEUNIT_MODPATTERN: {
      int order;
      {
        // The decoder is asked under the stream's mutex, and the inner block gives the mutex back
        // before stream_seek is called.
        std::lock_guard<std::mutex> lk(snd.stream->mtx);
        order = snd.info.orders > 0 ? dec.order_of_pattern(int(pos)) : -1;
      }
      if (order < 0) return FMOD_ERR_INVALID_PARAM;
      return stream_seek(s, snd, v, 0, order, 0);
    }
    // A row has meaning only inside an order, so the order now playing is looked up first and
    // kept.
    case FMOD_TIMEUNIT_MODROW: {
      unsigned order = 0;
      if (snd.info.orders <= 0 || stream_position(v, &order, FMOD_TIMEUNIT_MODORDER) != FMOD_OK)
        return FMOD_ERR_INVALID_PARAM;
      return stream_seek(s, snd, v, 0, int(order), int(pos));
    }
    case FMOD_TIMEUNIT_SENTENCE_MS:
    case FMOD_TIMEUNIT_SENTENCE_PCM:
    case FMOD_TIMEUNIT_SENTENCE_PCMBYTES: {
      // The offset counts from the start of the entry now playing and may not leave it. With
      // entries starting at 0 and 1000 and a total of 1500, offset 400 in the second entry seeks
      // to 1400, while 500 is refused.
      unsigned entry = 0;
      if (dec.entries() <= 0 || stream_position(v, &entry, FMOD_TIMEUNIT_SENTENCE_SUBSOUND) != FMOD_OK)
        return FMOD_ERR_INVALID_PARAM;
      uint64_t f = unit == FMOD_TIMEUNIT_SENTENCE_MS ? ms_to_frames(pos, sound_rate(v))
                   : unit == FMOD_TIMEUNIT_SENTENCE_PCM ? pos : pos / frame_bytes(snd);
      uint64_t start = dec.entry_start(int(entry));
      uint64_t end = int(entry) + 1 < dec.entries() ? dec.entry_start(int(entry) + 1) : total;
      if (start + f >= end) return FMOD_ERR_INVALID_PARAM;
      return stream_seek(s, snd, v, start + f);
    }
    case FMOD_TIMEUNIT_SENTENCE_SUBSOUND:
      // Without a sentence entries() is 0, so every index is refused.
      if (int64_t(pos) >= dec.entries()) return FMOD_ERR_INVALID_PARAM;
      return stream_seek(s, snd, v, dec.entry_start(int(pos)));
    default: return FMOD_ERR_INVALID_PARAM;
  }
}

// Picks the lowest idle voice; -1 becomes FMOD_ERR_CHANNEL_ALLOC in PlaySound.
int free_voice(System& s) {
  for (size_t i = 0; i < s.voices.size(); ++i)
    if (!s.voices[i].active) return int(i);
  return -1;
}

}  // namespace

extern "C" {

// Checks the system and the sound before touching a voice, then picks the voice, resets it, starts
// the stream if there is one and publishes the result. A call refused for its arguments stops
// nothing.
FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_CHANNELINDEX channelid, FMOD_SOUND* sound,
                                  FMOD_BOOL paused, FMOD_CHANNEL** channel) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  System& s = *l.sys;
  if (!s.initialized) return FMOD_ERR_UNINITIALIZED;
  Sound* snd = find_sound(s, sound);
  if (!snd) return FMOD_ERR_INVALID_HANDLE;
  if (snd->openonly) return FMOD_ERR_NOT_READY;
  if (snd->info.channels < 1 || snd->info.channels > 2) return FMOD_ERR_FORMAT;
  int index = -1;
  // Here *channel is read as well as written: a live handle gives up its voice, a stale one falls
  // back to any free voice.
  if (channelid == FMOD_CHANNEL_REUSE) {
    if (channel && find_voice(s, *channel, &index)) voice_stop(s, index);
    else index = free_voice(s);
  } else if (channelid == FMOD_CHANNEL_FREE) {
    index = free_voice(s);
  } else if (channelid >= 0 && channelid < int(s.voices.size())) {
    index = channelid;
    voice_stop(s, index);
  } else {
    return FMOD_ERR_INVALID_PARAM;
  }
  if (index < 0) return FMOD_ERR_CHANNEL_ALLOC;
  // Runs after the new voice is picked, so with FMOD_CHANNEL_FREE a restarted stream moves to
  // another voice. If that voice was just stopped above, playing_voice is already -1.
  if (snd->stream && snd->playing_voice >= 0) voice_stop(s, snd->playing_voice);  // a stream plays once at a time
  Voice& v = s.voices[size_t(index)];
  // The generation is carried over the reset. Starting again from the default would let handles
  // from earlier plays match this voice.
  uint32_t gen = v.gen;
  v = Voice{};
  v.gen = gen;
  v.active = true;
  v.sound = snd;
  v.group = s.master;
  v.freq = float(snd->info.rate);
  v.paused = paused != 0;
  v.loop = (snd->mode & FMOD_LOOP_NORMAL) != 0;
  v.loops_left = snd->loopcount;
  // Comes after the loop settings and the frequency are in place, because stream_start is handed
  // the voice and begins from its state.
  if (snd->stream) {
    snd->playing_voice = index;
    stream_start(s, *snd, v);
  }
  voice_publish(s, index);
  if (channel) *channel = channel_handle(s, index);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  voice_stop(*c.l.sys, c.index);
  return FMOD_OK;
}

// The output is cleared first, so a stale handle leaves 0 along with its error. A live voice
// counts as playing even while paused.
FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying) {
  if (isplaying) *isplaying = 0;
  uint32_t state = 0;
  if (!voice_state(channel, state)) return FMOD_ERR_INVALID_HANDLE;
  if (!isplaying) return FMOD_ERR_INVALID_PARAM;
  *isplaying = 1;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, FMOD_BOOL paused) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  c.v->paused = paused != 0;
  // Without this GetPaused would go on reporting the old state, as it never looks at the voice.
  voice_publish(*c.l.sys, c.index);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_GetPaused(FMOD_CHANNEL* channel, FMOD_BOOL* paused) {
  if (paused) *paused = 0;
  uint32_t state = 0;
  if (!voice_state(channel, state)) return FMOD_ERR_INVALID_HANDLE;
  if (!paused) return FMOD_ERR_INVALID_PARAM;
  *paused = (state & VoiceStates::kPaused) != 0;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  // NaN fails every comparison and would pass straight through the min and max below; infinities
  // are simply clamped.
  if (std::isnan(volume)) return FMOD_ERR_INVALID_PARAM;
  c.v->volume = std::min(std::max(volume, 0.0f), 1.0f);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_GetVolume(FMOD_CHANNEL* channel, float* volume) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  if (!volume) return FMOD_ERR_INVALID_PARAM;
  *volume = c.v->volume;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* channel, float pan) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  if (std::isnan(pan)) return FMOD_ERR_INVALID_PARAM;
  c.v->pan = std::min(std::max(pan, -1.0f), 1.0f);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetFrequency(FMOD_CHANNEL* channel, float frequency) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  // There is no upper clamp for frequency, so infinity has to be refused here as well as NaN.
  if (!std::isfinite(frequency)) return FMOD_ERR_INVALID_PARAM;
  c.v->freq = std::max(frequency, 0.0f);  // 0 holds the voice still
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_GetFrequency(FMOD_CHANNEL* channel, float* frequency) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  if (!frequency) return FMOD_ERR_INVALID_PARAM;
  *frequency = c.v->freq;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetMute(FMOD_CHANNEL* channel, FMOD_BOOL mute) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  c.v->mute = mute != 0;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, unsigned int position, FMOD_TIMEUNIT unit) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  // The switches compare whole unit values, so the flag has to be removed before they can match.
  unit &= ~FMOD_TIMEUNIT_BUFFERED;
  Voice& v = *c.v;
  if (v.sound->stream) return stream_set_position(*c.l.sys, v, position, unit);
  uint64_t f;
  switch (unit) {
    case FMOD_TIMEUNIT_MS: f = ms_to_frames(position, sound_rate(v)); break;
    case FMOD_TIMEUNIT_PCM: f = position; break;
    case FMOD_TIMEUNIT_PCMBYTES: f = position / frame_bytes(*v.sound); break;
    default: return FMOD_ERR_INVALID_PARAM;
  }
  // The end itself is no valid target: a sound of 1000 frames takes 0 to 999.
  if (f >= v.sound->frames) return FMOD_ERR_INVALID_PARAM;
  v.ipos = f;
  // Clearing the fraction makes playback resume exactly on the chosen frame.
  v.frac = 0;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, unsigned int* position, FMOD_TIMEUNIT unit) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  if (!position) return FMOD_ERR_INVALID_PARAM;
  unit &= ~FMOD_TIMEUNIT_BUFFERED;
  return c.v->sound->stream ? stream_position(*c.v, position, unit) : sample_position(*c.v, position, unit);
}

FMOD_RESULT FMOD_Channel_SetMode(FMOD_CHANNEL* channel, FMOD_MODE mode) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  // Both loop bits together contradict each other and are refused; neither bit means no change and
  // succeeds.
  if ((mode & FMOD_LOOP_OFF) && (mode & FMOD_LOOP_NORMAL)) return FMOD_ERR_INVALID_PARAM;
  if (!(mode & (FMOD_LOOP_OFF | FMOD_LOOP_NORMAL))) return FMOD_OK;
  c.v->loop = (mode & FMOD_LOOP_NORMAL) != 0;
  // A stream may already have decoded past the loop point under the old setting, so it has to be
  // told of the change.
  if (c.v->sound->stream) stream_reloop(*c.l.sys, *c.v->sound, *c.v);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetLoopCount(FMOD_CHANNEL* channel, int loopcount) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  // 0 means no further play and -1 repeats for ever. This sets the count only; whether the voice
  // loops is up to SetMode.
  if (loopcount < -1) return FMOD_ERR_INVALID_PARAM;
  c.v->loops_left = loopcount;
  if (c.v->sound->stream) stream_reloop(*c.l.sys, *c.v->sound, *c.v);
  return FMOD_OK;
}

FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* group) {
  Chan c;
  if (FMOD_RESULT r = resolve(channel, c)) return r;
  // The group is looked up in the channel's own system, under the lock resolve took.
  Group* g = group ? find_group(*c.l.sys, group) : c.l.sys->master;
  if (!g) return FMOD_ERR_INVALID_HANDLE;
  c.v->group = g;
  return FMOD_OK;
}

}  // extern "C"
