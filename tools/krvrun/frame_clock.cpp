// frame_clock.cpp: the runner's clock for non-real-time audio. When the mixer
// writes a WAV frame by frame, a frame lasts the audio it mixes (one buffer),
// not the microseconds the runner takes for it; so while such an output is
// chosen, CLOCK_MONOTONIC as the modules read it (fades step on it) advances
// by that much per frame, and the file is the same on every run.
#include "interpreter.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace krvrun {
namespace {
bool g_on = false;
int64_t g_ns = 0;

int64_t system_monotonic_ns() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

bool non_real_time_audio() {
    const char* out = std::getenv("KRV_AUDIO_OUTPUT");
    size_t n = out ? std::strlen(out) : 0;
    return n > 4 && std::strcmp(out + n - 4, "-nrt") == 0;
}

void frame_clock_advance(int32_t buffer_frames, int32_t rate) {
    if (!g_on) {
        g_on = true;
        g_ns = system_monotonic_ns();
    }
    if (buffer_frames > 0 && rate > 0) g_ns += int64_t(buffer_frames) * 1000000000 / rate;
}

}  // namespace krvrun

// The modules bind to this definition (the runner exports it); every other
// clock, and the monotonic one until the first non-real-time frame, is the system's.
extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
    if (id == CLOCK_MONOTONIC && krvrun::g_on) {
        ts->tv_sec = krvrun::g_ns / 1000000000;
        ts->tv_nsec = long(krvrun::g_ns % 1000000000);
        return 0;
    }
    return int(syscall(SYS_clock_gettime, id, ts));
}
