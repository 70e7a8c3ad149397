// calls.cpp: the run-time services a handler reaches during a call: pops
// that check each argument is taken once with the pop of its code, result
// operations that count the results, string facts, errors and settings.
#include "host_impl.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krv {

namespace {
// The masks before the arguments of a call that is not running.
constexpr uint16_t kRefused[1] = {code_bit(Code::Bad)};
}  // namespace

ActiveCall g_active{nullptr, kRefused + 1};

namespace {

constexpr const char* kCodeNames[] = {"I", "F", "D", "S", "V", "SBP", "BP", "SWP",
                                      "WP", "IP", "DWP", "FP", "DP", "VP", "?"};

// The faults of a pop, out of line so that the pops themselves stay small.
// A faulty pop reads a zero, a null text or a null pointer; one past the
// arguments leaves the stack where it was, on the refused code before them.
template <class T>
[[gnu::cold, gnu::noinline]] T pop_fault(const char* op, intptr_t index) {
    ActiveCall& a = g_active;
    CallState* c = a.state;
    if (index < 0) {
        a.next = -1;
        if (c) c->fault(std::string(op) + " past the arguments (an argument popped twice or one too many)");
        else std::fprintf(stderr, "krvhost: %s outside a call\n", op);
    } else {
        c->fault(std::string(op) + " on argument " + std::to_string(index + 1) + " of type " +
                 code_name(Code(std::countr_zero(a.masks[index]))));
    }
    return T{};
}

// Whether the next argument may be taken by a pop that accepts the codes of
// Allowed (a bit per Code); either way the argument counts as popped. The
// code before the first argument is Code::Bad, in no Allowed, so one test
// catches a wrong pop and a pop past the arguments alike.
template <uint16_t Allowed>
[[gnu::always_inline]] inline bool take(intptr_t& index) {
    ActiveCall& a = g_active;
    index = a.next;
    a.next = index - 1;
    return a.masks[index] & Allowed;
}

template <class... C>
constexpr uint16_t bits(C... codes) { return uint16_t((code_bit(codes) | ...)); }

int32_t pop_int() {
    intptr_t k;
    if (!take<bits(Code::I, Code::S, Code::V)>(k)) [[unlikely]] return pop_fault<int32_t>("pop_int", k);
    return g_active.values[k].i;
}
uint32_t pop_uint() {
    intptr_t k;
    if (!take<bits(Code::I)>(k)) [[unlikely]] return pop_fault<uint32_t>("pop_uint", k);
    return uint32_t(g_active.values[k].i);
}
float pop_float() {
    intptr_t k;
    if (!take<bits(Code::F)>(k)) [[unlikely]] return pop_fault<float>("pop_float", k);
    return g_active.values[k].f;
}
double pop_double() {
    intptr_t k;
    if (!take<bits(Code::D)>(k)) [[unlikely]] return pop_fault<double>("pop_double", k);
    return g_active.values[k].d;
}
// Some functions are registered with an "I" parameter that carries a text
// (the language passes a string there as its address): for such a slot the
// text is the host string at that address, the one-character text of a code
// of 255 or less, or null for any other value.
[[gnu::cold, gnu::noinline]] const char* text_of_int(int32_t raw) {
    uint32_t u = uint32_t(raw);
    if (u <= KRV_RAW_CHAR_MAX) return g_impl->one_char + 2 * u;
    return g_impl->strings.count(uintptr_t(u)) ? krv_text_from_raw(raw) : nullptr;
}
const char* pop_string() {
    intptr_t k;
    if (!take<bits(Code::S, Code::I)>(k)) [[unlikely]] return pop_fault<const char*>("pop_string", k);
    const ActiveCall& a = g_active;
    // Only a converted call has S arguments, so its state holds their texts.
    return a.masks[k] & code_bit(Code::I) ? text_of_int(a.values[k].i) : a.state->texts[size_t(k)];
}
template <class T, Code C>
T* pop_typed(const char* op) {
    intptr_t k;
    if (!take<bits(C)>(k)) [[unlikely]] return pop_fault<T*>(op, k);
    return static_cast<T*>(const_cast<void*>(g_active.values[k].ptr));
}
int8_t* pop_sbyte_pointer() { return pop_typed<int8_t, Code::SBP>("pop_sbyte_pointer"); }
uint8_t* pop_byte_pointer() { return pop_typed<uint8_t, Code::BP>("pop_byte_pointer"); }
int16_t* pop_sword_pointer() { return pop_typed<int16_t, Code::SWP>("pop_sword_pointer"); }
uint16_t* pop_word_pointer() { return pop_typed<uint16_t, Code::WP>("pop_word_pointer"); }
void* pop_pointer() {
    intptr_t k;
    if (!take<bits(Code::IP, Code::VP)>(k)) [[unlikely]] return pop_fault<void*>("pop_pointer", k);
    return const_cast<void*>(g_active.values[k].ptr);
}
uint32_t* pop_dword_pointer() { return pop_typed<uint32_t, Code::DWP>("pop_dword_pointer"); }
float* pop_float_pointer() { return pop_typed<float, Code::FP>("pop_float_pointer"); }
double* pop_double_pointer() { return pop_typed<double, Code::DP>("pop_double_pointer"); }
int32_t arg_count() { return g_active.count; }

// A second result of a call is a fault; outside a call results are dropped
// (the idle counter is set back so that it never runs over).
[[gnu::cold, gnu::noinline]] int32_t extra_result() {
    ActiveCall& a = g_active;
    if (a.state) a.state->fault(std::to_string(a.results) + " results handed back");
    else a.results = 0;
    return 1;
}

// A result operation counts the result and keeps its value. Outside a call
// the value lands in the idle record, which the next call starts afresh.
int32_t return_int(int32_t v) {
    ActiveCall& a = g_active;
    a.op = ResultOp::Int;
    a.ri = v;
    if (++a.results > 1) [[unlikely]] return extra_result();
    return 1;
}
int32_t return_float(float v) {
    ActiveCall& a = g_active;
    a.op = ResultOp::Float;
    a.rf = v;
    if (++a.results > 1) [[unlikely]] return extra_result();
    return 1;
}
int32_t return_double(double v) {
    ActiveCall& a = g_active;
    a.op = ResultOp::Double;
    a.rd = v;
    if (++a.results > 1) [[unlikely]] return extra_result();
    return 1;
}
int32_t return_string(const char* text) {
    ActiveCall& a = g_active;
    CallState* c = a.state;
    if (!c) return 1;
    a.op = ResultOp::String;
    c->dirty = true;
    c->rs_null = text == nullptr;
    c->rs = text ? text : "";  // copied now: the text may be a temporary of this call
    a.ri = text && g_impl->arena.contains(text) ? krv_raw_from_ptr(text) : 0;
    if (++a.results > 1) [[unlikely]] return extra_result();
    return 1;
}

const StringInfo* string_info(int32_t raw) {
    auto it = g_impl->strings.find(uintptr_t(uint32_t(raw)));
    return it == g_impl->strings.end() ? nullptr : &it->second;
}
int32_t string_has_capacity(int32_t raw) { auto s = string_info(raw); return s && s->has_capacity; }
int32_t string_capacity(int32_t raw) { auto s = string_info(raw); return s ? s->capacity : 0; }
int32_t string_is_invalid(int32_t raw) { return uint32_t(raw) > KRV_RAW_CHAR_MAX && !string_info(raw); }
int32_t string_is_temporary(int32_t raw) { auto s = string_info(raw); return s && s->temporary; }
char* result_string_buffer() { return g_impl->result_buffer; }
void mark_string_result() {}

// Where process_vm_readv is not permitted (a sandbox), a pipe does the same
// job: write() refuses unreadable memory with EFAULT instead of faulting.
ssize_t pipe_copy(const char* from, char* to, size_t n) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    ssize_t w = write(fds[1], from, n);
    ssize_t r = w > 0 ? read(fds[0], to, size_t(w)) : -1;
    close(fds[0]);
    close(fds[1]);
    return r;
}

// Reads a text the module named by address without trusting the address:
// arena texts are bounded by the arena, others are copied with
// process_vm_readv, which fails cleanly on unmapped memory.
std::string safe_text(intptr_t address) {
    if (!address) return {};
    const char* p = reinterpret_cast<const char*>(address);
    if (g_impl->arena.contains(p)) return std::string(p, strnlen(p, g_impl->arena.end() - uintptr_t(p)));
    std::string out;
    char chunk[64];
    while (out.size() < 4096) {
        iovec local{chunk, sizeof chunk}, remote{const_cast<char*>(p + out.size()), sizeof chunk};
        ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (n < 0 && errno != EFAULT) n = pipe_copy(p + out.size(), chunk, sizeof chunk);
        if (n <= 0) break;
        size_t len = strnlen(chunk, size_t(n));
        out.append(chunk, len);
        if (len < size_t(n)) break;
    }
    return out;
}

void runtime_error(int32_t code, const char* name, int32_t is_text, int32_t first, intptr_t second) {
    ErrorReport e;
    e.code = code;
    e.function = name ? safe_text(reinterpret_cast<intptr_t>(name)) : "";
    e.is_text = is_text;
    e.first = first;
    e.second = second;
    if (is_text) e.second_text = safe_text(second);
    g_impl->report_error(std::move(e));
}

[[noreturn]] void fatal_error(int32_t level, const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "fatal error: %s\n", message ? safe_text(intptr_t(message)).c_str() : "");
    std::exit(level);
}
[[noreturn]] void abort_program(int32_t code) {
    std::fflush(stdout);
    std::fprintf(stderr, "program aborted (%d)\n", code);
    std::exit(code & 0xff);
}

int32_t variable_address(int32_t, const char* name) { return name ? g_impl->variable_offset(name) : -1; }
int32_t variable_size(const void* address) { return g_impl->variable_size(address); }
int32_t byte_unit_forced() { return g_impl->byte_unit_forced ? 1 : 0; }
const char* working_path() { return g_impl->working_path.empty() ? nullptr : g_impl->working_path.c_str(); }

}  // namespace

Code parse_code(std::string_view code) {
    for (size_t i = 0; i + 1 < std::size(kCodeNames); ++i)
        if (code == kCodeNames[i]) return Code(i);
    return Code::Bad;
}

const char* code_name(Code c) { return kCodeNames[size_t(c)]; }

void parse_signature(std::string_view sig, std::vector<Code>& out) {
    if (sig.empty()) return;
    size_t start = 0;
    while (true) {
        size_t bar = sig.find('|', start);
        out.push_back(parse_code(sig.substr(start, bar - start)));  // npos - start: the rest
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
}

void HostState::init_calls() {
    rs.variable_size = krv::variable_size;
    rs.byte_unit_forced = krv::byte_unit_forced;
    rs.arg_count = krv::arg_count;
    rs.pop_int = krv::pop_int;
    rs.pop_uint = krv::pop_uint;
    rs.pop_float = krv::pop_float;
    rs.pop_double = krv::pop_double;
    rs.pop_string = krv::pop_string;
    rs.pop_sbyte_pointer = krv::pop_sbyte_pointer;
    rs.pop_byte_pointer = krv::pop_byte_pointer;
    rs.pop_sword_pointer = krv::pop_sword_pointer;
    rs.pop_word_pointer = krv::pop_word_pointer;
    rs.pop_pointer = krv::pop_pointer;
    rs.pop_dword_pointer = krv::pop_dword_pointer;
    rs.pop_float_pointer = krv::pop_float_pointer;
    rs.pop_double_pointer = krv::pop_double_pointer;
    rs.return_int = krv::return_int;
    rs.return_float = krv::return_float;
    rs.return_double = krv::return_double;
    rs.return_string = krv::return_string;
    rs.string_has_capacity = krv::string_has_capacity;
    rs.string_capacity = krv::string_capacity;
    rs.string_is_invalid = krv::string_is_invalid;
    rs.string_is_temporary = krv::string_is_temporary;
    rs.result_string_buffer = krv::result_string_buffer;
    rs.mark_string_result = krv::mark_string_result;
    rs.runtime_error = krv::runtime_error;
    rs.fatal_error = krv::fatal_error;
    rs.variable_address = krv::variable_address;
    rs.working_path = krv::working_path;
    rs.abort_program = krv::abort_program;

    top_call.grow(PreparedCall::kMaxArgs);

    // One serial per host ever made, so a prepared call outliving its host is refused.
    static uint64_t last_serial = 0;
    serial = ++last_serial;

    result_buffer = static_cast<char*>(arena.alloc(kResultBufferSize));
    strings[reinterpret_cast<uintptr_t>(result_buffer)] = {};
    one_char = static_cast<char*>(arena.alloc(512));
    for (int c = 0; c < 256; ++c) {
        one_char[2 * c] = char(c);
        if (c) strings[reinterpret_cast<uintptr_t>(one_char + 2 * c)] = {};
    }
}

const char* HostState::intern(const char* text) {
    if (!text) return nullptr;
    auto it = literals.find(std::string_view(text));
    if (it != literals.end()) return it->second;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(arena.alloc(n));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    literals.emplace(text, copy);
    strings[reinterpret_cast<uintptr_t>(copy)] = {};
    return copy;
}

char* HostState::temp_text(const std::string& text, CallState& c) {
    char* copy = static_cast<char*>(arena.alloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    strings[reinterpret_cast<uintptr_t>(copy)] = {0, false, true};
    c.temps.push_back(copy);
    c.dirty = true;
    return copy;
}

const char* HostState::readable_text(int32_t raw) const {
    if (uint32_t(raw) <= KRV_RAW_CHAR_MAX) return nullptr;
    const char* p = krv_text_from_raw(raw);
    if (!arena.contains(p)) return nullptr;
    size_t room = arena.end() - uintptr_t(p);
    return strnlen(p, room) < room ? p : nullptr;
}

void HostState::report_error(ErrorReport e) {
    if (rs.ignored_errors && rs.ignored_error_count) {
        // The standard module's list holds 128 codes; a wild count is bounded by that.
        int32_t n = *rs.ignored_error_count;
        n = n < 0 ? 0 : n > 128 ? 128 : n;
        for (int32_t i = 0; i < n; ++i)
            if (rs.ignored_errors[i] == e.code) e.ignored = true;
    }
    if (CallState* c = g_active.state) {
        c->errors.push_back(e);
        c->dirty = true;
    }
    errors.push_back(std::move(e));
}

const std::vector<ErrorReport>& Host::errors() const { return impl_->errors; }
void Host::clear_errors() { impl_->errors.clear(); }

}  // namespace krv
