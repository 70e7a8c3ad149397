// Mixer throughput beside OpenAL Soft: 64, 256 and 1,024 looping voices of
// 16-bit stereo at as many speeds from 0.5x to 2x, linearly resampled to
// 60 s of 48 kHz stereo, in our engine (non-real-time "no sound") and in OpenAL
// Soft's loopback device with the same sources. Prints the median CPU-time
// ratio per voice count, then checks both mixes against each other.
#define AL_ALEXT_PROTOTYPES
#include "krv/audio_engine.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSounds = 8, kRate = 48000, kBlock = 1024;
constexpr int kSourceFrames = 48000;        // one second each, at the mixer's rate
constexpr int kSeconds = 60;
constexpr int kCheckBlocks = 24;            // half a second compared with the peer

std::string g_dir;  // temporary files, removed at exit

std::vector<int16_t> tone(int k) {
  std::vector<int16_t> s(size_t(kSourceFrames) * 2);
  for (int i = 0; i < kSourceFrames; ++i) {
    s[size_t(2 * i)] = int16_t(3000 * std::sin(2 * M_PI * (200 + 50 * k) * i / double(kRate)));
    s[size_t(2 * i + 1)] = int16_t(3000 * std::sin(2 * M_PI * (300 + 70 * k) * i / double(kRate)));
  }
  return s;
}

// Speeds of whole 4096ths, which both engines step exactly, so the check can
// compare sample by sample without a drift between the two resamplers.
float speed(int v, int voices) { return float(std::lround(4096.0 * (0.5 + 1.5 * v / voices))) / 4096.0f; }
// Every voice count sums to the same loudness, inside full scale even where
// the tones start in phase, so neither our clipping nor OpenAL Soft's output
// limiter changes the mix.
float gain(int voices) { return 12.8f / float(voices); }
int blocks_for(int /*voices*/) { return kSeconds * kRate / kBlock; }  // the same length at every count

std::string raw_file(int k) {
  std::string path = g_dir + "/tone" + std::to_string(k) + ".raw";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::vector<int16_t> s = tone(k);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(s.data(), 2, s.size(), f) != s.size() || std::fclose(f) != 0) std::abort();
  return path;
}

size_t g_sample_bytes = 0, g_pcm_bytes = 0;

// Our engine with `voices` voices on the given output (nosound-nrt to time,
// wav-nrt to check), or null.
FMOD_SYSTEM* krv_open(int voices, const char* output, const std::string& wav = "") {
  setenv("KRV_AUDIO_OUTPUT", output, 1);
  FMOD_SYSTEM* sys = nullptr;
  if (FMOD_System_Create(&sys) != FMOD_OK) return nullptr;
  FMOD_System_SetSoftwareFormat(sys, kRate, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR);
  FMOD_System_SetDSPBufferSize(sys, kBlock, 4);
  if (FMOD_System_Init(sys, voices, 0, wav.empty() ? nullptr : const_cast<char*>(wav.c_str())) != FMOD_OK) {
    FMOD_System_Release(sys);
    return nullptr;
  }
  std::vector<FMOD_SOUND*> sounds(kSounds);
  size_t before = mallinfo2().uordblks + mallinfo2().hblkhd, pcm = 0;
  for (int k = 0; k < kSounds; ++k) {
    FMOD_CREATESOUNDEXINFO ex{};
    ex.cbsize = sizeof ex;
    ex.numchannels = 2;
    ex.defaultfrequency = kRate;
    ex.format = FMOD_SOUND_FORMAT_PCM16;
    FMOD_System_CreateSound(sys, raw_file(k).c_str(), FMOD_LOOP_NORMAL | FMOD_OPENRAW, &ex, &sounds[size_t(k)]);
    unsigned bytes = 0;
    FMOD_Sound_GetLength(sounds[size_t(k)], &bytes, FMOD_TIMEUNIT_PCMBYTES);
    pcm += bytes;
  }
  g_sample_bytes = mallinfo2().uordblks + mallinfo2().hblkhd - before;
  g_pcm_bytes = pcm;
  for (int v = 0; v < voices; ++v) {
    FMOD_CHANNEL* c = nullptr;
    FMOD_System_PlaySound(sys, FMOD_CHANNEL_FREE, sounds[size_t(v % kSounds)], 0, &c);
    FMOD_Channel_SetFrequency(c, float(kRate) * speed(v, voices));
    FMOD_Channel_SetVolume(c, gain(voices));
  }
  return sys;
}

struct AlMix {
  ALCdevice* dev = nullptr;
  ALCcontext* ctx = nullptr;
  std::vector<ALuint> buffers, sources;
};

bool al_open(AlMix& m, int voices) {
  m.dev = alcLoopbackOpenDeviceSOFT(nullptr);
  if (!m.dev) return false;
  ALCint attrs[] = {ALC_FREQUENCY, kRate, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                    ALC_SHORT_SOFT, ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, voices, 0};
  m.ctx = alcCreateContext(m.dev, attrs);
  alcMakeContextCurrent(m.ctx);
  ALint linear = 0, n = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  for (ALint i = 0; i < n; ++i)
    if (std::strstr(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i), "inear")) linear = i;
  m.buffers.resize(kSounds);
  m.sources.resize(size_t(voices));
  alGenBuffers(kSounds, m.buffers.data());
  for (int k = 0; k < kSounds; ++k) {
    std::vector<int16_t> s = tone(k);
    alBufferData(m.buffers[size_t(k)], AL_FORMAT_STEREO16, s.data(), ALsizei(s.size() * 2), kRate);
  }
  alGenSources(voices, m.sources.data());
  for (int v = 0; v < voices; ++v) {
    ALuint src = m.sources[size_t(v)];
    alSourcei(src, AL_BUFFER, ALint(m.buffers[size_t(v % kSounds)]));
    alSourcei(src, AL_LOOPING, AL_TRUE);
    alSourcef(src, AL_PITCH, speed(v, voices));
    alSourcef(src, AL_GAIN, gain(voices));
    alSourcei(src, AL_SOURCE_RESAMPLER_SOFT, linear);
    alSourcePlay(src);
  }
  return alGetError() == AL_NO_ERROR;
}

void al_close(AlMix& m) {
  if (!m.dev) return;
  if (!m.sources.empty()) alDeleteSources(ALsizei(m.sources.size()), m.sources.data());
  if (!m.buffers.empty()) alDeleteBuffers(ALsizei(m.buffers.size()), m.buffers.data());
  alcMakeContextCurrent(nullptr);
  if (m.ctx) alcDestroyContext(m.ctx);
  alcCloseDevice(m.dev);
  m = AlMix{};
}

void BM_KrvAudio(benchmark::State& state) {
  const int voices = int(state.range(0)), blocks = blocks_for(voices);
  FMOD_SYSTEM* sys = krv_open(voices, "nosound-nrt");
  if (!sys) {
    state.SkipWithError("init failed");
    return;
  }
  for (auto _ : state)
    for (int b = 0; b < blocks; ++b) FMOD_System_Update(sys);
  int playing = 0;
  FMOD_System_GetChannelsPlaying(sys, &playing);
  if (playing != voices) state.SkipWithError("voices stopped while looping");
  state.counters["realtime_factor"] = benchmark::Counter(double(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
  FMOD_System_Release(sys);
}

void BM_OpenALSoft(benchmark::State& state) {
  const int voices = int(state.range(0)), blocks = blocks_for(voices);
  AlMix m;
  if (!al_open(m, voices)) {
    state.SkipWithError("OpenAL setup failed");
    al_close(m);
    return;
  }
  std::vector<int16_t> out(size_t(kBlock) * 2);
  for (auto _ : state)
    for (int b = 0; b < blocks; ++b) alcRenderSamplesSOFT(m.dev, out.data(), kBlock);
  ALint state_of_last = 0;
  alGetSourcei(m.sources.back(), AL_SOURCE_STATE, &state_of_last);
  if (state_of_last != AL_PLAYING) state.SkipWithError("sources stopped while looping");
  state.counters["realtime_factor"] = benchmark::Counter(double(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
  al_close(m);
}

BENCHMARK(BM_KrvAudio)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenALSoft)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the median CPU time of each benchmark and argument.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string key = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") median[key] = r.GetAdjustedCPUTime();
      else if (r.run_type == Run::RT_Iteration && !r.error_occurred) last[key] = r.GetAdjustedCPUTime();
    }
  }
  double cpu(const std::string& key) const {
    auto it = median.find(key);
    if (it != median.end()) return it->second;
    auto jt = last.find(key);
    return jt != last.end() ? jt->second : 0.0;
  }
  std::map<std::string, double> median, last;
};

// The first half second of both mixes, sample by sample: our output is
// written by the WAV writer and read back. OpenAL Soft's output limiter
// looks ahead, which delays its mix by a fixed number of frames: the check
// finds that delay first, and leaves out the peer's first block (its start
// ramp). False when the mixes differ beyond the tolerance.
bool check_against_peer(int voices) {
  const std::string wav = g_dir + "/check.wav";
  FMOD_SYSTEM* sys = krv_open(voices, "wav-nrt", wav);
  AlMix m;
  if (!sys || !al_open(m, voices)) {
    std::printf("check, %d voices: could not set up both mixers\n", voices);
    if (sys) FMOD_System_Release(sys);
    al_close(m);
    return false;
  }
  std::vector<int16_t> peer(size_t(kCheckBlocks) * kBlock * 2);
  for (int b = 0; b < kCheckBlocks; ++b) {
    FMOD_System_Update(sys);
    alcRenderSamplesSOFT(m.dev, peer.data() + size_t(b) * kBlock * 2, kBlock);
  }
  FMOD_System_Release(sys);
  al_close(m);
  SF_INFO si{};
  std::vector<int16_t> ours(peer.size());
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &si);
  sf_count_t got = f ? sf_readf_short(f, ours.data(), kCheckBlocks * kBlock) : 0;
  if (f) sf_close(f);
  std::remove(wav.c_str());
  if (got != kCheckBlocks * kBlock || si.channels != 2) {
    std::printf("check, %d voices: our mix was not written\n", voices);
    return false;
  }
  auto distance = [&](size_t lag, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += std::pow(double(ours[i - 2 * lag]) - peer[i], 2);
    return sum;
  };
  size_t lag = 0;
  for (size_t l = 1; l <= 256; ++l)
    if (distance(l, 4 * kBlock, 8 * kBlock) < distance(lag, 4 * kBlock, 8 * kBlock)) lag = l;
  double diff2 = 0, peer2 = 0;
  int worst = 0;
  for (size_t i = size_t(kBlock) * 2; i < peer.size(); ++i) {
    const int d = ours[i - 2 * lag] - peer[i];
    diff2 += double(d) * d;
    peer2 += double(peer[i]) * peer[i];
    worst = std::max(worst, std::abs(d));
  }
  const double rel = peer2 > 0 ? std::sqrt(diff2 / peer2) : 1.0;
  const bool ok = peer2 > 0 && rel <= 0.005 && worst <= 8;  // OpenAL Soft dithers its 16-bit output
  std::printf("check, %d voices: our mix against OpenAL Soft's (%zu frames later) over %d frames: RMS difference "
              "%.3f%% of the signal, largest %d LSB (tolerance 0.5%%, 8 LSB): %s\n",
              voices, lag, (kCheckBlocks - 1) * kBlock, 100 * rel, worst, ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in random order by default, so one run gives medians; the
  // caller's own flags come later and win.
  std::vector<char*> args = {argv[0]};
  char reps[] = "--benchmark_repetitions=5", mix[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps);
  args.push_back(mix);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  char tmpl[] = "/tmp/krv-mixer-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (int voices : {64, 256, 1024}) {
    std::string a = "/";
    a += std::to_string(voices);  // appended in place: gcc 12 misreads literal + string at -O3
    double krv = reporter.cpu("BM_KrvAudio" + a), al = reporter.cpu("BM_OpenALSoft" + a);
    if (krv > 0 && al > 0) {
      double audio_ms = double(blocks_for(voices)) * kBlock * 1000.0 / kRate;
      std::printf("%d voices, %.0f s at 48 kHz: krvaudio %.1f ms CPU (%.0fx real time), OpenAL Soft %.1f ms CPU "
                  "(%.0fx real time); CPU-time ratio krvaudio / OpenAL Soft (median): %.3f%s\n",
                  voices, audio_ms / 1000, krv, audio_ms / krv, al, audio_ms / al, krv / al,
                  voices == 64 ? " (scaling only)" : " (target <= 0.25)");
    }
  }
  if (g_pcm_bytes)
    std::printf("sample memory: %zu bytes allocated for %zu bytes of decoded PCM (ratio %.3f)\n", g_sample_bytes,
                g_pcm_bytes, double(g_sample_bytes) / double(g_pcm_bytes));
  const bool ok256 = check_against_peer(256), ok1024 = check_against_peer(1024), ok = ok256 && ok1024;
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
