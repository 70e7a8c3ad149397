// The mixer's loops for 16-bit linear resampling are built for AVX-512, AVX2
// and baseline x86-64; KRV_AUDIO_SIMD=avx2 or sse2 holds a system to one.
// All must give the same floats, at every speed and at the sound's ends.
#include "audio_test.hpp"

#include <cstdlib>

using namespace krvtest;

namespace {

// Mono and stereo voices at speeds on both sides of the vector loops' limits
// (a 44.1 kHz sound at 48 kHz: AVX-512 takes 16 frames a step below 2.1x, 8
// below 4.5x; AVX2 4 below 2.18x), looping or ending, panned, in float output.
std::vector<float> render(const std::string& wav, const char* cap) {
  if (cap) setenv("KRV_AUDIO_SIMD", cap, 1);
  else unsetenv("KRV_AUDIO_SIMD");
  setenv("KRV_AUDIO_WAV", wav.c_str(), 1);
  std::vector<float> out;
  FMOD_SYSTEM* sys = nullptr;
  EXPECT_EQ(FMOD_System_Create(&sys), FMOD_OK);
  EXPECT_EQ(FMOD_System_SetSoftwareFormat(sys, 48000, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 0, FMOD_DSP_RESAMPLER_LINEAR),
            FMOD_OK);
  EXPECT_EQ(FMOD_System_Init(sys, 64, 0, nullptr), FMOD_OK);  // 48 voices
  const float speeds[] = {0.31f, 0.93f, 1.0f, 1.37f, 1.9f, 2.09f, 2.12f, 2.17f, 2.5f, 4.1f, 4.45f, 9.7f};
  int n = 0;
  for (const char* file : {"stereo16.wav", "mono16.wav"})
    for (FMOD_MODE loop : {FMOD_LOOP_OFF, FMOD_LOOP_NORMAL}) {
      FMOD_SOUND* s = nullptr;
      EXPECT_EQ(FMOD_System_CreateSound(sys, media(file).c_str(), loop, nullptr, &s), FMOD_OK);
      for (float speed : speeds) {
        FMOD_CHANNEL* c = nullptr;
        EXPECT_EQ(FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, s, 0, &c), FMOD_OK);
        FMOD_Channel_SetFrequency(c, 44100.0f * speed);
        FMOD_Channel_SetPan(c, float(n % 5) / 2.0f - 1.0f);
        FMOD_Channel_SetVolume(c, 0.005f + 0.001f * float(n++));  // no clipping to hide a difference
        if (n % 3 == 0) FMOD_Channel_SetPosition(c, unsigned(n * 331), FMOD_TIMEUNIT_PCM);
      }
    }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(FMOD_System_Update(sys), FMOD_OK);
  EXPECT_EQ(FMOD_System_Release(sys), FMOD_OK);
  SF_INFO si{};
  if (SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &si)) {
    out.resize(size_t(si.frames) * size_t(si.channels));
    out.resize(size_t(sf_readf_float(f, out.data(), si.frames)) * size_t(si.channels));
    sf_close(f);
  }
  return out;
}

TEST_F(AudioTest, EveryBuildOfTheMixLoopsGivesTheSameFloats) {
  std::vector<float> base = render(dir_ + "/sse2.wav", "sse2");
  ASSERT_EQ(base.size(), size_t(40 * 1024 * 2));
  size_t loud = 0;
  for (float x : base) loud += std::abs(x) > 0.001f;
  EXPECT_GT(loud, base.size() / 2) << "the mix is heard";
  for (const char* cap : {"avx2", static_cast<const char*>(nullptr)}) {
    std::vector<float> other = render(dir_ + "/other.wav", cap);
    ASSERT_EQ(other.size(), base.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < base.size(); ++i)
      if (base[i] != other[i] && !differ++) first = i;
    EXPECT_EQ(differ, 0u) << (cap ? cap : "best") << ": first at sample " << first << ": " << base[first] << " vs "
                          << other[first];
  }
  unsetenv("KRV_AUDIO_SIMD");
}

}  // namespace
