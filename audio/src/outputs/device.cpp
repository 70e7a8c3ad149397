// The sound device through SDL2 audio. SDL's callback thread mixes each
// buffer under the system lock; SDL converts from our format when the device
// wants another. ALSA's own error printing is silenced so a machine without
// a card stays quiet while it is probed.
#include "../engine.hpp"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include <cstring>

namespace krv::audio {

namespace {

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

bool sdl_audio_up() {
  snd_lib_error_set_handler(alsa_quiet);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  const char* drv = SDL_GetCurrentAudioDriver();
  if (!drv || !std::strcmp(drv, "dummy") || !std::strcmp(drv, "disk")) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

SDL_AudioFormat sdl_format(FMOD_SOUND_FORMAT f) {
  switch (f) {
    case FMOD_SOUND_FORMAT_PCM8: return AUDIO_U8;
    case FMOD_SOUND_FORMAT_PCM16: return AUDIO_S16SYS;
    case FMOD_SOUND_FORMAT_PCMFLOAT: return AUDIO_F32SYS;
    default: return AUDIO_S32SYS;  // 24-bit is mixed as 32-bit for the device
  }
}

class Device : public Output {
 public:
  ~Device() override { stop(); }

  FMOD_RESULT open(System& s, const std::string&) override {
    if (!sdl_audio_up()) return FMOD_ERR_OUTPUT_INIT;
    up_ = true;
    sys_ = &s;
    if (s.format == FMOD_SOUND_FORMAT_PCM24) s.format = FMOD_SOUND_FORMAT_PCM32;
    SDL_AudioSpec want{}, have{};
    want.freq = s.rate;
    want.format = sdl_format(s.format);
    want.channels = uint8_t(s.out_channels);
    want.samples = uint16_t(s.dsp_len > 32768 ? 32768 : s.dsp_len);
    want.callback = &Device::callback;
    want.userdata = this;
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!dev_) return FMOD_ERR_OUTPUT_INIT;
    frame_bytes_ = unsigned(SDL_AUDIO_BITSIZE(want.format) / 8 * want.channels);
    return FMOD_OK;
  }
  void start(System&) override {
    if (dev_) SDL_PauseAudioDevice(dev_, 0);
  }
  void stop() override {
    if (dev_) SDL_CloseAudioDevice(dev_);  // waits for a running callback
    dev_ = 0;
    if (up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    up_ = false;
  }

 private:
  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Device*>(user);
    System& s = *self->sys_;
    unsigned frames = unsigned(len) / self->frame_bytes_;
    {
      std::lock_guard<std::mutex> lk(s.mtx);
      if (!s.initialized) {
        std::memset(stream, s.format == FMOD_SOUND_FORMAT_PCM8 ? 0x80 : 0, size_t(len));
        return;
      }
      mix_block(s, frames);
      std::memcpy(stream, s.outbuf.data(), size_t(frames) * self->frame_bytes_);
    }
    s.decode_cv.notify_one();
  }

  System* sys_ = nullptr;
  SDL_AudioDeviceID dev_ = 0;
  unsigned frame_bytes_ = 4;
  bool up_ = false;
};

}  // namespace

bool device_available() {
  static const bool available = [] {  // probed once per process
    if (!sdl_audio_up()) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (dev) SDL_CloseAudioDevice(dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return dev != 0;
  }();
  return available;
}

std::unique_ptr<Output> make_device() { return std::make_unique<Device>(); }

}  // namespace krv::audio
