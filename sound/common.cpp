// common.cpp: the helpers every family of the sound module shares: the one
// module-wide object, text results, error reports, the pan conversion and
// the wall clock that fades are stepped on.
#include <cstring>
#include <ctime>

#include "sound.hpp"

namespace krv_sound {

Module M;

int32_t ret_text(const char* text) {
    char* out = M.rt->result_string_buffer();
    M.rt->mark_string_result();
    size_t n = text ? strnlen(text, 255) : 0;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return ret(krv_raw_from_ptr(out));
}

int32_t ret_name(FMOD_RESULT (*query)(FMOD_SOUND*, char*, int), FMOD_SOUND* sound, const char* fallback) {
    char* out = M.rt->result_string_buffer();
    M.rt->mark_string_result();
    if (!sound || query(sound, out, 256) != FMOD_OK) {
        size_t n = strnlen(fallback, 255);
        std::memcpy(out, fallback, n);
        out[n] = '\0';
    }
    return ret(krv_raw_from_ptr(out));
}

void report_text(int32_t code, const char* name, int32_t first, const char* text) {
    M.rt->runtime_error(code, name, 1, first, reinterpret_cast<intptr_t>(text));
}

void report_plain(int32_t code, const char* name) { M.rt->runtime_error(code, name, 0, 0, 0); }

float pan_of(int32_t p) {
    if (p <= 0) return -1.0f;
    if (p < 256) return -float(256 - p) / 256.0f;
    if (p == 256) return 0.0f;
    return float(p) / 256.0f - 1.0f;
}

// Fades only use differences between readings, so a monotonic clock serves
// and a change of the system time cannot stall or rush them. Tests replace
// clock_gettime to drive fades frame by frame.
Timestamp wall_clock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {int64_t(ts.tv_sec), uint16_t(ts.tv_nsec / 1000000)};
}

}  // namespace krv_sound
