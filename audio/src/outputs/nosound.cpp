// "No sound": mixes and discards, on a timer (real-time) or once per update.
#include "paced.hpp"

namespace krv::audio {

namespace {

class NoSound : public Output {
 public:
  explicit NoSound(bool realtime) : realtime_(realtime) {}
  FMOD_RESULT open(System&, const std::string&) override { return FMOD_OK; }
  void start(System& s) override {
    if (realtime_) pacer_.start(s, [](const void*, unsigned) {});
  }
  void stop() override { pacer_.stop(); }

 private:
  bool realtime_;
  PacedThread pacer_;
};

}  // namespace

std::unique_ptr<Output> make_nosound(bool realtime) { return std::make_unique<NoSound>(realtime); }

}  // namespace krv::audio
