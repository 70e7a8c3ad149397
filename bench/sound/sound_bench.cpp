// sound_bench.cpp: the sound module's own per-frame and loading costs.
// - The frame hook with all 256 sound channels and 24 song channels playing
//   (looping short sounds, tracker modules), on the engine's non-real-time
//   "no sound" output: this binary stands in for FMOD_System_Update (the
//   module binds to it) and times the engine's own update inside the hook,
//   so the counters give the hook's cost beyond that update.
// - Loading 128 short sounds into the 128 slots, in a fresh host each time.
// Each checks its result once the timing is over: the channels and songs
// still playing, every slot loaded.
#include "krv/audio_engine.h"

#include <krv/host.hpp>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double g_update_s = 0;  // time spent in the engine's update since the last reset

std::string media(const std::string& name) { return std::string(KRV_SOUND_BENCH_MEDIA) + "/" + name; }

// A started host with stdmain and the sound module, on no output device.
std::unique_ptr<krv::Host> sound_host(std::string& error) {
    setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
    auto host = std::make_unique<krv::Host>();
    if (!host->load("stdmain", &error) || !host->load("sound", &error)) return nullptr;
    host->start();
    return host;
}

KrvHook frame_hook_of(krv::Host& host) {
    for (const krv::Registration* r : host.registrations_of("sound"))
        if (r->kind == krv::Registration::Kind::Hook && r->value == KRV_HOOK_FRAME) return r->hook;
    return nullptr;
}

void BM_FrameHook256Channels24Songs(benchmark::State& state) {
    std::string error;
    auto host = sound_host(error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    *host->global_int("audio_setup.sound_channels") = 256;
    *host->global_int("audio_setup.song_channels") = 24;
    host->call("reset_sound");
    int32_t sounds[8];
    for (int k = 0; k < 8; ++k) sounds[k] = host->call("load_sound", media("short" + std::to_string(k) + ".wav").c_str(), 1, 0).i;
    int32_t channels = 0, songs = 0;
    for (int k = 0; k < 256; ++k) channels += host->call("sound_play", sounds[k % 8], 200, 256 + k % 64).i >= 0;
    for (int k = 0; k < 24; ++k) songs += host->call("song_play", host->call("load_song", media("silent.s3m").c_str()).i, 1, 0).i >= 0;  // for ever
    KrvHook hook = frame_hook_of(*host);
    if (!hook || channels != 256 || songs != 24) {
        state.SkipWithError("could not start 256 channels and 24 songs");
        return;
    }
    // The first frame of the host counts too (a game pays it), untimed by the
    // framework but in both sums.
    g_update_s = 0;
    auto first = Clock::now();
    hook();
    double hook_s = seconds(first, Clock::now());
    for (auto _ : state) {
        auto a = Clock::now();
        hook();
        hook_s += seconds(a, Clock::now());
    }
    double frames = double(state.iterations()) + 1;
    state.counters["hook_us"] = (hook_s - g_update_s) / frames * 1e6;
    state.counters["update_us"] = g_update_s / frames * 1e6;
    // The module's counts and the engine's voices in use agree that nothing
    // ended or was freed on the way.
    int32_t playing = host->call("audiolib_get_soundsplaying").i, songs_playing = host->call("audiolib_get_songsplaying").i;
    int32_t voices = host->call("audiolib_get_channelsplaying").i;
    if (playing != 256 || songs_playing != 24 || voices != 256 + 24) {
        std::string what = "after the frames: ";
        what.append(std::to_string(playing)).append(" sounds, ").append(std::to_string(songs_playing));
        what.append(" songs, ").append(std::to_string(voices)).append(" engine voices playing");
        state.SkipWithError(what.c_str());
    }
    host->shutdown();
}
BENCHMARK(BM_FrameHook256Channels24Songs)->Unit(benchmark::kMicrosecond);

void BM_Load128ShortSounds(benchmark::State& state) {
    double load_s = 0;
    int32_t loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto host = sound_host(error);
        if (!host) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string names[128];
        for (int k = 0; k < 128; ++k) names[k] = media("short" + std::to_string(k) + ".wav");
        state.ResumeTiming();
        auto a = Clock::now();
        int32_t ok = 0;
        for (int k = 0; k < 128; ++k) ok += host->call("load_sound", names[k].c_str()).i >= 0;
        load_s += seconds(a, Clock::now());
        state.PauseTiming();
        loaded = std::min(ok, host->call("audiolib_get_soundsloaded").i);
        host->shutdown();
        host.reset();
        state.ResumeTiming();
        if (loaded != 128) break;
    }
    if (loaded != 128) state.SkipWithError(("only " + std::to_string(loaded) + " sounds loaded").c_str());
    state.counters["load_ms"] = load_s / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_Load128ShortSounds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The engine's update, timed: the sound module calls this one.
extern "C" FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system) {
    using Update = FMOD_RESULT (*)(FMOD_SYSTEM*);
    static Update real = [] {
        void* engine = dlopen(KRV_AUDIO_LIBRARY, RTLD_NOW);
        return engine ? reinterpret_cast<Update>(dlsym(engine, "FMOD_System_Update")) : nullptr;
    }();
    if (!real) return FMOD_ERR_UNINITIALIZED;
    auto a = Clock::now();
    FMOD_RESULT r = real(system);
    g_update_s += seconds(a, Clock::now());
    return r;
}

BENCHMARK_MAIN();
