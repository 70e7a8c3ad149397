// runtest_module.cpp: KRV_mod_runtest, a small module that the runner's
// tests load instead of the real ones. Its functions echo and classify their
// typed arguments, write through pointers and report runtime errors on
// demand, so the runner's calls can be checked without another module.
#include <krv/krv.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <time.h>

namespace {

RuntimeServices* rs = nullptr;
int32_t* frames_seen = nullptr;    // counted by the frame hook
int32_t* screens_seen = nullptr;   // counted by the screen-change hook
int32_t* level = nullptr;          // rt_level: 99 makes the frame hook report an error

int32_t echo_i() { return rs->return_int(rs->pop_int()); }
int32_t echo_f() { return rs->return_float(rs->pop_float()); }
int32_t echo_d() { return rs->return_double(rs->pop_double()); }

int32_t echo_s() {
    const char* text = rs->pop_string();
    char* out = rs->result_string_buffer();
    std::strncpy(out, text ? text : "", 255);  // the buffer holds 255 characters and the terminator
    out[255] = '\0';
    rs->mark_string_result();
    return rs->return_string(out);
}

// Which overload of rt_kind ran: each pops its own code and answers its number.
int32_t kind_i() { rs->pop_int(); return rs->return_int(1); }
int32_t kind_f() { rs->pop_float(); return rs->return_int(2); }
int32_t kind_d() { rs->pop_double(); return rs->return_int(3); }
int32_t kind_s() { rs->pop_string(); return rs->return_int(4); }
int32_t kind_sbp() { rs->pop_sbyte_pointer(); return rs->return_int(11); }
int32_t kind_bp() { rs->pop_byte_pointer(); return rs->return_int(12); }
int32_t kind_swp() { rs->pop_sword_pointer(); return rs->return_int(13); }
int32_t kind_wp() { rs->pop_word_pointer(); return rs->return_int(14); }
int32_t kind_ip() { rs->pop_pointer(); return rs->return_int(15); }
int32_t kind_dwp() { rs->pop_dword_pointer(); return rs->return_int(16); }
int32_t kind_fp() { rs->pop_float_pointer(); return rs->return_int(17); }
int32_t kind_dp() { rs->pop_double_pointer(); return rs->return_int(18); }
int32_t kind_vp() { rs->pop_pointer(); return rs->return_int(19); }

// rt_store(&var, value): writes through each typed pointer.
int32_t store_sb() { int32_t v = rs->pop_int(); *rs->pop_sbyte_pointer() = int8_t(v); return rs->return_int(1); }
int32_t store_b() { int32_t v = rs->pop_int(); *rs->pop_byte_pointer() = uint8_t(v); return rs->return_int(1); }
int32_t store_sw() { int32_t v = rs->pop_int(); *rs->pop_sword_pointer() = int16_t(v); return rs->return_int(1); }
int32_t store_w() { int32_t v = rs->pop_int(); *rs->pop_word_pointer() = uint16_t(v); return rs->return_int(1); }
int32_t store_i() { int32_t v = rs->pop_int(); *static_cast<int32_t*>(rs->pop_pointer()) = v; return rs->return_int(1); }
int32_t store_dw() { int32_t v = rs->pop_int(); *rs->pop_dword_pointer() = uint32_t(v); return rs->return_int(1); }
int32_t store_f() { float v = rs->pop_float(); *rs->pop_float_pointer() = v; return rs->return_int(1); }
int32_t store_d() { double v = rs->pop_double(); *rs->pop_double_pointer() = v; return rs->return_int(1); }

// The raw value of an "S" argument, and what the host says of it.
int32_t raw() { return rs->return_int(rs->pop_int()); }
int32_t is_temp() { return rs->return_int(rs->string_is_temporary(rs->pop_int()) ? 1 : 0); }
int32_t capacity() {
    int32_t v = rs->pop_int();
    return rs->return_int(rs->string_has_capacity(v) ? rs->string_capacity(v) : -1);
}

// rt_sum: two or three ints through one handler that asks arg_count.
int32_t sum() {
    int32_t n = rs->arg_count(), total = 0;
    for (int32_t k = 0; k < n; ++k) total += rs->pop_int();
    return rs->return_int(total);
}

// rt_fail(code, value): reports runtime error `code` on argument 1.
int32_t fail() {
    int32_t value = rs->pop_int();
    int32_t code = rs->pop_int();
    rs->runtime_error(code, "RT_FAIL", 0, 1, value);
    return rs->return_int(INT32_MIN);
}
int32_t fail_text() {
    const char* text = rs->pop_string();
    int32_t code = rs->pop_int();
    rs->runtime_error(code, "RT_FAIL_TEXT", 1, 2, reinterpret_cast<intptr_t>(text));
    return rs->return_int(0);
}

// Breaks the call contract: pops nothing and hands back no result.
int32_t broken() { return 0; }

// A string function that has no text to give: its argument, 0 (as getenv
// answers) or -2147483648 (as an error answers), through return_int.
int32_t no_text() { return rs->return_int(rs->pop_int() ? INT32_MIN : 0); }

int32_t depth() { return rs->return_int(rs->graphics->screen->depth); }

// Holds the runner for N milliseconds, as a call that waits for something
// does, going on through signals; answers N.
int32_t busy() {
    int32_t ms = rs->pop_int();
    for (int32_t k = 0; k < ms; ++k) {
        timespec left{0, 1000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return rs->return_int(ms);
}

struct FunctionRow { const char* name; const char* ret; const char* signature; KrvHandler handler; };

constexpr FunctionRow kFunctions[] = {
    {"rt_echo_i", "I", "I", echo_i},
    {"rt_echo_f", "F", "F", echo_f},
    {"rt_echo_d", "D", "D", echo_d},
    {"rt_echo_s", "S", "S", echo_s},
    {"rt_kind", "I", "I", kind_i},
    {"rt_kind", "I", "F", kind_f},
    {"rt_kind", "I", "D", kind_d},
    {"rt_kind", "I", "S", kind_s},
    {"rt_kind", "I", "SBP", kind_sbp},
    {"rt_kind", "I", "BP", kind_bp},
    {"rt_kind", "I", "SWP", kind_swp},
    {"rt_kind", "I", "WP", kind_wp},
    {"rt_kind", "I", "IP", kind_ip},
    {"rt_kind", "I", "DWP", kind_dwp},
    {"rt_kind", "I", "FP", kind_fp},
    {"rt_kind", "I", "DP", kind_dp},
    {"rt_kind", "I", "VP", kind_vp},
    {"rt_store", "I", "SBP|I", store_sb},
    {"rt_store", "I", "BP|I", store_b},
    {"rt_store", "I", "SWP|I", store_sw},
    {"rt_store", "I", "WP|I", store_w},
    {"rt_store", "I", "IP|I", store_i},
    {"rt_store", "I", "DWP|I", store_dw},
    {"rt_store", "I", "FP|F", store_f},
    {"rt_store", "I", "DP|D", store_d},
    {"rt_raw", "I", "S", raw},
    {"rt_is_temp", "I", "S", is_temp},
    {"rt_capacity", "I", "S", capacity},
    {"rt_sum", "I", "I|I", sum},
    {"rt_sum", "I", "I|I|I", sum},
    {"rt_fail", "I", "I|I", fail},
    {"rt_fail_text", "I", "I|S", fail_text},
    {"rt_broken", "I", "", broken},
    {"rt_no_text", "S", "I", no_text},
    {"rt_depth", "I", "", depth},
    {"rt_busy", "I", "I", busy},
};

void start() {
    frames_seen = reinterpret_cast<int32_t*>(rs->globals_base + rs->variable_address(0, "rt_frames"));
    screens_seen = reinterpret_cast<int32_t*>(rs->globals_base + rs->variable_address(0, "rt_screens"));
    level = reinterpret_cast<int32_t*>(rs->globals_base + rs->variable_address(0, "rt_level"));
}
void frame() {
    ++*frames_seen;
    if (*level == 99) rs->runtime_error(99, "RT_FRAME", 0, 0, *frames_seen);
}
void screen_change() { ++*screens_seen; }

}  // namespace

KRV_MODULE_EXPORT int32_t KRV_mod_runtest_MainLibraryExports(ExportRegistry* r) {
    r->export_int_constant("rt_answer", 42);
    r->export_float_constant("rt_half", 0.5f);
    r->export_double_constant("rt_third", 1.0 / 3.0);
    r->export_global_int("rt_frames", 0);
    r->export_global_int("rt_screens", 0);
    r->export_global_int("rt_level", 7);
    r->export_global_int_array("rt_list", 4);
    r->begin_global_struct("rt_setup", 1);
    r->export_member_int("mode", 3);
    r->export_member_char_array("label", 8);
    r->end_struct();
    for (const FunctionRow& f : kFunctions) {
        int32_t args = f.signature[0] ? 1 : 0;
        for (const char* c = f.signature; *c; ++c) args += *c == '|';
        r->export_function(f.name, f.ret, f.signature, args, 0, f.handler);
    }
    r->export_hook(KRV_HOOK_START, start);
    r->export_hook(KRV_HOOK_FRAME, frame);
    r->export_hook(KRV_HOOK_SCREEN, screen_change);
    rs = r->get_runtime_services();
    return 1;
}
