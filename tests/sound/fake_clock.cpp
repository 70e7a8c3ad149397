// fake_clock.cpp: the tests' clock_gettime. While a test drives the clock,
// CLOCK_MONOTONIC reads the time it set, so fades step by exact amounts;
// every other clock, and the monotonic one otherwise, is the system's.
#include "sound_fixture.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace krvtest {
namespace {
bool g_driven = false;
int64_t g_ms = 0;
}  // namespace

void FakeClock::drive(int64_t start_ms) { g_driven = true; g_ms = start_ms; }
void FakeClock::release() { g_driven = false; }
void FakeClock::advance(int64_t ms) { g_ms += ms; }
int64_t FakeClock::now() { return g_ms; }

}  // namespace krvtest

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
    if (id == CLOCK_MONOTONIC && krvtest::g_driven) {
        ts->tv_sec = krvtest::g_ms / 1000;
        ts->tv_nsec = long(krvtest::g_ms % 1000) * 1000000L;
        return 0;
    }
    return int(syscall(SYS_clock_gettime, id, ts));
}
