// host_impl.hpp: the state behind krv::Host, shared by the host's source
// files. The service records hold plain C function pointers, so they reach
// the one live Host through g_impl.
#pragma once

#include <krv/containers.hpp>

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include "arena.hpp"

#include <map>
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
std::vector<Code> parse_signature(const std::string& signature);
const char* code_name(Code c);

// One laid-out variable: a global, a structure member ("s.m") or a local.
struct VarInfo {
    std::string name;
    size_t offset = 0;   // from globals_base, or from the start of a process block
    size_t size = 0;     // bytes
};

// One argument on the stack of the running call.
struct ArgSlot {
    Code code = Code::I;
    int32_t i = 0;              // I, V, and the raw value of S
    float f = 0;
    double d = 0;
    const char* text = nullptr; // S: the text, null when the raw value is none
    void* ptr = nullptr;        // pointer codes
    bool popped = false;
};

// The running call: its arguments, what the handler did with them, its result.
struct CallState {
    std::vector<ArgSlot> slots;
    int next = -1;              // index of the next argument to pop (last first)
    std::string problem;        // first contract fault
    int results = 0;
    enum class Op { None, Int, Float, Double, String } op = Op::None;
    int32_t ri = 0;
    float rf = 0;
    double rd = 0;
    std::string rs;
    bool rs_null = false;
    bool rs_bad = false;        // a return_int address that is no readable text
    std::vector<ErrorReport> errors;
    std::vector<void*> temps;   // temporary texts freed after the call
    void fault(std::string why) { if (problem.empty()) problem = std::move(why); }
};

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
    std::vector<std::vector<Code>> codes;   // parsed signature of each registration
    std::string loading;                    // the module whose export runs
    TextMap<std::vector<size_t>> functions;  // name -> regs indices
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
    CallState* call = nullptr;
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
