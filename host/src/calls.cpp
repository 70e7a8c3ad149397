// calls.cpp: the call path. Host::call picks an overload from the argument
// types, pushes typed arguments, runs the handler and checks that it popped
// every argument once with the pop of its code and handed back one result.
#include "host_impl.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krv {

namespace {

constexpr const char* kCodeNames[] = {"I", "F", "D", "S", "V", "SBP", "BP", "SWP",
                                      "WP", "IP", "DWP", "FP", "DP", "VP", "?"};

// The next argument for a pop operation: null, and a recorded fault, when
// the stack is exhausted or the argument's code does not take this pop.
ArgSlot* take(const char* op, std::initializer_list<Code> allowed) {
    CallState* c = g_impl ? g_impl->call : nullptr;
    if (!c) {
        std::fprintf(stderr, "krvhost: %s outside a call\n", op);
        return nullptr;
    }
    if (c->next < 0) {
        c->fault(std::string(op) + " past the arguments (an argument popped twice or one too many)");
        return nullptr;
    }
    int index = c->next--;
    ArgSlot& s = c->slots[size_t(index)];
    s.popped = true;
    for (Code a : allowed)
        if (s.code == a) return &s;
    c->fault(std::string(op) + " on argument " + std::to_string(index + 1) + " of type " +
             code_name(s.code));
    return nullptr;
}

int32_t pop_int() { ArgSlot* s = take("pop_int", {Code::I, Code::S, Code::V}); return s ? s->i : 0; }
uint32_t pop_uint() { ArgSlot* s = take("pop_uint", {Code::I}); return s ? uint32_t(s->i) : 0; }
float pop_float() { ArgSlot* s = take("pop_float", {Code::F}); return s ? s->f : 0.0f; }
double pop_double() { ArgSlot* s = take("pop_double", {Code::D}); return s ? s->d : 0.0; }
const char* pop_string() { ArgSlot* s = take("pop_string", {Code::S}); return s ? s->text : nullptr; }
template <class T, Code C>
T* pop_typed(const char* op) {
    ArgSlot* s = take(op, {C});
    return s ? static_cast<T*>(s->ptr) : nullptr;
}
int8_t* pop_sbyte_pointer() { return pop_typed<int8_t, Code::SBP>("pop_sbyte_pointer"); }
uint8_t* pop_byte_pointer() { return pop_typed<uint8_t, Code::BP>("pop_byte_pointer"); }
int16_t* pop_sword_pointer() { return pop_typed<int16_t, Code::SWP>("pop_sword_pointer"); }
uint16_t* pop_word_pointer() { return pop_typed<uint16_t, Code::WP>("pop_word_pointer"); }
void* pop_pointer() { ArgSlot* s = take("pop_pointer", {Code::IP, Code::VP}); return s ? s->ptr : nullptr; }
uint32_t* pop_dword_pointer() { return pop_typed<uint32_t, Code::DWP>("pop_dword_pointer"); }
float* pop_float_pointer() { return pop_typed<float, Code::FP>("pop_float_pointer"); }
double* pop_double_pointer() { return pop_typed<double, Code::DP>("pop_double_pointer"); }
int32_t arg_count() { return g_impl && g_impl->call ? int32_t(g_impl->call->slots.size()) : 0; }

CallState* result(CallState::Op op) {
    CallState* c = g_impl ? g_impl->call : nullptr;
    if (!c) return nullptr;
    if (++c->results > 1) c->fault(std::to_string(c->results) + " results handed back");
    c->op = op;
    return c;
}
int32_t return_int(int32_t v) { if (CallState* c = result(CallState::Op::Int)) c->ri = v; return 1; }
int32_t return_float(float v) { if (CallState* c = result(CallState::Op::Float)) c->rf = v; return 1; }
int32_t return_double(double v) { if (CallState* c = result(CallState::Op::Double)) c->rd = v; return 1; }
int32_t return_string(const char* text) {
    if (CallState* c = result(CallState::Op::String)) {
        c->rs_null = text == nullptr;
        c->rs = text ? text : "";  // copied now: the text may be a temporary of this call
        c->ri = text && g_impl->arena.contains(text) ? krv_raw_from_ptr(text) : 0;
    }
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

// How well an argument fits a parameter code: 0 exact, 1 by promotion, -1 not at all.
int fit(const Arg& a, Code c) {
    switch (a.index()) {
    case 0: return c == Code::I ? 0 : (c == Code::F || c == Code::D || c == Code::V) ? 1 : -1;  // int
    case 1: return c == Code::F ? 0 : c == Code::D ? 1 : -1;                                      // float
    case 2: return c == Code::D ? 0 : -1;                                                         // double
    case 3: case 4: case 5: return c == Code::S ? 0 : c == Code::V ? 1 : -1;                      // texts
    case 6: return (c == Code::S || c == Code::V) ? 0 : c == Code::I ? 1 : -1;                    // raw value
    case 15: return c == Code::VP ? 0 : -1;                                                       // any pointer
    default: {
        static const Code kPointer[] = {Code::SBP, Code::BP, Code::SWP, Code::WP,
                                        Code::IP, Code::DWP, Code::FP, Code::DP};
        Code own = kPointer[a.index() - 7];
        return c == own ? 0 : c == Code::VP ? 1 : -1;
    }
    }
}

const char* arg_type_name(const Arg& a) {
    static const char* const kNames[] = {"int", "float", "double", "string", "string", "string",
                                         "raw", "sbyte pointer", "byte pointer", "sword pointer",
                                         "word pointer", "int pointer", "dword pointer",
                                         "float pointer", "double pointer", "pointer"};
    return kNames[a.index()];
}

// Fills one argument slot for parameter code c.
ArgSlot make_slot(HostState& h, const Arg& a, Code c, CallState& call) {
    ArgSlot s;
    s.code = c;
    const char* text = nullptr;
    bool is_text = false;
    switch (a.index()) {
    case 0: s.i = std::get<int32_t>(a); s.f = float(s.i); s.d = double(s.i); break;
    case 1: s.f = std::get<float>(a); s.d = double(s.f); break;
    case 2: s.d = std::get<double>(a); break;
    case 3: text = h.intern(std::get<const char*>(a)); is_text = true; break;
    case 4: text = h.temp_text(std::get<TempText>(a).text, call); is_text = true; break;
    case 5: text = std::get<StringVar>(a).text; is_text = true; break;
    case 6: {
        s.i = std::get<RawValue>(a).value;
        uint32_t u = uint32_t(s.i);
        // A character code reads as its one-character text (code 0 as the empty text).
        if (u <= KRV_RAW_CHAR_MAX) s.text = h.one_char + 2 * u;
        else if (string_info(s.i)) s.text = krv_text_from_raw(s.i);
        break;
    }
    case 7: s.ptr = std::get<int8_t*>(a); break;
    case 8: s.ptr = std::get<uint8_t*>(a); break;
    case 9: s.ptr = std::get<int16_t*>(a); break;
    case 10: s.ptr = std::get<uint16_t*>(a); break;
    case 11: s.ptr = std::get<int32_t*>(a); break;
    case 12: s.ptr = std::get<uint32_t*>(a); break;
    case 13: s.ptr = std::get<float*>(a); break;
    case 14: s.ptr = std::get<double*>(a); break;
    case 15: s.ptr = std::get<AnyPointer>(a).address; break;
    }
    if (is_text) {
        s.text = text;
        s.i = krv_raw_from_ptr(text);
    }
    return s;
}

}  // namespace

Code parse_code(std::string_view code) {
    for (size_t i = 0; i + 1 < std::size(kCodeNames); ++i)
        if (code == kCodeNames[i]) return Code(i);
    return Code::Bad;
}

const char* code_name(Code c) { return kCodeNames[size_t(c)]; }

std::vector<Code> parse_signature(const std::string& sig) {
    std::vector<Code> out;
    if (sig.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t bar = sig.find('|', start);
        out.push_back(parse_code(std::string_view(sig).substr(start, bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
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
    if (call) call->errors.push_back(e);
    errors.push_back(std::move(e));
}

CallResult Host::call_args(std::string_view name, const std::vector<Arg>& args) {
    HostState& h = *impl_;
    CallResult r;
    if (!h.started || h.shut_down) {
        // After shutdown the modules hold no tables, so no handler may run.
        r.problem = h.started ? "the program has shut down" : "the host is not started";
        return r;
    }
    auto fn = h.functions.find(name);
    if (fn == h.functions.end()) {
        r.problem = "unknown function " + std::string(name);
        return r;
    }
    // The cheapest overload wins; among equals, the first registered.
    const Registration* best = nullptr;
    const std::vector<Code>* best_codes = nullptr;
    int best_cost = INT_MAX;
    for (size_t index : fn->second) {
        const Registration& reg = h.regs[index];
        const std::vector<Code>& codes = h.codes[index];
        if (codes.size() != args.size()) continue;
        int cost = 0;
        for (size_t i = 0; i < args.size() && cost >= 0; ++i) {
            int f = fit(args[i], codes[i]);
            cost = f < 0 ? -1 : cost + f;
        }
        if (cost >= 0 && cost < best_cost) {
            best = &reg;
            best_codes = &codes;
            best_cost = cost;
        }
    }
    if (!best) {
        r.problem = "no overload of " + std::string(name) + " for (";
        for (size_t i = 0; i < args.size(); ++i) r.problem += (i ? ", " : "") + std::string(arg_type_name(args[i]));
        r.problem += ")";
        return r;
    }
    r.signature = best->signature;
    r.type = best->ret.empty() ? 0 : best->ret[0];

    CallState c;
    c.slots.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) c.slots.push_back(make_slot(h, args[i], (*best_codes)[i], c));
    c.next = int(c.slots.size()) - 1;
    CallState* outer = h.call;
    h.call = &c;
    if (best->handler) best->handler();
    else c.fault("overload " + best->signature + " has no handler");
    h.call = outer;

    for (size_t i = 0; i < c.slots.size(); ++i)
        if (!c.slots[i].popped) c.fault("argument " + std::to_string(i + 1) + " was not popped");
    if (c.results == 0) c.fault("no result handed back");
    using Op = CallState::Op;
    switch (r.type) {
    case 'I': if (c.op != Op::Int) c.fault("an I result handed back with another operation"); break;
    case 'F': if (c.op != Op::Float) c.fault("an F result handed back with another operation"); break;
    case 'D': if (c.op != Op::Double) c.fault("a D result handed back with another operation"); break;
    case 'S':
        if (c.op == Op::String) {
            r.s = c.rs;
            r.null_text = c.rs_null;
        } else if (c.op == Op::Int) {
            if (c.ri == 0 || c.ri == INT32_MIN) r.null_text = true;
            else if (const char* t = h.readable_text(c.ri)) r.s = t;
            else c.fault("an S result through return_int that is no text of the host");
        } else {
            c.fault("an S result handed back with another operation");
        }
        break;
    default: c.fault("overload " + best->signature + " has return code \"" + best->ret + "\""); break;
    }
    r.i = c.ri;
    r.f = c.rf;
    r.d = c.rd;
    r.errors = std::move(c.errors);
    r.ok = c.problem.empty();
    r.problem = std::move(c.problem);
    for (void* t : c.temps) {
        h.strings.erase(reinterpret_cast<uintptr_t>(t));
        h.arena.free(t);
    }
    return r;
}

const std::vector<ErrorReport>& Host::errors() const { return impl_->errors; }
void Host::clear_errors() { impl_->errors.clear(); }

}  // namespace krv
