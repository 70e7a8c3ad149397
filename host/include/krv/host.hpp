// host.hpp: the reference host as a C++ library. It loads modules, records
// their registrations, lays out their data in one arena below 2 GiB,
// implements every service record, and runs calls, frames and processes for
// the tests and the runner. One Host may exist at a time: the service records
// are plain C function pointers that reach the current Host.
#pragma once

#include <krv/krv.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace krv {

class GraphicsLayer;
struct Overload;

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

// The Arg alternative index of T: the kind a prepared call checks its values against.
template <class T, class... Ts>
constexpr uint8_t arg_kind_in(const std::variant<Ts...>*) {
    uint8_t index = 0, found = 0xff;
    ((std::is_same_v<T, Ts> ? (found = index, ++index) : ++index), ...);
    return found;
}
template <class T>
inline constexpr uint8_t arg_kind = arg_kind_in<T>(static_cast<const Arg*>(nullptr));

// One argument value of Host::call and Host::invoke: the alternatives of Arg, held
// without ownership (a TempText is referred to, not copied) so that building
// it costs a few stores.
static_assert(std::endian::native == std::endian::little, "CallValue keeps 32-bit values in the low half");
struct CallValue {
    uint8_t kind = 0xff;       // arg_kind of the value's type; 0xff: none
    union {
        int32_t i;
        float f;
        double d;
        const char* text;      // const char* literal, StringVar text
        const std::string* temp;
        const void* ptr;       // typed pointers and AnyPointer
        uint64_t bits;         // the whole payload, copied as it is into an argument slot
    };
    // 32-bit values are written as one 64-bit word (the low half holds them on
    // this little-endian ABI), so that copying bits later reads one store whole.
    CallValue() : bits(0) {}
    CallValue(int32_t v) : kind(arg_kind<int32_t>), bits(uint32_t(v)) {}
    CallValue(float v) : kind(arg_kind<float>), bits(std::bit_cast<uint32_t>(v)) {}
    CallValue(double v) : kind(arg_kind<double>), d(v) {}
    CallValue(const char* t) : kind(arg_kind<const char*>), text(t) {}
    CallValue(const TempText& t) : kind(arg_kind<TempText>), temp(&t.text) {}
    CallValue(const StringVar& v) : kind(arg_kind<StringVar>), text(v.text) {}
    CallValue(RawValue v) : kind(arg_kind<RawValue>), bits(uint32_t(v.value)) {}
    CallValue(AnyPointer p) : kind(arg_kind<AnyPointer>), ptr(p.address) {}
    template <class T>
        requires(arg_kind<T*> != 0xff)
    CallValue(T* p) : kind(arg_kind<T*>), ptr(p) {}
    // The value of an Arg, referring to its text where it holds one.
    CallValue(const Arg& a);
};

// The kind CallValue(v) takes for a value of type T, found at compile time by
// the same overloads as its constructors; 0xff when only the value can tell (Arg).
template <uint8_t K> using KindTag = std::integral_constant<uint8_t, K>;
KindTag<arg_kind<int32_t>> kind_tag(int32_t);
KindTag<arg_kind<float>> kind_tag(float);
KindTag<arg_kind<double>> kind_tag(double);
KindTag<arg_kind<const char*>> kind_tag(const char*);
KindTag<arg_kind<TempText>> kind_tag(const TempText&);
KindTag<arg_kind<StringVar>> kind_tag(const StringVar&);
KindTag<arg_kind<RawValue>> kind_tag(RawValue);
KindTag<arg_kind<AnyPointer>> kind_tag(AnyPointer);
template <class T>
    requires(arg_kind<T*> != 0xff)
KindTag<arg_kind<T*>> kind_tag(T*);
KindTag<0xff> kind_tag(const Arg&);
template <class T>
inline constexpr uint8_t value_kind = decltype(kind_tag(std::declval<const T&>()))::value;

// The count and the first kKeyKinds kinds of a call's values in one word, so
// that a prepared call checks the usual values with one comparison. Kinds
// take 5 bits; anything past the last kind of Arg reads as 31, never a kind.
inline constexpr size_t kKeyKinds = 11;
constexpr uint64_t kinds_key(const uint8_t* kinds, size_t count) {
    uint64_t key = count & 0xff;
    for (size_t i = 0; i < count && i < kKeyKinds; ++i)
        key |= uint64_t(kinds[i] < std::variant_size_v<Arg> ? kinds[i] : 31) << (8 + 5 * i);
    return key;
}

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

// What one prepared call did: CallResult without its copies. The texts s
// and problem belong to the host and hold until its next call. Runtime
// errors are counted here and reported in full in Host::errors().
struct PreparedResult {
    bool ok = false;           // the overload ran and kept the call contract
    char type = 0;             // the overload's return code
    bool null_text = false;    // 'S' result was 0 or -2147483648 through return_int
    int32_t i = 0;             // 'I' result, or the raw value of an 'S' result
    float f = 0;
    double d = 0;
    int32_t errors = 0;        // runtime errors this call reported
    std::string_view s;        // 'S' result text
    std::string_view problem;  // why not, in one line, when !ok
};

// An overload chosen once by Host::prepare, for calls in a hot loop. It
// belongs to the Host that made it and holds until that Host is gone.
class PreparedCall {
public:
    static constexpr size_t kMaxArgs = 24;   // more arguments: use Host::call
    bool ok() const { return overload_ != kNone; }
    const std::string& problem() const { return problem_; }      // why prepare failed
    const std::string& signature() const { return signature_; }  // the overload chosen
    char type() const { return type_; }                          // its return code
    size_t arg_count() const { return count_; }                   // its parameters

private:
    friend class Host;
    static constexpr uint32_t kNone = 0xffffffffu;
    uint64_t host_serial_ = 0;
    uint32_t overload_ = kNone;
    const Overload* target_ = nullptr;       // the overload itself, held as long as its host
    uint8_t count_ = 0;
    char type_ = 0;
    uint64_t key_ = 0;                       // kinds_key of kinds_
    bool plain_ = false;                     // every value goes into its slot as it is
    std::array<uint8_t, kMaxArgs> kinds_{};
    std::string problem_, signature_;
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
    std::string module_dir;    // empty: $KRV_MODULE_DIR, else the installed folder, else the build's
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

    // Calls through the registered overloads. call() takes what Arg takes.
    CallResult call_args(std::string_view name, const std::vector<Arg>& args);
    CallResult call_span(std::string_view name, std::span<const Arg> args);
    CallResult call_values(std::string_view name, std::span<const CallValue> args);
    template <class... A>
    CallResult call(std::string_view name, const A&... args) {
        const CallValue list[sizeof...(A) + 1] = {CallValue(args)...};  // +1: no empty arrays
        return call_values(name, std::span<const CallValue>(list, sizeof...(A)));
    }

    // Prepared calls: the overload that call() would choose for arguments of
    // the sample's kinds, resolved once; the sample's values do not matter.
    PreparedCall prepare_span(std::string_view name, std::span<const Arg> sample);
    template <class... A>
    PreparedCall prepare(std::string_view name, A&&... sample) {
        const std::array<Arg, sizeof...(A)> list{Arg(std::forward<A>(sample))...};
        return prepare_span(name, list);
    }
    // Runs a prepared overload with values of the prepared kinds, with every
    // check of call(): each argument popped once with its pop, one fitting result.
    PreparedResult invoke_span(const PreparedCall& call, std::span<const CallValue> values);
    template <class... A>
    PreparedResult invoke(const PreparedCall& call, const A&... values) {
        // One spare value when there are none, since arrays may not be empty.
        const CallValue list[sizeof...(A) ? sizeof...(A) : 1] = {CallValue(values)...};
        constexpr uint8_t kinds[sizeof...(A) + 1] = {value_kind<A>...};
        constexpr bool known = ((value_kind<A> != 0xff) && ... && (sizeof...(A) <= kKeyKinds));
        std::span<const CallValue> span(list, sizeof...(A));
        if constexpr (known) return invoke_checked(call, span, kinds_key(kinds, sizeof...(A)));
        else return invoke_span(call, span);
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
    // invoke_span for values whose kinds the caller's types fix to key.
    PreparedResult invoke_checked(const PreparedCall& call, std::span<const CallValue> values, uint64_t key);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace krv
