// WAV, FLAC, AIFF and MP3 through libsndfile. Each is checked for
// truncation at open: a WAV data chunk longer than the file, or a length
// whose last frame cannot be read, is a damaged file.
#include "decoder.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace krv::audio {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A RIFF/WAVE whose data chunk claims more bytes than the file has.
bool wav_truncated(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 12, SEEK_SET);
  uint8_t h[8];
  bool bad = false;
  long pos = 12;
  while (std::fread(h, 1, 8, f) == 8) {
    uint32_t len = le32(h + 4);
    if (std::memcmp(h, "data", 4) == 0) {
      bad = len != 0 && len != 0xffffffffu && pos + 8 + long(len) > size;
      break;
    }
    pos += 8 + long(len) + long(len & 1);
    if (pos > size || std::fseek(f, pos, SEEK_SET) != 0) {
      bad = true;
      break;
    }
  }
  std::fclose(f);
  return bad;
}

class SndfileDecoder : public Decoder {
 public:
  ~SndfileDecoder() override {
    if (sf_) sf_close(sf_);
  }

  FMOD_RESULT open(const std::string& path) {
    SF_INFO si{};
    sf_ = sf_open(path.c_str(), SFM_READ, &si);
    if (!sf_) return FMOD_ERR_FORMAT;
    const int major = si.format & SF_FORMAT_TYPEMASK, sub = si.format & SF_FORMAT_SUBMASK;
    switch (major) {
      case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: info.type = FMOD_SOUND_TYPE_WAV; break;
      case SF_FORMAT_FLAC: info.type = FMOD_SOUND_TYPE_FLAC; break;
      case SF_FORMAT_AIFF: info.type = FMOD_SOUND_TYPE_AIFF; break;
      case SF_FORMAT_MPEG: info.type = FMOD_SOUND_TYPE_MPEG; break;
      default: info.type = FMOD_SOUND_TYPE_UNKNOWN;
    }
    switch (sub) {
      case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: info.fmt = Fmt::I8; break;
      case SF_FORMAT_PCM_24: info.fmt = Fmt::P24; break;
      case SF_FORMAT_PCM_32: info.fmt = Fmt::I32; break;
      case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: info.fmt = Fmt::F32; break;
      default: info.fmt = Fmt::I16;
    }
    info.channels = si.channels;
    info.rate = si.samplerate;
    info.frames = si.frames > 0 ? uint64_t(si.frames) : 0;
    if (const char* t = sf_get_string(sf_, SF_STR_TITLE); t && *t) info.title = t;
    if (info.type == FMOD_SOUND_TYPE_WAV && wav_truncated(path)) return FMOD_ERR_FILE_BAD;
    // A FLAC stream header may leave the length unknown (libsndfile answers
    // SF_COUNT_MAX; an empty file written by a streaming encoder is one) and
    // an MP3 without audio frames reports 0: decoding tells the true length.
    if (info.type != FMOD_SOUND_TYPE_WAV && (si.frames <= 0 || si.frames == SF_COUNT_MAX)) {
      if (!count_frames()) return FMOD_ERR_FILE_BAD;
      return FMOD_OK;
    }
    if (info.frames > 0 && info.channels >= 1 && info.channels <= 2) {  // the last frame must be there
      float last[2];
      if (sf_seek(sf_, sf_count_t(info.frames - 1), SEEK_SET) < 0 || sf_readf_float(sf_, last, 1) != 1)
        return FMOD_ERR_FILE_BAD;
      if (!seek(0)) return FMOD_ERR_FILE_BAD;
    }
    return FMOD_OK;
  }

  // Decodes the whole file to learn its length; false on a decode error.
  bool count_frames() {
    std::vector<float> scratch(size_t(4096) * size_t(std::max(info.channels, 1)));
    uint64_t n = 0;
    for (;;) {
      sf_count_t got = sf_readf_float(sf_, scratch.data(), 4096);
      if (got < 0 || sf_error(sf_) != SF_ERR_NO_ERROR) return false;
      if (got == 0) break;
      n += uint64_t(got);
    }
    info.frames = n;
    pos_ = 0;
    return n == 0 || seek(0);  // an empty FLAC refuses even a seek to 0
  }

  int64_t read(void* out, int64_t frames) override {
    const int ch = info.channels;
    sf_count_t got;
    switch (info.fmt) {
      case Fmt::I16: got = sf_readf_short(sf_, static_cast<short*>(out), frames); break;
      case Fmt::I32: got = sf_readf_int(sf_, static_cast<int*>(out), frames); break;
      case Fmt::F32: got = sf_readf_float(sf_, static_cast<float*>(out), frames); break;
      case Fmt::I8: {
        tmp16_.resize(size_t(frames * ch));
        got = sf_readf_short(sf_, tmp16_.data(), frames);
        auto* o = static_cast<int8_t*>(out);
        for (sf_count_t i = 0; i < got * ch; ++i) o[i] = int8_t(tmp16_[size_t(i)] >> 8);
        break;
      }
      default: {
        tmp32_.resize(size_t(frames * ch));
        got = sf_readf_int(sf_, tmp32_.data(), frames);
        auto* o = static_cast<uint8_t*>(out);
        for (sf_count_t i = 0; i < got * ch; ++i) {
          int32_t v = tmp32_[size_t(i)] >> 8;
          o[3 * i] = uint8_t(v);
          o[3 * i + 1] = uint8_t(v >> 8);
          o[3 * i + 2] = uint8_t(v >> 16);
        }
      }
    }
    if (got < 0) return -1;
    if (info.frames && pos_ + uint64_t(got) > info.frames) got = sf_count_t(info.frames - pos_);
    pos_ += uint64_t(got);
    return got;
  }

  bool seek(uint64_t frame) override {
    if (info.frames && frame > info.frames) return false;
    if (sf_seek(sf_, sf_count_t(frame), SEEK_SET) < 0) return false;
    pos_ = frame;
    return true;
  }
  uint64_t tell() const override { return pos_; }

 private:
  SNDFILE* sf_ = nullptr;
  uint64_t pos_ = 0;
  std::vector<short> tmp16_;
  std::vector<int> tmp32_;
};

}  // namespace

FMOD_RESULT open_sndfile(const OpenRequest& req, std::unique_ptr<Decoder>& out) {
  auto d = std::make_unique<SndfileDecoder>();
  if (FMOD_RESULT r = d->open(req.path)) return r;
  out = std::move(d);
  return FMOD_OK;
}

}  // namespace krv::audio
