// host_impl.hpp: the state behind krv::Host, shared by the host's source
// files. The service records hold plain C function pointers, so they reach
// the one live Host through g_impl.
#pragma once

#include <krv/containers.hpp>

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include "arena.hpp"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace krv {

// Lets maps keyed by std::string be searched with a string_view or a C text.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Parameter codes of a signature string.
enum class Code : uint8_t { I, F, D, S, V, SBP, BP, SWP, WP, IP, DWP, FP, DP, VP, Bad };
Code parse_code(std::string_view code);
// Appends the codes of a signature ("" has none) to out.
void parse_signature(std::string_view signature, std::vector<Code>& out);
const char* code_name(Code c);

// The result operation a handler used.
enum class ResultOp : uint8_t { None, Int, Float, Double, String };

// One overload as calls see it, its signature parsed once at start.
struct Overload {
    const Registration* reg = nullptr;
    KrvHandler handler = nullptr;
    // Its parameter codes in HostState::code_pool, and the same as one bit
    // each (1 << code) in mask_pool, which a pop tests in one instruction.
    // Both pools hold Code::Bad just before them, so a pop past the
    // arguments reads a code no pop takes.
    const Code* codes = nullptr;
    const uint16_t* masks = nullptr;
    uint32_t first_code = 0;    // codes as an index into the pool
    uint32_t count = 0;         // parameters
    char type = 0;              // first character of the return code, 0 when empty
    // The one operation that settles an I, F or D result at once; None for
    // the other return codes, whose results take the longer check.
    ResultOp want = ResultOp::None;
};

// The overloads of one name: a run of HostState::call_overloads.
struct OverloadRun {
    uint32_t first = 0, count = 0;
};

// Function names to their overloads: open addressing over a power-of-two
// table, built once at start, so a lookup hashes the name once and compares
// it once in the usual case.
class NameIndex {
public:
    void build(const std::vector<std::pair<std::string_view, OverloadRun>>& names);
    const OverloadRun* find(std::string_view name) const;

private:
    static uint64_t hash(std::string_view name);
    struct Entry {
        uint64_t hash = 0;
        std::string_view name;  // the registration's own text
        OverloadRun run;
        bool used = false;
    };
    std::vector<Entry> table_;
    size_t mask_ = 0;
};

// One laid-out variable: a global, a structure member ("s.m") or a local.
struct VarInfo {
    std::string name;
    size_t offset = 0;   // from globals_base, or from the start of a process block
    size_t size = 0;     // bytes
};

// The running call's records: what is kept apart from the hot ActiveCall.
// The host keeps one per nesting depth and reuses it, so a call of scalar
// arguments allocates nothing.
struct CallState {
    // Argument values for calls whose values must be converted or their
    // texts found on the way in; a plain call's handler reads the caller's
    // values where they are. texts[i] is the text of an "S" argument.
    std::vector<CallValue> slots;
    std::vector<const char*> texts;
    bool rs_null = false;
    // Set when a fault, a text result, an error or a temporary was recorded:
    // the call then takes the full check, and the next one clears them.
    bool dirty = false;
    std::string rs;
    std::string problem;        // first contract fault
    std::vector<ErrorReport> errors;
    std::vector<void*> temps;   // temporary texts freed after the call

    // Readies the state for a call of n arguments.
    void begin(size_t n) {
        if (slots.size() < n) [[unlikely]] grow(n);
        if (dirty) [[unlikely]] clear_records();
    }
    void grow(size_t n) {
        slots.resize(n);
        texts.resize(n);
    }
    void clear_records() {
        rs_null = false;
        dirty = false;
        rs.clear();
        problem.clear();
        errors.clear();
        temps.clear();
    }
    void fault(std::string why) {
        dirty = true;
        if (problem.empty()) problem = std::move(why);
    }
};

// The hot part of the running call, in one cache line, so that a pop or a
// result reaches it in one or two loads. Pops run strictly last argument
// first, so the arguments not yet popped are exactly values[0..next]; a pop
// tests its code's bit in the overload's own masks, fixed at start, so a
// call writes no codes. The call path reads the outcome from here after the
// handler returns, and a nested call saves and restores it. Outside a call
// next stands on the refused code before the masks, so a pop there takes
// the fault path.
// No two result values are neighbours in the order of PreparedResult (ri
// sits beside op, which is compared, never copied): a result operation
// writes one of them, and a copy that the compiler merged into one load of
// two neighbours would wait for both stores to retire instead of taking the
// value straight from the store.
struct alignas(64) ActiveCall {
    const CallValue* values = nullptr;
    const uint16_t* masks = nullptr;
    intptr_t next = -1;         // index of the next argument to pop (last first)
    int32_t count = 0;
    int32_t results = 0;
    ResultOp op = ResultOp::None;
    int32_t ri = 0;
    double rd = 0;
    alignas(8) float rf = 0;
    CallState* state = nullptr; // faults, texts and errors; null outside a call
};
static_assert(sizeof(ActiveCall) == 64, "the running call fills one cache line");
extern ActiveCall g_active;
// The bit of a parameter code in the masks a pop tests.
constexpr uint16_t code_bit(Code c) { return uint16_t(1u << unsigned(c)); }

// What the host knows of a string in the arena.
struct StringInfo {
    int32_t capacity = 0;
    bool has_capacity = false;
    bool temporary = false;
};

// The host's own part of a process record; the InstanceRecord comes first.
struct HostInstance {
    InstanceRecord rec;
    HostInstance* prev = nullptr;          // in the whole list
    HostInstance* prev_of_type = nullptr;  // in the type chain
};

struct HostState {
    explicit HostState(HostOptions o);
    ~HostState();

    HostOptions options;
    std::string module_dir;
    Arena arena;

    // Modules and what they registered.
    struct Module { std::string name; void* handle = nullptr; };
    std::vector<Module> modules;
    std::vector<Registration> regs;
    std::string loading;                    // the module whose export runs
    TextMap<std::vector<size_t>> functions;  // name -> regs indices

    // The call table, built by start() once the registrations are final.
    std::vector<Overload> call_overloads;   // grouped by name, registration order within
    std::vector<Code> code_pool;            // every overload's parameter codes
    std::vector<uint16_t> mask_pool;        // the same codes as bits
    NameIndex call_table;                   // name -> its overloads
    uint64_t serial = 0;                    // tells this host's prepared calls apart
    ExportRegistry registry{};

    // Data layout, fixed by start().
    bool started = false, shut_down = false;
    uint8_t* globals_base = nullptr;
    size_t globals_size = 0;
    std::vector<VarInfo> globals;           // in offset order
    TextMap<size_t> global_index;
    std::vector<VarInfo> locals;            // per-process layout, in offset order
    std::vector<int32_t> process_init;      // initial words of a process block
    size_t process_size = 0;
    std::vector<std::string> program_args;
    int32_t* argv_list = nullptr;           // 0-terminated list of text addresses
    std::vector<char*> argv_texts;
    std::vector<size_t> argv_offsets;       // the global string arrays
    std::map<uintptr_t, size_t> variables;  // new_var/new_string blocks: start -> bytes

    // Strings.
    std::unordered_map<uintptr_t, StringInfo> strings;
    TextMap<char*> literals;
    char* one_char = nullptr;               // 256 one-character texts, 2 bytes each
    char* result_buffer = nullptr;
    static constexpr size_t kResultBufferSize = 1024;

    // Calls and errors.
    CallState top_call;                     // the state of a call made outside any other
    std::vector<std::unique_ptr<CallState>> frames;  // one per nesting depth, reused
    size_t depth = 0;                       // calls running inside another
    std::string prepared_problem;           // why the last refused prepared call was refused
    std::vector<ErrorReport> errors;

    // Processes.
    HostInstance* first = nullptr;
    HostInstance* last = nullptr;
    std::unordered_map<int32_t, std::pair<HostInstance*, HostInstance*>> types;  // head, tail
    std::unordered_set<int32_t> ids;
    std::map<uintptr_t, size_t> process_blocks;  // start -> 1, for variable_size
    int32_t current = 0, main_process = 0;

    // Files.
    std::unordered_set<HostFile*> open_files;
    uint8_t exiting = 0;
    std::string resolved_path;              // what resolve_path last pointed at

    // Settings.
    bool byte_unit_forced = false;
    std::string working_path;
    std::string default_key;
    std::string nonce;

    // Service records.
    RuntimeServices rs{};
    ProcessServices ps{};
    FileServices fs{};
    std::unique_ptr<GraphicsLayer> graphics;

    // Pieces of the life cycle, one per source file.
    void init_registry();
    void init_calls();
    void build_call_table();
    void init_processes();
    void init_files();
    void init_paths();
    void layout();
    void make_process_block_defaults();
    void apply_program_args();
    int32_t make_process(int32_t type, int32_t father);
    void drop_process(int32_t id);
    void close_all_files();
    void run_hooks(int kind);

    // Strings the host hands to handlers.
    const char* intern(const char* text);
    char* temp_text(const std::string& text, CallState& call);
    // A text at a raw address the host may read, or null.
    const char* readable_text(int32_t raw) const;
    int32_t variable_size(const void* address) const;
    int32_t variable_offset(std::string_view name) const;
    void report_error(ErrorReport report);
};

extern HostState* g_impl;

// Host's private part is the state itself.
struct Host::Impl : HostState {
    using HostState::HostState;
};

}  // namespace krv
