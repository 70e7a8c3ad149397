// dispatch.cpp: choosing and running an overload. start() builds the call
// table (each name's overloads with their signatures parsed once); Host::call
// picks the cheapest overload that fits the argument kinds, and a prepared
// call keeps that choice for a hot loop. Both fill typed slots on one reused
// stack, run the handler and check the call contract in the same code.
#include "host_impl.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace krv {

namespace {

// The Arg alternatives by index, as CallValue::kind carries them.
enum Kind : uint8_t {
    kInt, kFloat, kDouble, kLiteral, kTemp, kVar, kRaw,
    kSBytePtr, kBytePtr, kSWordPtr, kWordPtr, kIntPtr, kDWordPtr, kFloatPtr, kDoublePtr, kAnyPtr,
    kKinds
};
static_assert(arg_kind<int32_t> == kInt && arg_kind<const char*> == kLiteral && arg_kind<TempText> == kTemp &&
              arg_kind<RawValue> == kRaw && arg_kind<int8_t*> == kSBytePtr && arg_kind<double*> == kDoublePtr &&
              arg_kind<AnyPointer> == kAnyPtr && std::variant_size_v<Arg> == kKinds,
              "Kind follows the alternatives of Arg");

constexpr size_t kCodes = size_t(Code::Bad) + 1;

// The bit of a prepared call's key that kinds_key never sets: the values go
// into slots converted, not as they are.
constexpr uint64_t kConvertedKey = 1ull << 63;
static_assert(8 + 5 * kKeyKinds <= 63, "kinds_key leaves the top bit free");

// How well an argument kind fits a parameter code: 0 exact, 1 by promotion, -1 not at all.
constexpr int8_t fit_of(unsigned kind, Code c) {
    switch (kind) {
    case kInt: return c == Code::I ? 0 : (c == Code::F || c == Code::D || c == Code::V) ? 1 : -1;
    case kFloat: return c == Code::F ? 0 : c == Code::D ? 1 : -1;
    case kDouble: return c == Code::D ? 0 : -1;
    // A string also fits an "I" parameter, which then carries its address.
    case kLiteral: case kTemp: case kVar: return c == Code::S ? 0 : (c == Code::V || c == Code::I) ? 1 : -1;
    case kRaw: return (c == Code::S || c == Code::V) ? 0 : c == Code::I ? 1 : -1;
    case kAnyPtr: return c == Code::VP ? 0 : -1;
    default: {
        constexpr Code kOwn[] = {Code::SBP, Code::BP, Code::SWP, Code::WP,
                                 Code::IP, Code::DWP, Code::FP, Code::DP};
        return c == kOwn[kind - kSBytePtr] ? 0 : c == Code::VP ? 1 : -1;
    }
    }
}

// Whether a value of this kind goes into a slot of this code as it is: the
// same representation, no text to find. Only for kinds that fit the code.
constexpr bool plain_fit(unsigned kind, Code c) {
    switch (kind) {
    case kInt: case kRaw: return c == Code::I || c == Code::V;
    case kFloat: return c == Code::F;
    case kDouble: return c == Code::D;
    case kLiteral: case kTemp: case kVar: return false;
    default: return true;  // pointers, to their own code or VP
    }
}

// The fit of every kind against every code, looked up instead of computed:
// 0xff no fit, else the cost in the low bits and kImpure when the value must
// be converted or its text found on the way into the slot.
// A last row, all kNoFit, stands for any kind that is none of Arg's.
constexpr uint8_t kNoFit = 0xff, kImpure = 4;
constexpr auto kFit = [] {
    std::array<std::array<uint8_t, kCodes>, kKinds + 1> t{};
    for (unsigned k = 0; k <= kKinds; ++k)
        for (size_t c = 0; c < kCodes; ++c) {
            int8_t f = k < kKinds ? fit_of(k, Code(c)) : -1;
            t[k][c] = f < 0 ? kNoFit : uint8_t(f | (plain_fit(k, Code(c)) ? 0 : kImpure));
        }
    return t;
}();

const char* kind_name(unsigned kind) {
    static const char* const kNames[] = {"int", "float", "double", "string", "string", "string",
                                         "raw", "sbyte pointer", "byte pointer", "sword pointer",
                                         "word pointer", "int pointer", "dword pointer",
                                         "float pointer", "double pointer", "pointer"};
    return kind < kKinds ? kNames[kind] : "no value";
}

// Why no call can run now, or null when one can.
const char* not_running(const HostState& h) {
    if (h.started && !h.shut_down) [[likely]] return nullptr;
    // After shutdown the modules hold no tables, so no handler may run.
    return h.started ? "the program has shut down" : "the host is not started";
}

// The cheapest overload of the run whose parameters the n kinds fit; among
// equals, the first registered. Null when none fits; *plain tells whether
// every value goes into its slot as it is.
template <class KindAt>
const Overload* choose(const HostState& h, const OverloadRun& run, size_t n, KindAt kind_at, bool* plain) {
    const Overload* best = nullptr;
    unsigned best_cost = UINT_MAX;
    for (uint32_t k = 0; k < run.count; ++k) {
        const Overload& o = h.call_overloads[run.first + k];
        if (o.count != n) continue;
        const Code* codes = o.codes;
        unsigned cost = 0, flags = 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t f = kFit[std::min<unsigned>(kind_at(i), kKinds)][size_t(codes[i])];
            flags |= f;
            cost += f & 3u;
        }
        if (!(flags & 0x80) && cost < best_cost) {  // bit 7: a kNoFit among them
            best = &o;
            best_cost = cost;
            *plain = !(flags & kImpure);
        }
    }
    return best;
}

// Finds the overload for the kinds, or says why there is none.
template <class KindAt>
const Overload* resolve(const HostState& h, std::string_view name, size_t n, KindAt kind_at,
                        std::string& problem, bool* plain) {
    const OverloadRun* run = h.call_table.find(name);
    if (!run) [[unlikely]] {
        problem = "unknown function " + std::string(name);
        return nullptr;
    }
    if (const Overload* o = choose(h, *run, n, kind_at, plain)) [[likely]] return o;
    problem = "no overload of " + std::string(name) + " for (";
    for (size_t i = 0; i < n; ++i) problem += (i ? ", " : "") + std::string(kind_name(kind_at(i)));
    problem += ")";
    return nullptr;
}

// Fills argument i of the call for parameter code c from a value that fits
// it, converting it and finding its text where the code asks for one.
[[gnu::always_inline]] inline void fill_slot(HostState& h, const CallValue& v, Code c, CallState& call, size_t i) {
    CallValue& s = call.slots[i];
    const char* text;
    switch (v.kind) {
    case kInt:
        s = c == Code::F ? CallValue(float(v.i)) : c == Code::D ? CallValue(double(v.i)) : v;
        return;
    case kFloat: s = c == Code::D ? CallValue(double(v.f)) : v; return;
    case kDouble: s = v; return;
    case kLiteral: text = h.intern(v.text); break;
    case kTemp: text = h.temp_text(*v.temp, call); break;
    case kVar: text = v.text; break;
    case kRaw: {
        s = CallValue(v.i);
        if (c != Code::S) return;
        uint32_t u = uint32_t(v.i);
        // A character code reads as its one-character text (code 0 as the empty text).
        if (u <= KRV_RAW_CHAR_MAX) call.texts[i] = h.one_char + 2 * u;
        else call.texts[i] = h.strings.count(uintptr_t(u)) ? krv_text_from_raw(v.i) : nullptr;
        return;
    }
    default: s = v; return;  // pointers
    }
    call.texts[i] = text;
    s = CallValue(krv_raw_from_ptr(text));
}

// The values of a call that cannot read the caller's as they are: the
// state's slots, filled for the overload's codes. A plain call's values go
// in as they are (Host::call_span builds them from its Args).
template <class ValueAt>
const CallValue* fill(HostState& h, const Overload& o, CallState& c, ValueAt value_at, bool plain) {
    const size_t n = o.count;
    c.begin(n);
    if (plain)
        for (size_t i = 0; i < n; ++i) c.slots[i] = value_at(i);
    else
        for (size_t i = 0; i < n; ++i) fill_slot(h, value_at(i), o.codes[i], c, i);
    return c.slots.data();
}

// The state of a call made while another runs: one per nesting depth.
[[gnu::cold, gnu::noinline]] CallState& nested_frame(HostState& h) {
    if (h.depth == h.frames.size()) {
        h.frames.push_back(std::make_unique<CallState>());
        h.frames.back()->grow(PreparedCall::kMaxArgs);
    }
    return *h.frames[h.depth++];
}

// The call state for one call, held for its length: the host's own for a
// call outside any other, else the next nesting depth's. The records of the
// last call made with it are cleared.
class Frame {
public:
    explicit Frame(HostState& h)
        : h_(h), nested(g_active.state != nullptr), state(nested ? nested_frame(h) : h.top_call) {
        if (state.dirty) [[unlikely]] state.clear_records();
    }
    ~Frame() {
        if (nested) --h_.depth;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    HostState& h_;

public:
    const bool nested;          // another call is running
    CallState& state;
};

// Checks the result operation against the return code. The text of an S
// result ends up in c.rs; it is copied before the call's temporaries are
// freed, since a text handed back through return_int may be one of them.
void check_result(const HostState& h, const Overload& o, CallState& c, const ActiveCall& a) {
    using Op = ResultOp;
    switch (o.type) {
    case 'I': if (a.op != Op::Int) c.fault("an I result handed back with another operation"); break;
    case 'F': if (a.op != Op::Float) c.fault("an F result handed back with another operation"); break;
    case 'D': if (a.op != Op::Double) c.fault("a D result handed back with another operation"); break;
    case 'S':
        if (a.op == Op::String) break;  // return_string copied it
        c.rs.clear();
        c.dirty = true;
        if (a.op == Op::Int) {
            if (a.ri == 0 || a.ri == INT32_MIN) c.rs_null = true;
            else if (const char* t = h.readable_text(a.ri)) c.rs = t;
            else c.fault("an S result through return_int that is no text of the host");
        } else {
            c.fault("an S result handed back with another operation");
        }
        break;
    default: c.fault("overload " + o.reg->signature + " has return code \"" + o.reg->ret + "\""); break;
    }
}

// The whole check, for calls that left anything to look at: a fault, a
// text result, an error report or a temporary.
[[gnu::noinline]] void finish_slowly(HostState& h, const Overload& o, CallState& c, const ActiveCall& a) {
    // Pops take the last argument first, so an argument left over means the first one was.
    if (a.next >= 0) c.fault("argument 1 was not popped");
    if (a.results == 0) c.fault("no result handed back");
    check_result(h, o, c, a);
    for (void* t : c.temps) {
        h.strings.erase(reinterpret_cast<uintptr_t>(t));
        h.arena.free(t);
    }
    c.temps.clear();
}

[[gnu::cold, gnu::noinline]] void no_handler(const Overload& o, CallState& c) {
    c.fault("overload " + o.reg->signature + " has no handler");
}

// The result values of a call, read from g_active before it is given back.
struct Outcome {
    int32_t i;
    float f;
    double d;
};

// Runs the handler on the values with g_active set up for its pops and
// results, and checks that every argument was popped once and one fitting
// result handed back. c holds the faults: c.problem is empty when the call
// kept the contract.
[[gnu::always_inline]] inline Outcome run_handler(HostState& h, const Overload& o, CallState& c,
                                                  const CallValue* values) {
    ActiveCall& a = g_active;
    a.values = values;
    a.masks = o.masks;
    a.next = intptr_t(o.count) - 1;
    a.count = int32_t(o.count);
    a.results = 0;
    a.op = ResultOp::None;
    a.ri = 0;
    a.rf = 0;
    a.rd = 0;
    a.state = &c;
    if (o.handler) [[likely]] o.handler();
    else no_handler(o, c);
    // The usual call: every argument popped, one result of the wanted kind, nothing recorded.
    bool settled = (a.next < 0) & (a.results == 1) & (a.op == o.want) & !c.dirty;
    if (!settled) [[unlikely]] finish_slowly(h, o, c, a);
    return {a.ri, a.rf, a.rd};
}

// A call made while another runs gives the outer one its state back.
[[gnu::noinline]] Outcome run_nested(HostState& h, const Overload& o, CallState& c, const CallValue* values) {
    const ActiveCall outer = g_active;
    Outcome out = run_handler(h, o, c, values);
    g_active = outer;
    return out;
}

// Runs the overload's handler on values filled for its codes. Afterwards
// pops and results find no call: the stack stands on the refused code that
// precedes every overload's codes.
[[gnu::always_inline]] inline Outcome run_overload(HostState& h, const Overload& o, const Frame& frame,
                                                   const CallValue* values) {
    CallState& c = frame.state;
    if (frame.nested) [[unlikely]] return run_nested(h, o, c, values);
    Outcome out = run_handler(h, o, c, values);
    g_active.state = nullptr;
    g_active.next = -1;
    g_active.count = 0;
    return out;
}

// Ordinary calls: the overload chosen from the kinds of the arguments. A
// plain call of direct values hands the handler those values as they are.
template <class KindAt, class ValueAt>
CallResult call_with(HostState& h, std::string_view name, size_t n, KindAt kind_at, ValueAt value_at,
                     const CallValue* direct) {
    CallResult r;
    if (const char* why = not_running(h)) [[unlikely]] {
        r.problem = why;
        return r;
    }
    bool plain = false;
    const Overload* o = resolve(h, name, n, kind_at, r.problem, &plain);
    if (!o) [[unlikely]] return r;
    r.signature = o->reg->signature;
    r.type = o->type;

    Frame frame(h);
    CallState& c = frame.state;
    const CallValue* values = plain && direct ? direct : fill(h, *o, c, value_at, plain);
    const Outcome out = run_overload(h, *o, frame, values);
    r.i = out.i;
    r.f = out.f;
    r.d = out.d;
    r.ok = c.problem.empty();
    if (c.dirty) [[unlikely]] {
        if (o->type == 'S') {
            r.s = std::move(c.rs);
            r.null_text = c.rs_null;
        }
        r.errors = std::move(c.errors);
        r.problem = std::move(c.problem);
    }
    return r;
}

}  // namespace

CallValue::CallValue(const Arg& a) : CallValue(std::visit([](const auto& v) { return CallValue(v); }, a)) {}

void NameIndex::build(const std::vector<std::pair<std::string_view, OverloadRun>>& names) {
    size_t size = 16;
    while (size < 2 * names.size()) size *= 2;  // at most half full
    table_.assign(size, Entry{});
    mask_ = size - 1;
    for (const auto& [name, run] : names) {
        uint64_t hv = hash(name);
        size_t i = hv & mask_;
        while (table_[i].used) i = (i + 1) & mask_;
        table_[i] = {hv, name, run, true};
    }
}

const OverloadRun* NameIndex::find(std::string_view name) const {
    if (table_.empty()) return nullptr;
    uint64_t hv = hash(name);
    for (size_t i = hv & mask_;; i = (i + 1) & mask_) {
        const Entry& e = table_[i];
        if (!e.used) return nullptr;
        if (e.hash == hv && e.name == name) return &e.run;
    }
}

// Eight bytes at a time, each word mixed by a multiply: names are short, so
// this is one or two rounds, and the length keeps "a" and "a\0" apart.
uint64_t NameIndex::hash(std::string_view name) {
    uint64_t hv = 0x9e3779b97f4a7c15ull ^ name.size();
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, name.data() + i, 8);
        hv = (hv ^ word) * 0xff51afd7ed558ccdull;
        hv ^= hv >> 32;
    }
    if (i < name.size()) {
        // The last eight bytes, overlapping the words already mixed; shorter
        // names are gathered byte by byte.
        uint64_t word = 0;
        if (name.size() >= 8) std::memcpy(&word, name.data() + name.size() - 8, 8);
        else for (; i < name.size(); ++i) word = word << 8 | uint8_t(name[i]);
        hv = (hv ^ word) * 0xff51afd7ed558ccdull;
        hv ^= hv >> 32;
    }
    return hv;
}

void HostState::build_call_table() {
    // Group each name's overloads into one run, in registration order.
    call_overloads.clear();
    code_pool.clear();
    mask_pool.clear();
    std::vector<std::pair<std::string_view, OverloadRun>> names;
    for (const auto& [name, indices] : functions) {
        OverloadRun run{uint32_t(call_overloads.size()), uint32_t(indices.size())};
        for (size_t index : indices) {
            const Registration& reg = regs[index];
            Overload o;
            o.reg = &reg;
            o.handler = reg.handler;
            code_pool.push_back(Code::Bad);  // what a pop past the arguments reads
            o.first_code = uint32_t(code_pool.size());
            parse_signature(reg.signature, code_pool);
            o.count = uint32_t(code_pool.size() - o.first_code);
            mask_pool.resize(code_pool.size());
            o.type = reg.ret.empty() ? 0 : reg.ret[0];
            o.want = o.type == 'I' ? ResultOp::Int : o.type == 'F' ? ResultOp::Float
                   : o.type == 'D' ? ResultOp::Double : ResultOp::None;
            call_overloads.push_back(o);
        }
        names.emplace_back(name, run);  // the map's key outlives the table
    }
    call_table.build(names);
    for (size_t i = 0; i < code_pool.size(); ++i) mask_pool[i] = code_bit(code_pool[i]);
    for (Overload& o : call_overloads) {
        o.codes = code_pool.data() + o.first_code;
        o.masks = mask_pool.data() + o.first_code;
    }
}

CallResult Host::call_args(std::string_view name, const std::vector<Arg>& args) {
    return call_span(name, std::span<const Arg>(args));
}

CallResult Host::call_span(std::string_view name, std::span<const Arg> args) {
    return call_with(*impl_, name, args.size(), [&](size_t i) { return unsigned(args[i].index()); },
                     [&](size_t i) { return CallValue(args[i]); }, nullptr);
}

CallResult Host::call_values(std::string_view name, std::span<const CallValue> args) {
    return call_with(*impl_, name, args.size(), [&](size_t i) { return unsigned(args[i].kind); },
                     [&](size_t i) -> const CallValue& { return args[i]; }, args.data());
}

PreparedCall Host::prepare_span(std::string_view name, std::span<const Arg> sample) {
    HostState& h = *impl_;
    PreparedCall p;
    if (const char* why = not_running(h)) {
        p.problem_ = why;
        return p;
    }
    if (sample.size() > PreparedCall::kMaxArgs) {
        p.problem_ = std::to_string(sample.size()) + " arguments: a prepared call takes at most " +
                     std::to_string(PreparedCall::kMaxArgs);
        return p;
    }
    auto kind_at = [&](size_t i) { return unsigned(sample[i].index()); };
    bool plain = false;
    const Overload* o = resolve(h, name, sample.size(), kind_at, p.problem_, &plain);
    if (!o) return p;
    p.host_serial_ = h.serial;
    p.overload_ = uint32_t(o - h.call_overloads.data());
    p.target_ = o;
    p.count_ = uint8_t(sample.size());
    p.type_ = o->type;
    for (size_t i = 0; i < sample.size(); ++i) p.kinds_[i] = uint8_t(sample[i].index());
    // A call whose values must be converted keeps a key no caller's kinds
    // give, so the usual call is told from it by the one key comparison.
    p.key_ = kinds_key(p.kinds_.data(), sample.size()) | (plain ? 0 : kConvertedKey);
    p.plain_ = plain;
    p.signature_ = o->reg->signature;
    return p;
}

namespace {

// Why a prepared call cannot run with these values, or null when it can; a
// text built here is kept in the host until the next such refusal.
[[gnu::cold, gnu::noinline]] const char* refusal(HostState& h, const PreparedCall& p, uint64_t serial,
                                                 const std::string& problem, std::span<const CallValue> values,
                                                 size_t count, const uint8_t* kinds) {
    if (const char* why = not_running(h)) return why;
    std::string& text = h.prepared_problem;
    if (!p.ok()) text = "a call that was not prepared (" + problem + ")";
    else if (serial != h.serial) text = "a call prepared by another host";
    else if (values.size() != count)
        text = std::to_string(values.size()) + " arguments for " + p.signature() + ", prepared with " +
               std::to_string(count);
    else
        for (size_t i = 0; i < count; ++i)
            if (values[i].kind != kinds[i]) {
                text = "argument " + std::to_string(i + 1) +
                       (values[i].kind < kKinds ? " is a " + std::string(kind_name(values[i].kind)) + " value"
                                                : std::string(" holds no value")) +
                       ", prepared as " + kind_name(kinds[i]);
                break;
            }
    return text.c_str();
}

// Runs a prepared overload whose fit was checked, with the values as they
// are (Plain) or converted into the call state's slots.
template <bool Plain>
[[gnu::always_inline]] inline PreparedResult run_prepared(HostState& h, const Overload& o,
                                                          std::span<const CallValue> values) {
    Frame frame(h);
    CallState& c = frame.state;
    const CallValue* args = values.data();
    if constexpr (!Plain) args = fill(h, o, c, [&](size_t i) -> const CallValue& { return values[i]; }, false);
    const Outcome out = run_overload(h, o, frame, args);
    // Made after the handler ran, so that it is written once.
    PreparedResult r;
    r.ok = c.problem.empty();
    r.type = o.type;
    r.i = out.i;
    r.f = out.f;
    r.d = out.d;
    if (c.dirty) [[unlikely]] {
        if (o.type == 'S') {
            r.s = c.rs;
            r.null_text = c.rs_null;
        }
        r.errors = int32_t(c.errors.size());
        if (!r.ok) r.problem = c.problem;
    }
    return r;
}

// A prepared call whose key did not match: one whose values are converted
// on the way in, or one refused.
[[gnu::noinline]] PreparedResult invoke_unusual(HostState& h, const PreparedCall& p, const Overload* o,
                                                uint64_t serial, uint64_t prepared_key, const std::string& problem,
                                                std::span<const CallValue> values, uint64_t key,
                                                size_t count, const uint8_t* kinds) {
    if (!h.shut_down && serial == h.serial && (key | kConvertedKey) == prepared_key)
        return run_prepared<false>(h, *o, values);
    PreparedResult r;
    r.problem = refusal(h, p, serial, problem, values, count, kinds);
    return r;
}

}  // namespace

PreparedResult Host::invoke_span(const PreparedCall& p, std::span<const CallValue> values) {
    uint8_t kinds[PreparedCall::kMaxArgs] = {};
    size_t n = std::min(values.size(), PreparedCall::kMaxArgs);
    for (size_t i = 0; i < n; ++i) kinds[i] = values[i].kind;
    uint64_t key = kinds_key(kinds, n);
    // The key holds the count and the first kKeyKinds kinds; a longer call
    // that differs in a later kind, or has more values than a prepared call
    // takes, gets a key no prepared call has.
    for (size_t i = kKeyKinds; i < n && i < p.count_; ++i)
        if (kinds[i] != p.kinds_[i]) key = ~0ull;
    if (values.size() > n) key = ~0ull;
    return invoke_checked(p, values, key);
}

PreparedResult Host::invoke_checked(const PreparedCall& p, std::span<const CallValue> values, uint64_t key) {
    HostState& h = *impl_;
    // An unprepared call has serial 0, which no host has, and only a started
    // host prepares calls, so a matching serial means a started host.
    bool fits = !h.shut_down & (p.host_serial_ == h.serial) & (key == p.key_);
    if (fits) [[likely]] return run_prepared<true>(h, *p.target_, values);
    return invoke_unusual(h, p, p.target_, p.host_serial_, p.key_, p.problem_, values, key, p.count_,
                          p.kinds_.data());
}

}  // namespace krv
