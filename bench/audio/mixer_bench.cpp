// Mixer throughput: 256 looping voices of 16-bit stereo at 256 different
// speeds, linearly resampled to 48 kHz stereo for 60 s of audio, in our
// engine (non-real-time "no sound") and in OpenAL Soft's loopback device
// rendering the same sources. Prints CPU time, real-time factor, their ratio
// and the sample memory against the decoded PCM size.
#define AL_ALEXT_PROTOTYPES
#include "krv/audio_engine.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kVoices = 256, kSounds = 8, kRate = 48000, kBlock = 1024, kSeconds = 60;
constexpr int kSourceRate = 44100, kSourceFrames = 44100;  // one second each
constexpr int kBlocks = kRate * kSeconds / kBlock;

std::vector<int16_t> tone(int k) {
  std::vector<int16_t> s(size_t(kSourceFrames) * 2);
  for (int i = 0; i < kSourceFrames; ++i) {
    s[size_t(2 * i)] = int16_t(3000 * std::sin(2 * M_PI * (200 + 50 * k) * i / kSourceRate));
    s[size_t(2 * i + 1)] = int16_t(3000 * std::sin(2 * M_PI * (300 + 70 * k) * i / kSourceRate));
  }
  return s;
}

float speed(int v) { return 0.5f + 1.5f * float(v) / kVoices; }

std::string raw_file(int k) {
  static std::map<int, std::string> made;
  if (made.count(k)) return made[k];
  char path[] = "/tmp/krv-bench-XXXXXX";
  int fd = mkstemp(path);
  std::vector<int16_t> s = tone(k);
  if (fd < 0 || write(fd, s.data(), s.size() * 2) != ssize_t(s.size() * 2)) std::abort();
  close(fd);
  return made[k] = path;
}

size_t g_sample_bytes = 0, g_pcm_bytes = 0;

void BM_KrvAudio(benchmark::State& state) {
  g_pcm_bytes = 0;
  setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
  FMOD_SYSTEM* sys = nullptr;
  FMOD_System_Create(&sys);
  FMOD_System_SetSoftwareFormat(sys, kRate, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR);
  FMOD_System_SetDSPBufferSize(sys, kBlock, 4);
  if (FMOD_System_Init(sys, kVoices, 0, nullptr) != FMOD_OK) state.SkipWithError("init failed");
  std::vector<FMOD_SOUND*> sounds(kSounds);
  size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
  for (int k = 0; k < kSounds; ++k) {
    FMOD_CREATESOUNDEXINFO ex{};
    ex.cbsize = sizeof ex;
    ex.numchannels = 2;
    ex.defaultfrequency = kSourceRate;
    ex.format = FMOD_SOUND_FORMAT_PCM16;
    FMOD_System_CreateSound(sys, raw_file(k).c_str(), FMOD_LOOP_NORMAL | FMOD_OPENRAW, &ex, &sounds[size_t(k)]);
    unsigned bytes = 0;
    FMOD_Sound_GetLength(sounds[size_t(k)], &bytes, FMOD_TIMEUNIT_PCMBYTES);
    g_pcm_bytes += bytes;
  }
  g_sample_bytes = mallinfo2().uordblks + mallinfo2().hblkhd - before;
  for (int v = 0; v < kVoices; ++v) {
    FMOD_CHANNEL* c = nullptr;
    FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, sounds[size_t(v % kSounds)], 0, &c);
    FMOD_Channel_SetFrequency(c, kSourceRate * speed(v));
    FMOD_Channel_SetVolume(c, 0.1f);
    FMOD_Channel_SetPan(c, float(v % 9) / 4.0f - 1.0f);
  }
  for (auto _ : state)
    for (int b = 0; b < kBlocks; ++b) FMOD_System_Update(sys);
  state.counters["realtime_factor"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  FMOD_System_Release(sys);
}

void BM_OpenALSoft(benchmark::State& state) {
  ALCdevice* dev = alcLoopbackOpenDeviceSOFT(nullptr);
  if (!dev) {
    state.SkipWithError("no OpenAL loopback device");
    return;
  }
  ALCint attrs[] = {ALC_FREQUENCY, kRate, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                    ALC_SHORT_SOFT, ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, kVoices, 0};
  ALCcontext* ctx = alcCreateContext(dev, attrs);
  alcMakeContextCurrent(ctx);
  ALint linear = 0, n = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  for (ALint i = 0; i < n; ++i)
    if (std::strstr(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i), "inear")) linear = i;
  std::vector<ALuint> buffers(kSounds), sources(kVoices);
  alGenBuffers(kSounds, buffers.data());
  for (int k = 0; k < kSounds; ++k) {
    std::vector<int16_t> s = tone(k);
    alBufferData(buffers[size_t(k)], AL_FORMAT_STEREO16, s.data(), ALsizei(s.size() * 2), kSourceRate);
  }
  alGenSources(kVoices, sources.data());
  for (int v = 0; v < kVoices; ++v) {
    ALuint src = sources[size_t(v)];
    alSourcei(src, AL_BUFFER, ALint(buffers[size_t(v % kSounds)]));
    alSourcei(src, AL_LOOPING, AL_TRUE);
    alSourcef(src, AL_PITCH, speed(v));
    alSourcef(src, AL_GAIN, 0.1f);
    alSourcei(src, AL_SOURCE_RESAMPLER_SOFT, linear);
    alSourcePlay(src);
  }
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("OpenAL setup failed");
  std::vector<int16_t> out(size_t(kBlock) * 2);
  for (auto _ : state)
    for (int b = 0; b < kBlocks; ++b) alcRenderSamplesSOFT(dev, out.data(), kBlock);
  state.counters["realtime_factor"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  alDeleteSources(kVoices, sources.data());
  alDeleteBuffers(kSounds, buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(ctx);
  alcCloseDevice(dev);
}

BENCHMARK(BM_KrvAudio)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenALSoft)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the median CPU time of each benchmark to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") median[r.run_name.function_name] = r.GetAdjustedCPUTime();
      else if (r.run_type == Run::RT_Iteration) last[r.run_name.function_name] = r.GetAdjustedCPUTime();
  }
  double cpu(const std::string& name) const {
    auto it = median.find(name);
    if (it != median.end()) return it->second;
    auto jt = last.find(name);
    return jt != last.end() ? jt->second : 0.0;
  }
  std::map<std::string, double> median, last;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double krv = reporter.cpu("BM_KrvAudio"), al = reporter.cpu("BM_OpenALSoft");
  if (krv > 0 && al > 0) {
    std::printf("\n256 voices, 60 s at 48 kHz: krvaudio %.1f ms CPU (%.0fx real time), OpenAL Soft %.1f ms CPU "
                "(%.0fx real time)\n", krv, kSeconds * 1000.0 / krv, al, kSeconds * 1000.0 / al);
    std::printf("CPU-time ratio krvaudio / OpenAL Soft: %.3f (target <= 0.5)\n", krv / al);
  }
  if (g_pcm_bytes)
    std::printf("sample memory: %zu bytes allocated for %zu bytes of decoded PCM (ratio %.3f)\n", g_sample_bytes,
                g_pcm_bytes, double(g_sample_bytes) / double(g_pcm_bytes));
  benchmark::Shutdown();
  return 0;
}
