// The decoder interface every format implements, and the table that picks a
// decoder for a file. Decoders hand out frames in the sound's own sample
// format (Fmt) so samples keep their decoded PCM size in memory.
#pragma once

#include "krv/audio_engine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krv::audio {

enum class Fmt : uint8_t { I8, I16, P24, I32, F32 };

inline int fmt_bytes(Fmt f) {
  switch (f) {
    case Fmt::I8: return 1;
    case Fmt::I16: return 2;
    case Fmt::P24: return 3;
    default: return 4;
  }
}

inline FMOD_SOUND_FORMAT fmt_to_fmod(Fmt f) {
  switch (f) {
    case Fmt::I8: return FMOD_SOUND_FORMAT_PCM8;
    case Fmt::I16: return FMOD_SOUND_FORMAT_PCM16;
    case Fmt::P24: return FMOD_SOUND_FORMAT_PCM24;
    case Fmt::I32: return FMOD_SOUND_FORMAT_PCM32;
    default: return FMOD_SOUND_FORMAT_PCMFLOAT;
  }
}

struct DecoderInfo {
  FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
  Fmt fmt = Fmt::I16;   // what read() delivers and what the sound reports
  int channels = 0;
  double rate = 0;
  uint64_t frames = 0;  // exact length in frames
  uint64_t file_bytes = 0;
  std::string title;    // empty: the file name is used
  int orders = 0, patterns = 0, music_channels = 0;
  bool generator = false;  // trackers and MIDI: always streamed
};

// Where a tracker, MIDI or sentence decoder stands before its next read.
struct DecoderPlace {
  int order = -1, row = -1, pattern = -1;
  int sub = -1, entry = 0;
  uint64_t sub_frame = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  DecoderInfo info;
  // Up to frames frames into out; 0 at the end, negative on a decode error.
  // A sentence decoder never crosses an entry within one read.
  virtual int64_t read(void* out, int64_t frames) = 0;
  virtual bool seek(uint64_t frame) = 0;
  virtual uint64_t tell() const = 0;
  virtual DecoderPlace place() const { return {}; }
  virtual bool seek_order(int /*order*/, int /*row*/) { return false; }
  virtual int rows_of_pattern(int /*pattern*/) const { return -1; }
  virtual int order_of_pattern(int /*pattern*/) const { return -1; }  // first order that plays it
  virtual bool set_music_volume(int /*channel*/, float /*volume*/) { return false; }
  virtual float music_volume(int /*channel*/) const { return 1.0f; }
  // Sentence decoders: the entries to play (subsound numbers).
  virtual bool set_sentence(const std::vector<int>& /*entries*/) { return false; }
  virtual int entries() const { return 0; }
  // Sequence frame where an entry starts; entry entries() is the sentence's end.
  virtual uint64_t entry_start(int /*entry*/) const { return 0; }
};

struct OpenRequest {
  std::string path;
  FMOD_MODE mode = 0;
  const FMOD_CREATESOUNDEXINFO* exinfo = nullptr;
  FMOD_SOUND* handle = nullptr;  // handed to the raw read callback
  int out_rate = 48000;          // generators render at the mixer's rate
};

// Opens path with the first decoder that recognises it: 0, 23 (missing),
// 25 (no decoder knows it) or FMOD_ERR_FILE_BAD (known but damaged).
FMOD_RESULT open_decoder(const OpenRequest& req, std::unique_ptr<Decoder>& out);

// One entry per format family, tried in order after the magic-byte check.
FMOD_RESULT open_sndfile(const OpenRequest& req, std::unique_ptr<Decoder>& out);
FMOD_RESULT open_vorbis(const OpenRequest& req, std::unique_ptr<Decoder>& out);
FMOD_RESULT open_tracker(const OpenRequest& req, std::unique_ptr<Decoder>& out);
FMOD_RESULT open_midi(const OpenRequest& req, std::unique_ptr<Decoder>& out);
FMOD_RESULT open_raw(const OpenRequest& req, std::unique_ptr<Decoder>& out);

// CD: a drive or CUE sheet as a sentence of tracks.
struct CdTrack {
  std::string file;       // BIN or WAV file of this track, or the device
  bool wav = false, device = false;
  uint64_t offset = 0;    // byte offset in a BIN / first sector on a device
  uint64_t frames = 0;    // 44.1 kHz stereo frames
};
FMOD_RESULT cd_read_tracks(const std::string& name, std::vector<CdTrack>& tracks);
std::unique_ptr<Decoder> make_cd_decoder(const std::vector<CdTrack>& tracks, const std::vector<int>& sentence,
                                         bool whole_disc);
bool is_cue_sheet(const std::string& path);
// False when a tracker file ends before the sizes its headers declare.
bool tracker_complete(const std::vector<uint8_t>& data);

std::vector<uint8_t> read_file_head(const std::string& path, size_t bytes, uint64_t* file_size, bool* exists);

}  // namespace krv::audio
