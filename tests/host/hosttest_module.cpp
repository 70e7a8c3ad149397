// hosttest_module.cpp: a small module whose registrations and handlers
// exercise the host's contract: every pop and result operation, the faults
// a handler can commit, strings, variables, hooks and the error list.
#include <krv/krv.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Registers a table of handlers, a few globals and three hooks with a host, then keeps the
// services pointer that the handlers work through. A handler pops its arguments from last to first
// and hands a result back with a return operation; the bad_ handlers and some fourway modes break
// this on purpose. The start hook resets the counters and finds g_int, which the shutdown hook
// writes through, so start must run first. This state is file-wide, so successive hosts that use
// the loaded library share it.
RuntimeServices* rs = nullptr;
int starts = 0, frames = 0, shutdowns = 0;
int32_t ignored[128];
int32_t ignored_count = 0;
int32_t* g_int = nullptr;  // found in the start hook

int32_t echo_i() { return rs->return_int(rs->pop_int()); }
// The unsigned shift brings a zero into the top bit: -2 is 0xfffffffe and comes back as
// 0x7fffffff, where a signed shift would give -1.
int32_t echo_u() { return rs->return_int(int32_t(rs->pop_uint() >> 1)); }
int32_t echo_f() { return rs->return_float(rs->pop_float() * 2); }
int32_t echo_d() { return rs->return_double(rs->pop_double() * 2); }
int32_t echo_s() {
    const char* t = rs->pop_string();
    char* buf = rs->result_string_buffer();
    rs->mark_string_result();
    // A null from pop_string becomes the word null, so a test can tell it from an empty text,
    // which gives <>.
    std::snprintf(buf, 256, "<%s>", t ? t : "null");
    return rs->return_string(buf);
}
// Hands back the argument's raw 32-bit value without reading it as text, so it can serve both the
// S and the V row of the table.
int32_t raw_s() { return rs->return_int(rs->pop_int()); }
int32_t sum_i() {
    int32_t n = rs->arg_count(), total = 0;
    for (int32_t i = 0; i < n; ++i) total += rs->pop_int();
    // The last digit is the argument count, which shows the overload that ran: 1 and 2 give 32,
    // while 1, 2 and 3 give 63.
    return rs->return_int(total * 10 + n);
}
int32_t sum_f() { float b = rs->pop_float(); return rs->return_float(rs->pop_float() + b); }
int32_t sum_d() { double b = rs->pop_double(); return rs->return_double(rs->pop_double() + b); }
// "I|S|S": the second string comes off first.
int32_t order() {
    const char* second = rs->pop_string();
    const char* first = rs->pop_string();
    int32_t n = rs->pop_int();
    char* buf = rs->result_string_buffer();
    rs->mark_string_result();
    std::snprintf(buf, 256, "%d:%s:%s", n, first ? first : "", second ? second : "");
    return rs->return_string(buf);
}
int32_t ptrs() {
    // The VP argument is last in the signature and so pops first, but it is written last. If it
    // points to the same int as the IP argument, the -7 stored there (0xfffffff9) then gets its
    // low byte set to 9, giving 0xffffff09 on a little-endian machine.
    void* vp = rs->pop_pointer();
    *rs->pop_double_pointer() = 2.5;
    *rs->pop_float_pointer() = 1.5f;
    *rs->pop_dword_pointer() = 0xffffffffu;
    *static_cast<int32_t*>(rs->pop_pointer()) = -7;
    *rs->pop_word_pointer() = 65535;
    *rs->pop_sword_pointer() = -300;
    *rs->pop_byte_pointer() = 200;
    *rs->pop_sbyte_pointer() = -100;
    *static_cast<uint8_t*>(vp) = 9;
    return rs->return_int(1);
}
// Registered as I|I, so the single pop takes the second argument and leaves the first behind.
int32_t bad_missing() { return rs->return_int(rs->pop_int()); }
// Registered with one int, so the second pop goes past the arguments.
int32_t bad_twice() { rs->pop_int(); return rs->return_int(rs->pop_int()); }
int32_t bad_wrong() { return rs->return_int(int32_t(rs->pop_float())); }
int32_t bad_noresult() { return 0; }
int32_t bad_two() { rs->return_int(1); return rs->return_int(2); }
int32_t bad_type() { return rs->return_float(1.0f); }
// An S result through return_int: 0 none, 1 the buffer, 2 after an error, 3 a wild value.
int32_t str_int() {
    int32_t which = rs->pop_int();
    char* buf = rs->result_string_buffer();
    rs->mark_string_result();
    std::strcpy(buf, "from buffer");
    static const int32_t kValues[] = {0, 0, INT_MIN, 0x12345};
    // The mask keeps any int inside the four entries. Entry 1 is never reached by 1 itself, which
    // takes the buffer, but 5 masks to it and gives 0.
    return rs->return_int(which == 1 ? krv_raw_from_ptr(buf) : kValues[which & 3]);
}
int32_t string_facts() {
    int32_t raw = rs->pop_int();
    // Packs four answers into one number: with flags of 0 or 1, a capacity of 8 with only
    // has_capacity set gives 8100.
    return rs->return_int(rs->string_capacity(raw) * 1000 + rs->string_has_capacity(raw) * 100 +
                          rs->string_is_temporary(raw) * 10 + rs->string_is_invalid(raw));
}
int32_t invalid() { return rs->return_int(rs->string_is_invalid(rs->pop_int())); }
// Writes into a string variable, cut to its capacity.
int32_t write_s() {
    int32_t raw = rs->pop_int();
    // A text without a capacity is left untouched and reported as -1, so only string variables are
    // written.
    if (!rs->string_has_capacity(raw)) return rs->return_int(-1);
    char* t = krv_text_from_raw(raw);
    int32_t cap = rs->string_capacity(raw);
    // The capacity leaves out the terminator, hence the extra byte. A capacity of 8 keeps the
    // first eight characters, "written " with its trailing space.
    std::snprintf(t, size_t(cap) + 1, "%s", "written by the module");
    return rs->return_int(cap);
}
int32_t err() {
    int32_t code = rs->pop_int();
    rs->runtime_error(code, "ERR", 0, 1, code);
    return rs->return_int(INT_MIN);
}
int32_t err_text() {
    const char* t = rs->pop_string();
    rs->runtime_error(150, "ERR_TEXT", 1, 1, reinterpret_cast<intptr_t>(t));
    return rs->return_int(0);
}
int32_t fatal() { rs->fatal_error(2, "boom"); return rs->return_int(0); }
int32_t abort_() { rs->abort_program(-1); return rs->return_int(0); }
int32_t exit_() {
    // The signature is S|I, so the code comes off before the message. The message is in place
    // before exit_program is called.
    int32_t code = rs->pop_int();
    const char* msg = rs->pop_string();
    std::snprintf(rs->files->exit_message, KRV_EXIT_MESSAGE_SIZE, "%s", msg ? msg : "");
    rs->files->exit_program(code);
    return rs->return_int(1);
}
int32_t var_address() { return rs->return_int(rs->variable_address(0, rs->pop_string())); }
int32_t var_size() { return rs->return_int(rs->variable_size(rs->pop_pointer())); }
// Takes the address as a plain int, so a test can measure memory it knows only by a raw value,
// such as a process id.
int32_t var_size_raw() { return rs->return_int(rs->variable_size(krv_ptr_from_raw(rs->pop_int()))); }
int32_t current() { return rs->return_int(rs->process->current_process()); }
// Holds the last value given to pause, or -1 if it has not been called since the start hook ran.
int paused = -1;
void pause(uint8_t p) { paused = p; }
AudioControl audio{pause, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
int32_t lend_audio() {
    // A nonzero argument lends the host the module's audio table, and zero takes it back. Only the
    // pause entry is filled, so the other entries must not be called.
    rs->audio_control = rs->pop_int() ? &audio : nullptr;
    return rs->return_int(paused);
}
// Four ints; the last, popped first, chooses what the handler does with the
// other three, so one prepared call of four ints can commit every fault.
int32_t fourway() {
    int32_t mode = rs->pop_int(), total = 0;
    switch (mode) {
    // With 100, 200 and 300 this pops 300 and 200, giving 500 and leaving the first argument.
    case 1: total = rs->pop_int() + rs->pop_int(); break;        // one left over
    case 2: total = rs->pop_int() + int32_t(rs->pop_float()); break;
    case 3:                                                       // two past the arguments
        // The three real arguments count once and the two pops beyond them a thousandfold. If
        // those read zero the total stays 600, while a stray 7 would add at least 7000.
        for (int i = 0; i < 5; ++i) total += rs->pop_int() * (i < 3 ? 1 : 1000);
        break;
    default: total = rs->pop_int() + rs->pop_int() + rs->pop_int(); break;
    }
    // Modes 4 to 6 took the default branch above, so all arguments are popped and the result is
    // the only fault.
    if (mode == 4) return 1;                                      // no result
    if (mode == 5) rs->return_int(total);                         // a second result follows
    if (mode == 6) return rs->return_float(float(total));
    return rs->return_int(total);
}
// One start, three frames and no shutdown give 10030. The fields stay apart while frames is below
// 1000 and shutdowns below 10.
int32_t counts() { return rs->return_int(starts * 10000 + frames * 10 + shutdowns); }

void on_start() {
    // The library stays loaded between hosts, so the counters restart here.
    starts = 1;
    frames = shutdowns = 0;
    paused = -1;
    // variable_address yields an offset, so globals_base is added. The lookup is repeated at every
    // start because the pointer belongs to one host's globals.
    g_int = reinterpret_cast<int32_t*>(rs->globals_base + rs->variable_address(0, "g_int"));
    *g_int += 1;  // the initial value 5 becomes 6
    ignored[0] = 77;
    ignored_count = 1;
    // The services receive the addresses of the module's own array and count, which are file-wide
    // and so outlive this hook. Code 77 is the single entry.
    rs->ignored_errors = ignored;
    rs->ignored_error_count = &ignored_count;
}
void on_frame() { ++frames; }
void on_shutdown() {
    ++shutdowns;
    *g_int += 100;  // visible after shutdown, since the globals outlive it
    std::fprintf(stderr, "hosttest shutdown (exiting %d)\n", *rs->files->exiting);
}

// One row of the registration table. In sig a bar separates the parameter codes, and an empty
// string means no parameters.
struct Fn { const char* name; const char* ret; const char* sig; int32_t flag; KrvHandler h; };
// Rows are registered in this order, and a repeated name adds an overload. Handlers may serve
// several rows: sum_i works for two or three ints because it asks for the argument count.
const Fn kFunctions[] = {
    {"echo_i", "I", "I", 0, echo_i},          {"echo_u", "I", "I", 0, echo_u},
    {"echo_f", "F", "F", 0, echo_f},          {"echo_d", "D", "D", 0, echo_d},
    {"echo_s", "S", "S", 0, echo_s},          {"raw_s", "I", "S", 0, raw_s},
    {"raw_v", "I", "V", 0, raw_s},            {"sum", "I", "I|I", 0, sum_i},
    {"sum", "F", "F|F", 0, sum_f},            {"sum", "D", "D|D", 0, sum_d},
    {"sum", "I", "I|I|I", 1, sum_i},          {"order", "S", "I|S|S", 0, order},
    {"ptrs", "I", "SBP|BP|SWP|WP|IP|DWP|FP|DP|VP", 0, ptrs},
    {"bad_missing", "I", "I|I", 0, bad_missing}, {"bad_twice", "I", "I", 0, bad_twice},
    {"bad_wrong", "I", "I", 0, bad_wrong},    {"bad_noresult", "I", "", 0, bad_noresult},
    {"bad_two", "I", "", 0, bad_two},         {"bad_type", "I", "", 0, bad_type},
    {"str_int", "S", "I", 0, str_int},        {"string_facts", "I", "S", 0, string_facts},
    {"int_text", "S", "I", 0, echo_s},       // an "I" parameter read with pop_string
    {"invalid", "I", "I", 0, invalid},        {"write_s", "I", "S", 0, write_s},
    {"err", "I", "I", 0, err},                {"err_text", "I", "S", 0, err_text},
    {"fatal", "I", "", 0, fatal},             {"abort", "I", "", 0, abort_},
    {"exit", "I", "S|I", 0, exit_},           {"var_address", "I", "S", 0, var_address},
    {"var_size", "I", "VP", 0, var_size},     {"var_size_raw", "I", "I", 0, var_size_raw},
    {"current", "I", "", 0, current},         {"counts", "I", "", 0, counts},
    {"lend_audio", "I", "I", 0, lend_audio},
    // The shorter overload comes first, so the longer one's codes follow its ints.
    {"fourway", "I", "I|I", 0, sum_i},        {"fourway", "I", "I|I|I|I", 0, fourway},
};

}  // namespace

KRV_MODULE_EXPORT int32_t KRV_mod_hosttest_MainLibraryExports(ExportRegistry* r) {
    r->export_int_constant("answer", 42);
    r->export_int_constant("padded   ", 7);
    r->export_float_constant("half", 0.5f);
    r->export_double_constant("third", 1.0 / 3.0);
    // The order of the global registrations fixes their offsets, which layout_test.cpp expects as
    // numbers. Adding or moving one here shifts those behind it.
    r->export_global_int("g_int", 5);
    r->export_global_int_array("g_arr", 3);
    r->export_global_string_array("g_strs");
    r->begin_global_struct("info", 1);
    r->export_member_int("a", 1);
    r->export_member_char_array("name", 10);
    r->export_member_string_array("list");
    r->export_member_int("b", 2);
    r->end_struct();
    for (const Fn& f : kFunctions) {
        // Parameters number one more than the bars, except in an empty signature: I|S|S gives 3
        // and an empty one gives 0.
        int32_t count = f.sig[0] ? 1 : 0;
        for (const char* p = f.sig; *p; ++p) count += *p == '|';
        r->export_function(f.name, f.ret, f.sig, count, f.flag, f.h);
    }
    r->export_hook(KRV_HOOK_START, on_start);
    r->export_hook(KRV_HOOK_FRAME, on_frame);
    r->export_hook(KRV_HOOK_SHUTDOWN, on_shutdown);
    // Registration goes through r alone, but the handlers and hooks all rely on rs, so none may
    // run before this line.
    rs = r->get_runtime_services();
    return 1;
}
