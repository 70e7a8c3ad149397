// host.hpp: the reference host as a C++ library. It loads modules, records
// their registrations, lays out their data in one arena below 2 GiB,
// implements every service record, and runs calls, frames and processes for
// the tests and the runner. One Host may exist at a time: the service records
// are plain C function pointers that reach the current Host.
#pragma once

#include <krv/krv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace krv {

class GraphicsLayer;

// A string variable of the script: arena storage holding `capacity`
// characters plus the terminator. raw() is its raw string value.
struct StringVar {
    char* text = nullptr;
    int32_t capacity = 0;
    int32_t raw() const { return krv_raw_from_ptr(text); }
};
// A string that an expression produced: string_is_temporary answers 1 for it.
struct TempText { std::string text; };
// A raw 32-bit value handed over as it is: a character code for "S", any value for "V".
struct RawValue { int32_t value; };
// The address of a variable of any type, for "VP".
struct AnyPointer { void* address; };

// One argument of Host::call. Its alternative chooses the overload:
// int32_t -> I (or F/D by promotion, or V), float -> F (or D), double -> D,
// const char* (a literal, copied into the arena) / TempText / StringVar -> S or V,
// RawValue -> I, S or V, typed pointers -> their code or VP, AnyPointer -> VP.
using Arg = std::variant<int32_t, float, double, const char*, TempText, StringVar, RawValue,
                         int8_t*, uint8_t*, int16_t*, uint16_t*, int32_t*, uint32_t*,
                         float*, double*, AnyPointer>;

// One runtime_error report.
struct ErrorReport {
    int32_t code = 0;
    std::string function;      // upper-case name or module label
    int32_t is_text = 0;
    int32_t first = 0;
    intptr_t second = 0;
    std::string second_text;   // the text when is_text is 1 (and the address readable)
    bool ignored = false;      // the code was in the ignored-error list
};

// What one call did.
struct CallResult {
    bool ok = false;           // an overload ran and kept the call contract
    std::string problem;       // why not, in one line, when !ok
    char type = 0;             // the overload's return code: 'I', 'F', 'D' or 'S'
    int32_t i = 0;             // 'I' result, or the raw value of an 'S' result
    float f = 0;
    double d = 0;
    std::string s;             // 'S' result text
    bool null_text = false;    // 'S' result was 0 or -2147483648 through return_int
    std::string signature;     // the overload chosen
    std::vector<ErrorReport> errors;  // runtime errors this call reported
};

// One registration call, in the order the module made it.
struct Registration {
    enum class Kind {
        IntConstant, FloatConstant, DoubleConstant, GlobalInt, GlobalIntArray,
        GlobalStringArray, BeginGlobalStruct, BeginLocalStruct, LocalInt, MemberInt,
        MemberCharArray, MemberStringArray, EndStruct, Function, Hook, Setting,
        GetRuntimeServices
    };
    Kind kind{};
    std::string module;        // "math2D"
    std::string name;          // names exactly as passed, trailing spaces kept
    int32_t value = 0;         // int value, count, size, kind or setting
    float fvalue = 0;
    double dvalue = 0;
    std::string ret, signature;
    int32_t arg_count = 0, flag = 0;
    KrvHandler handler = nullptr;
    KrvHook hook = nullptr;
};

struct HostOptions {
    std::string module_dir;    // empty: $KRV_MODULE_DIR, else the build's modules folder
    int32_t screen_width = 320, screen_height = 240, screen_depth = 32;
};

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();                   // shuts down if started and not yet shut down
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Modules. A name is "math2D" or "KRV_mod_math2D".
    bool load(std::string_view name, std::string* error = nullptr);
    // Every KRV_mod_*.so of the module folder, stdmain first; returns how many.
    int load_all(std::string* error = nullptr);
    bool loaded(std::string_view name) const;
    const std::string& module_dir() const;

    // Life cycle.
    void start();              // lay out data, make the main process, run start hooks
    void frame(int count = 1); // per frame: frame hooks, then the draw queue in z order
    void screen_changed();     // run the kind-3 hooks
    void shutdown();           // run the kind-4 hooks once
    bool started() const;

    // Calls through the registered overloads.
    CallResult call_args(std::string_view name, const std::vector<Arg>& args);
    template <class... A>
    CallResult call(std::string_view name, A&&... args) {
        return call_args(name, std::vector<Arg>{Arg(std::forward<A>(args))...});
    }
    std::vector<const Registration*> overloads(std::string_view name) const;

    // Data of the program.
    void* global(std::string_view name);  // a global or "struct.member"; null if none
    int32_t* global_int(std::string_view name) { return static_cast<int32_t*>(global(name)); }
    void* arena_alloc(size_t bytes);      // zeroed, 16-byte aligned, below 2 GiB
    template <class T> T* new_var(T initial = T{}) {
        T* p = static_cast<T*>(arena_alloc(sizeof(T)));
        *p = initial;
        return p;
    }
    StringVar new_string(int32_t capacity, std::string_view initial = "");
    void set_program_args(const std::vector<std::string>& args);  // argc and argv

    // Processes. The main process exists from start(); it is the current one.
    int32_t main_process() const;
    int32_t spawn(int32_t type, int32_t father = 0);  // 0: the current process
    void remove_process(int32_t id);                  // take it out of the list and tree
    void set_current(int32_t id);
    int32_t current() const;
    ProcessData* process(int32_t id) const;           // null when not a process
    InstanceRecord* instance(int32_t id) const;

    // Service records and settings.
    RuntimeServices* services();
    GraphicsLayer& graphics();
    void set_byte_unit_forced(bool forced);
    void set_working_path(std::string path);          // empty: working_path answers null
    void set_default_key(std::string key);            // what an empty key string stands for
    // Pauses or resumes all sound through the sound module's audio_control;
    // false when no module lent one.
    bool pause_audio(bool paused);

    // What the modules did.
    const std::vector<Registration>& registrations() const;
    std::vector<const Registration*> registrations_of(std::string_view module) const;
    const std::vector<ErrorReport>& errors() const;   // every report since start
    void clear_errors();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace krv
