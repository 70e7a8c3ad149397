// WAV writer: a RIFF file in the mixer's own format (8-bit unsigned, 16, 24
// or 32-bit PCM, or 32-bit float); sizes are patched in as blocks land, so
// the file is valid whenever it is read.
#include "paced.hpp"

#include <cstdio>
#include <cstring>

namespace krv::audio {

namespace {

// Writes mixed blocks to a WAV file behind a 44-byte header whose fields are stored low byte
// first. Opening writes the header with the sizes at zero, and each accepted block is appended and
// both sizes rewritten. In real-time mode the blocks come from the paced thread, otherwise from
// direct calls to write.
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }

class WavWriter : public Output {
 public:
  explicit WavWriter(bool realtime) : realtime_(realtime) {}
  ~WavWriter() override {
    // The paced thread writes through f_, so it has to be joined before the file is closed.
    pacer_.stop();
    if (f_) std::fclose(f_);
  }

  FMOD_RESULT open(System& s, const std::string& path) override {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return FMOD_ERR_OUTPUT_INIT;
    bool fl = s.format == FMOD_SOUND_FORMAT_PCMFLOAT;
    int bits = s.format == FMOD_SOUND_FORMAT_PCM8 ? 8 : s.format == FMOD_SOUND_FORMAT_PCM16 ? 16
               : s.format == FMOD_SOUND_FORMAT_PCM24 ? 24 : 32;
    // Two channels at 16 bits give 2 * 16 / 8 = 4 bytes per frame.
    frame_bytes_ = unsigned(s.out_channels * bits / 8);
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(h + 16, 16);
    // In the WAV format tag, 3 means IEEE float and 1 means integer PCM.
    put16(h + 20, fl ? 3 : 1);
    put16(h + 22, uint16_t(s.out_channels));
    put32(h + 24, uint32_t(s.rate));
    put32(h + 28, uint32_t(s.rate) * frame_bytes_);
    put16(h + 32, uint16_t(frame_bytes_));
    put16(h + 34, uint16_t(bits));
    std::memcpy(h + 36, "data", 4);
    if (std::fwrite(h, 1, 44, f_) != 44) return FMOD_ERR_OUTPUT_INIT;
    patch();
    return FMOD_OK;
  }

  void start(System& s) override {
    if (realtime_) pacer_.start(s, [this](const void* d, unsigned n) { write(d, n); });
  }
  void stop() override { pacer_.stop(); }

  void write(const void* data, unsigned frames) override {
    if (!f_) return;
    size_t bytes = size_t(frames) * frame_bytes_;
    // A block that would pass the limit is dropped whole and the sizes stay as they were.
    if (data_bytes_ + bytes > 0xffffffffull - 44) return;  // RIFF sizes are 32-bit: stop at 4 GiB
    // patch leaves the position inside the header, so each append must first go back to the end.
    std::fseek(f_, 0, SEEK_END);
    data_bytes_ += std::fwrite(data, 1, bytes, f_);
    patch();
  }

 private:
  void patch() {
    uint8_t b[4];
    // The RIFF size leaves out its first 8 bytes, so 1000 data bytes are stored as 1036.
    put32(b, uint32_t(36 + data_bytes_));
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    put32(b, uint32_t(data_bytes_));
    std::fseek(f_, 40, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    std::fflush(f_);
  }

  bool realtime_;
  std::FILE* f_ = nullptr;
  unsigned frame_bytes_ = 4;
  uint64_t data_bytes_ = 0;
  PacedThread pacer_;
};

}  // namespace

std::unique_ptr<Output> make_wav(bool realtime) { return std::make_unique<WavWriter>(realtime); }

}  // namespace krv::audio
