// Headerless PCM described by the extra info (channels, rate, format,
// offset, length). The read callback, when given, filters each block of
// bytes as it is read; the length is capped at what the file holds.
#include "decoder.hpp"

#include <algorithm>
#include <cstdio>

namespace krv::audio {

namespace {

// Keeps pos_ at or below info.frames, so the subtraction in read() cannot wrap.
class RawDecoder : public Decoder {
 public:
  ~RawDecoder() override {
    if (f_) std::fclose(f_);
  }
  FMOD_RESULT open(const OpenRequest& req) {
    // exinfo is dereferenced unchecked: the caller must supply it with FMOD_OPENRAW.
    const FMOD_CREATESOUNDEXINFO& ex = *req.exinfo;
    Fmt fmt;
    switch (ex.format) {
      case FMOD_SOUND_FORMAT_PCM8: fmt = Fmt::I8; break;
      case FMOD_SOUND_FORMAT_PCM16: fmt = Fmt::I16; break;
      case FMOD_SOUND_FORMAT_PCM24: fmt = Fmt::P24; break;
      case FMOD_SOUND_FORMAT_PCM32: fmt = Fmt::I32; break;
      case FMOD_SOUND_FORMAT_PCMFLOAT: fmt = Fmt::F32; break;
      default: return FMOD_ERR_INVALID_PARAM;
    }
    if (ex.numchannels < 1 || ex.numchannels > 2 || ex.defaultfrequency < 1) return FMOD_ERR_INVALID_PARAM;
    f_ = std::fopen(req.path.c_str(), "rb");
    if (!f_) return FMOD_ERR_FILE_NOTFOUND;
    std::fseek(f_, 0, SEEK_END);
    long size = std::ftell(f_);
    if (size < 0) return FMOD_ERR_FILE_BAD;
    // An offset past the end leaves zero bytes instead of wrapping the unsigned subtraction.
    uint64_t avail = uint64_t(size) > ex.fileoffset ? uint64_t(size) - ex.fileoffset : 0;
    // A length of 0 means everything after the offset.
    uint64_t bytes = ex.length ? std::min<uint64_t>(ex.length, avail) : avail;
    info.type = FMOD_SOUND_TYPE_RAW;
    info.fmt = fmt;
    info.channels = ex.numchannels;
    info.rate = ex.defaultfrequency;
    frame_bytes_ = uint64_t(fmt_bytes(fmt)) * uint64_t(ex.numchannels);
    // Rounds down to whole frames: 1013 bytes with offset 10 leave 1003, which is 250 frames of
    // 16-bit stereo, and the last 3 bytes are ignored.
    info.frames = bytes / frame_bytes_;
    offset_ = ex.fileoffset;
    callback_ = ex.pcmreadcallback;
    handle_ = req.handle;
    // The size check left the file at its end, so this moves it to the first frame.
    return seek(0) ? FMOD_OK : FMOD_ERR_FILE_BAD;
  }
  int64_t read(void* out, int64_t frames) override {
    uint64_t n = std::min<uint64_t>(uint64_t(frames), info.frames - pos_);
    if (n == 0) return 0;
    size_t got = std::fread(out, 1, size_t(n * frame_bytes_), f_);
    // After a short read only complete frames count.
    n = got / frame_bytes_;
    if (n == 0) return -1;  // the file shrank under us
    // The callback edits the block in place and gets its size in bytes, not frames.
    if (callback_) callback_(handle_, out, unsigned(n * frame_bytes_));
    pos_ += n;
    return int64_t(n);
  }
  bool seek(uint64_t frame) override {
    if (frame > info.frames) return false;
    // Frames count from the data's start: frame 100 at 4 bytes with offset 10 is byte 410. pos_
    // changes only once the move succeeds.
    if (std::fseek(f_, long(offset_ + frame * frame_bytes_), SEEK_SET) != 0) return false;
    pos_ = frame;
    return true;
  }
  uint64_t tell() const override { return pos_; }

 private:
  std::FILE* f_ = nullptr;
  uint64_t frame_bytes_ = 1, offset_ = 0, pos_ = 0;
  FMOD_SOUND_PCMREADCALLBACK callback_ = nullptr;
  FMOD_SOUND* handle_ = nullptr;
};

}  // namespace

// out is set only on success; otherwise the decoder is destroyed here and closes its file.
FMOD_RESULT open_raw(const OpenRequest& req, std::unique_ptr<Decoder>& out) {
  auto d = std::make_unique<RawDecoder>();
  if (FMOD_RESULT r = d->open(req)) return r;
  out = std::move(d);
  return FMOD_OK;
}

}  // namespace krv::audio
