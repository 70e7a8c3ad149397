// CD audio: real drives through libcdio and CD images named by CUE sheets
// (one BIN for the disc, or one BIN or WAV file per track), read with our
// own CUE reader. A disc plays as a sentence of tracks: 44.1 kHz 16-bit
// stereo, one subsound per track; data tracks play as silence. A build
// without libcdio (KRV_AUDIO_CD_DRIVES unset) has images only, no drives.
#include "decoder.hpp"
#include "../engine.hpp"

#if KRV_AUDIO_CD_DRIVES
#include <cdio/cdio.h>
#include <cdio/logging.h>
#endif
#include <sndfile.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace krv::audio {

namespace {

// A second of CD audio is 75 sectors, and 75 x 588 gives the 44100 frames of kCdRate.
constexpr uint64_t kSectorFrames = 588;  // 2352 bytes of 16-bit stereo
constexpr double kCdRate = 44100.0;

#if KRV_AUDIO_CD_DRIVES
void cdio_quiet(cdio_log_level_t, const char*) {}
#endif

// Keeps the slash so a file name can be appended directly: "discs/a.cue" gives "discs/". A bare
// name gives an empty string, which leaves names relative to the working directory.
std::string dir_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "mm:ss:ff" in 75ths of a second (sectors); false when malformed.
bool msf(const std::string& s, uint64_t& sectors) {
  // The trailing %c must find nothing, so exactly three conversions mean a clean match. "00:02:00"
  // gives 2 x 75 = 150 sectors.
  unsigned m, sec, f;
  char tail;
  if (std::sscanf(s.c_str(), "%u:%u:%u%c", &m, &sec, &f, &tail) != 3 || sec >= 60 || f >= 75) return false;
  sectors = (uint64_t(m) * 60 + sec) * 75 + f;
  return true;
}

// UINT64_MAX stands for a missing file, which keeps it apart from an empty one of size 0.
uint64_t file_size(const std::string& path) {
  uint64_t size = 0;
  bool exists = false;
  read_file_head(path, 0, &size, &exists);
  return exists ? size : UINT64_MAX;
}

// A WAV of another rate or with more than two channels counts as unreadable, since nothing here
// resamples. Mono passes because TrackReader doubles it.
uint64_t wav_frames(const std::string& path) {
  SF_INFO si{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &si);
  if (!sf) return UINT64_MAX;
  sf_close(sf);
  return si.samplerate == 44100 && (si.channels == 1 || si.channels == 2) ? uint64_t(si.frames) : UINT64_MAX;
}

// Holds a track as the sheet states it: file is an index into the list of FILE lines, and the
// indexes are sectors from the start of that file. UINT64_MAX marks an index not given.
struct CueTrack {
  size_t file;
  bool audio;
  uint64_t index0 = UINT64_MAX, index1 = UINT64_MAX;
};

// Works in two passes. The first collects files and tracks line by line, skipping words it does
// not use; the second works out lengths, which must wait because a track's end depends on the
// track after it.
FMOD_RESULT read_cue(const std::string& cue, std::vector<CdTrack>& out) {
  std::ifstream in(cue);
  if (!in) return FMOD_ERR_FILE_NOTFOUND;
  struct File { std::string path; bool wav; };
  std::vector<File> files;
  std::vector<CueTrack> tracks;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    for (char& c : word) c = char(std::toupper(uint8_t(c)));
    if (word == "FILE") {
      std::string rest;
      std::getline(ls, rest);
      // First and last quote are taken, so a quoted name may contain spaces. An unquoted one ends
      // at the first space.
      size_t q1 = rest.find('"'), q2 = rest.rfind('"');
      std::string name, kind;
      if (q1 != std::string::npos && q2 > q1) {
        name = rest.substr(q1 + 1, q2 - q1 - 1);
        std::istringstream(rest.substr(q2 + 1)) >> kind;
      } else {
        std::istringstream(rest) >> name >> kind;
      }
      for (char& c : kind) c = char(std::toupper(uint8_t(c)));
      if (name.empty() || (kind != "BINARY" && kind != "WAVE")) return FMOD_ERR_FORMAT;
      files.push_back({name[0] == '/' ? name : dir_of(cue) + name, kind == "WAVE"});
    } else if (word == "TRACK") {
      unsigned num;
      std::string type;
      // A track belongs to the latest FILE line, so one must have come before. The number is
      // parsed but not kept: tracks go by their order in the sheet.
      if (files.empty() || !(ls >> num >> type)) return FMOD_ERR_FORMAT;
      for (char& c : type) c = char(std::toupper(uint8_t(c)));
      tracks.push_back({files.size() - 1, type == "AUDIO"});
    } else if (word == "INDEX") {
      unsigned num;
      std::string at;
      uint64_t sectors;
      if (tracks.empty() || !(ls >> num >> at) || !msf(at, sectors)) return FMOD_ERR_FORMAT;
      // Only indexes 0 and 1 matter; higher ones must be well formed but are dropped.
      if (num == 0) tracks.back().index0 = sectors;
      if (num == 1) tracks.back().index1 = sectors;
    }
  }
  if (tracks.empty() || tracks.size() > 99) return FMOD_ERR_FORMAT;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const CueTrack& t = tracks[i];
    const File& f = files[t.file];
    if (t.index1 == UINT64_MAX) return FMOD_ERR_FORMAT;
    uint64_t total = f.wav ? wav_frames(f.path) : file_size(f.path);
    if (total == UINT64_MAX) return FMOD_ERR_CDROM;
    // A BIN is raw 16-bit stereo, 4 bytes a frame, while a WAV is already counted in frames.
    uint64_t total_frames = f.wav ? total : total / 4;
    uint64_t start = t.index1 * kSectorFrames, end = total_frames;
    if (i + 1 < tracks.size() && tracks[i + 1].file == t.file) {
      const CueTrack& n = tracks[i + 1];
      // A track stops where the next one's gap begins, so the gap belongs to neither. If track 2
      // has INDEX 00 at 00:10:00 and INDEX 01 at 00:12:00, a track 1 starting at 0 gets 750 x 588
      // = 441000 frames and track 2 starts at frame 529200.
      end = (n.index0 != UINT64_MAX ? n.index0 : n.index1) * kSectorFrames;
    }
    // Equal values pass and give an empty track, which the decoder steps over.
    if (start > end || end > total_frames) return FMOD_ERR_FILE_BAD;
    CdTrack track;
    // An empty path is the mark of a data track; TrackReader answers it with silence.
    track.file = t.audio ? f.path : std::string();
    track.wav = f.wav;
    // The unit of offset depends on the source: frames for a WAV, bytes for a BIN and sectors for
    // a drive.
    track.offset = f.wav ? start : start * 4;
    track.frames = end - start;
    out.push_back(track);
  }
  return FMOD_OK;
}

#if KRV_AUDIO_CD_DRIVES
FMOD_RESULT read_drive(const std::string& device, std::vector<CdTrack>& out) {
  cdio_log_set_handler(cdio_quiet);
  CdIo_t* cd = cdio_open(device.c_str(), DRIVER_DEVICE);
  if (!cd) return FMOD_ERR_CDROM;
  track_t first = cdio_get_first_track_num(cd), n = cdio_get_num_tracks(cd);
  // The result is kept instead of returned so that the drive is closed on failure too; the loop
  // below does not run then.
  FMOD_RESULT r = (first == CDIO_INVALID_TRACK || n == CDIO_INVALID_TRACK || n == 0) ? FMOD_ERR_CDROM : FMOD_OK;
  for (track_t t = first; r == FMOD_OK && t < first + n; ++t) {
    CdTrack track;
    bool audio = cdio_get_track_format(cd, t) == TRACK_FORMAT_AUDIO;
    track.file = audio ? device : std::string();
    track.device = audio;
    track.offset = uint64_t(cdio_get_track_lsn(cd, t));
    track.frames = uint64_t(cdio_get_track_sec_count(cd, t)) * kSectorFrames;
    out.push_back(track);
  }
  cdio_destroy(cd);
  return r;
}
#else
FMOD_RESULT read_drive(const std::string&, std::vector<CdTrack>&) { return FMOD_ERR_CDROM; }
#endif

// Reads the frames of one track from its BIN, WAV or drive.
class TrackReader {
 public:
  ~TrackReader() { close(); }
  // Fills out with exactly n stereo frames or returns false. The end of the track is not checked
  // here, so the caller must keep frame + n within t.frames.
  bool read(const CdTrack& t, uint64_t frame, int16_t* out, uint64_t n) {
    if (t.file.empty()) {  // data track
      std::memset(out, 0, size_t(n) * 4);
      return true;
    }
    // The open source is recognised by the address of its CdTrack, so consecutive reads of one
    // track reuse it. The tracks must therefore stay where they are in memory while the reader is
    // in use.
    if (&t != open_) {
      close();
      open_ = &t;
#if KRV_AUDIO_CD_DRIVES
      if (t.device) cd_ = cdio_open(t.file.c_str(), DRIVER_DEVICE);
      else
#endif
      if (t.wav) sf_ = sf_open(t.file.c_str(), SFM_READ, &si_);
      else f_ = std::fopen(t.file.c_str(), "rb");
    }
    if (f_) {
      if (fseeko(f_, off_t(t.offset + frame * 4), SEEK_SET) != 0) return false;  // past 2 GiB on i386 too
      return std::fread(out, 4, size_t(n), f_) == n;
    }
    if (sf_) {
      if (sf_seek(sf_, sf_count_t(t.offset + frame), SEEK_SET) < 0) return false;
      if (si_.channels == 2) return sf_readf_short(sf_, out, sf_count_t(n)) == sf_count_t(n);
      if (sf_readf_short(sf_, out, sf_count_t(n)) != sf_count_t(n)) return false;
      // Spreads mono to both sides within the same buffer. Going backwards keeps samples from
      // being overwritten before they are read: for a, b the second frame is written first, giving
      // a, a, b, b.
      for (uint64_t i = n; i-- > 0;) out[2 * i] = out[2 * i + 1] = out[i];
      return true;
    }
#if KRV_AUDIO_CD_DRIVES
    if (cd_) {  // whole sectors; the run is cut to the frames asked for
      // Rounds outwards to whole sectors. For frame 600 and n = 1000, first is 1 and last is 3, so
      // two sectors are read and the copy starts 600 - 588 = 12 frames in.
      uint64_t first = frame / kSectorFrames, last = (frame + n + kSectorFrames - 1) / kSectorFrames;
      sector_buf_.resize(size_t(last - first) * kSectorFrames * 2);
      if (cdio_read_audio_sectors(cd_, sector_buf_.data(), lsn_t(t.offset + first), uint32_t(last - first)) !=
          DRIVER_OP_SUCCESS)
        return false;
      std::memcpy(out, sector_buf_.data() + (frame - first * kSectorFrames) * 2, size_t(n) * 4);
      return true;
    }
#endif
    return false;
  }

 private:
  void close() {
    if (f_) std::fclose(f_);
    if (sf_) sf_close(sf_);
#if KRV_AUDIO_CD_DRIVES
    if (cd_) cdio_destroy(cd_);
    cd_ = nullptr;
#endif
    f_ = nullptr;
    sf_ = nullptr;
    open_ = nullptr;
  }
  const CdTrack* open_ = nullptr;
  std::FILE* f_ = nullptr;
  SNDFILE* sf_ = nullptr;
  SF_INFO si_{};
#if KRV_AUDIO_CD_DRIVES
  CdIo_t* cd_ = nullptr;
  std::vector<int16_t> sector_buf_;
#endif
};

// Plays either a whole disc as a sentence of tracks or one fixed track. entry_ and frame_ mark the
// next frame to read; for a disc, starts_ ties them to a position in the whole sequence.
class CdDecoder : public Decoder {
 public:
  CdDecoder(std::vector<CdTrack> tracks, std::vector<int> sentence, bool whole)
      : tracks_(std::move(tracks)), whole_(whole) {
    info.type = FMOD_SOUND_TYPE_CDDA;
    info.fmt = Fmt::I16;
    info.channels = 2;
    info.rate = kCdRate;
    if (!whole_) {
      // A single track needs its number as the first item of sentence; at() throws if the list is
      // empty.
      fixed_ = sentence.at(0);
      info.frames = tracks_[size_t(fixed_)].frames;
      entries_ = {fixed_};
    } else {
      // Adds up the whole disc whatever the sentence selects. The length of the sentence itself is
      // entry_start(entries()).
      for (const CdTrack& t : tracks_) info.frames += t.frames;
      set_sentence(sentence);
    }
  }

  // An empty list means all tracks in order. The entries index tracks_ unchecked, so they must be
  // valid track numbers counted from 0. Playback goes back to the start.
  bool set_sentence(const std::vector<int>& entries) override {
    if (!whole_) return false;
    entries_.clear();
    if (entries.empty())
      for (size_t i = 0; i < tracks_.size(); ++i) entries_.push_back(int(i));
    else
      entries_ = entries;
    // Holds one more item than there are entries, the last being the total: tracks of 1000 and 500
    // frames give 0, 1000, 1500.
    starts_.assign(1, 0);
    for (int e : entries_) starts_.push_back(starts_.back() + tracks_[size_t(e)].frames);
    entry_ = 0;
    frame_ = 0;
    return true;
  }

  int64_t read(void* out, int64_t frames) override {
    // Moves off a finished track first; otherwise n would be 0 below, which a caller takes for the
    // end.
    normalize();
    if (entry_ >= entries_.size()) return 0;
    const CdTrack& t = tracks_[size_t(entries_[entry_])];
    // One call never crosses a track boundary. At frame 900 of 1000 a request for 256 returns 100,
    // and the next call begins the following track.
    uint64_t n = std::min<uint64_t>(uint64_t(frames), t.frames - frame_);
    if (!reader_.read(t, frame_, static_cast<int16_t*>(out), n)) return -1;
    frame_ += n;
    return int64_t(n);
  }

  bool seek(uint64_t seq) override {
    if (!whole_) {
      if (seq > info.frames) return false;
      entry_ = 0;
      frame_ = seq;
      return true;
    }
    // Seeking to the very end is allowed; the next read then returns 0.
    if (seq > starts_.back()) return false;
    // Finds the last entry starting at or before seq, passing over empty ones. With starts 0,
    // 1000, 1500, seq 1200 lands in entry 1 at frame 200.
    entry_ = 0;
    while (entry_ + 1 < entries_.size() && starts_[entry_ + 1] <= seq) ++entry_;
    frame_ = seq - starts_[entry_];
    return true;
  }

  uint64_t tell() const override { return (whole_ ? starts_[std::min(entry_, entries_.size())] : 0) + frame_; }

  DecoderPlace place() const override {
    DecoderPlace p;
    if (!whole_) return p;
    // Takes the same steps as normalize, but on copies because the method is const, so a position
    // at the end of a track is reported as the start of the next.
    size_t e = entry_;
    uint64_t f = frame_;
    while (e < entries_.size() && f >= tracks_[size_t(entries_[e])].frames) {
      ++e;
      f = 0;
    }
    if (e >= entries_.size()) return p;
    p.sub = entries_[e];
    p.entry = int(e);
    p.sub_frame = f;
    return p;
  }

  int entries() const override { return whole_ ? int(entries_.size()) : 0; }
  // Accepts entry == entries() too, which gives the end of the last entry; anything outside gives
  // 0.
  uint64_t entry_start(int entry) const override {
    return whole_ && entry >= 0 && size_t(entry) < starts_.size() ? starts_[size_t(entry)] : 0;
  }

 private:
  void normalize() {
    // A loop and not a single step, so that a run of empty tracks is skipped in one go.
    while (entry_ < entries_.size() && frame_ >= tracks_[size_t(entries_[entry_])].frames) {
      ++entry_;
      frame_ = 0;
    }
  }

  std::vector<CdTrack> tracks_;
  bool whole_;
  int fixed_ = 0;
  std::vector<int> entries_;
  std::vector<uint64_t> starts_{0};
  size_t entry_ = 0;
  uint64_t frame_ = 0;
  TrackReader reader_;
};

}  // namespace

bool is_cue_sheet(const std::string& path) {
  return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".cue") == 0;
}

FMOD_RESULT cd_read_tracks(const std::string& name, std::vector<CdTrack>& tracks) {
  tracks.clear();
  uint64_t size = 0;
  bool is_file = false;
  read_file_head(name, 0, &size, &is_file);
  // The .cue test comes first so that a missing sheet is reported as not found instead of being
  // tried as a drive.
  if (is_cue_sheet(name) || is_file) return read_cue(name, tracks);  // images need not end in .cue
  return read_drive(name, tracks);
}

std::unique_ptr<Decoder> make_cd_decoder(const std::vector<CdTrack>& tracks, const std::vector<int>& sentence,
                                         bool whole_disc) {
  return std::make_unique<CdDecoder>(tracks, sentence, whole_disc);
}

std::vector<CdDrive> cd_scan() {
  std::vector<CdDrive> drives;
#if KRV_AUDIO_CD_DRIVES
  cdio_log_set_handler(cdio_quiet);
  if (char** devs = cdio_get_devices(DRIVER_DEVICE)) {
    for (char** d = devs; *d; ++d) drives.push_back({*d, "CD drive", *d, false});
    cdio_free_device_list(devs);
  }
#endif
  // A colon-separated list, added after the real drives. Empty items are skipped, so
  // "a.cue::b.cue" gives two images; whether they exist is not checked here.
  if (const char* env = std::getenv("KRV_CD_IMAGES")) {
    std::string list = env;
    size_t at = 0;
    while (at <= list.size()) {
      size_t colon = list.find(':', at);
      std::string item = list.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      if (!item.empty()) drives.push_back({item, "CD image", item, true});
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
  }
  return drives;
}

}  // namespace krv::audio
