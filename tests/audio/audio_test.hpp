// Shared fixture of the audio engine tests: a system on the non-real-time
// WAV writer, rendering a given number of DSP buffers and reading the file
// back; media paths come from the build (KRV_AUDIO_MEDIA).
#pragma once

#include "krv/audio_engine.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace krvtest {

inline std::string media(const std::string& name) { return std::string(KRV_AUDIO_MEDIA) + "/" + name; }

// Interleaved 16-bit frames of a file, as libsndfile reads it.
struct Pcm {
  int channels = 0, rate = 0;
  std::vector<int16_t> s;
  size_t frames() const { return channels ? s.size() / size_t(channels) : 0; }
};

inline Pcm read_pcm(const std::string& path) {
  Pcm p;
  SF_INFO si{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &si);
  if (!f) return p;
  p.channels = si.channels;
  p.rate = si.samplerate;
  p.s.resize(size_t(si.frames) * size_t(si.channels));
  p.s.resize(size_t(sf_readf_short(f, p.s.data(), si.frames)) * size_t(si.channels));
  sf_close(f);
  return p;
}

// Frames from the first to the last sample above the threshold.
inline size_t audible_frames(const Pcm& p, int threshold = 0) {
  size_t first = SIZE_MAX, last = 0;
  for (size_t i = 0; i < p.s.size(); ++i)
    if (std::abs(p.s[i]) > threshold) {
      first = std::min(first, i / size_t(p.channels));
      last = i / size_t(p.channels);
    }
  return first == SIZE_MAX ? 0 : last - first + 1;
}

// Rising zero crossings per second of channel 0 between frames [from, to).
inline double frequency(const Pcm& p, size_t from, size_t to) {
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if (p.s[(i - 1) * size_t(p.channels)] < 0 && p.s[i * size_t(p.channels)] >= 0) ++crossings;
  return crossings * double(p.rate) / double(to - from);
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/krv-audio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    wav_ = dir_ + "/out.wav";
    setenv("KRV_AUDIO_OUTPUT", "wav-nrt", 1);
    setenv("KRV_AUDIO_WAV", wav_.c_str(), 1);
    ASSERT_EQ(FMOD_System_Create(&sys), FMOD_OK);
  }
  void TearDown() override {
    if (sys) FMOD_System_Release(sys);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }

  void init(int rate = 44100, FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR,
            FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16, FMOD_SPEAKERMODE speakers = FMOD_SPEAKERMODE_STEREO) {
    ASSERT_EQ(FMOD_System_SetSoftwareFormat(sys, rate, format, 0, 0, resampler), FMOD_OK);
    ASSERT_EQ(FMOD_System_SetSpeakerMode(sys, speakers), FMOD_OK);
    ASSERT_EQ(FMOD_System_Init(sys, 32, 0, nullptr), FMOD_OK);
  }

  void update(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(FMOD_System_Update(sys), FMOD_OK);
  }

  // Closes the system and reads what the WAV writer wrote.
  Pcm finish() {
    EXPECT_EQ(FMOD_System_Close(sys), FMOD_OK);
    return read_pcm(wav_);
  }

  FMOD_SOUND* load(const std::string& path, FMOD_MODE mode = FMOD_LOOP_OFF | FMOD_2D | FMOD_SOFTWARE) {
    FMOD_SOUND* s = nullptr;
    EXPECT_EQ(FMOD_System_CreateSound(sys, path.c_str(), mode, nullptr, &s), FMOD_OK) << path;
    return s;
  }

  FMOD_CHANNEL* play(FMOD_SOUND* s, bool paused = false) {
    FMOD_CHANNEL* c = nullptr;
    EXPECT_EQ(FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, s, paused, &c), FMOD_OK);
    return c;
  }

  FMOD_SYSTEM* sys = nullptr;
  std::string dir_, wav_;
};

}  // namespace krvtest
