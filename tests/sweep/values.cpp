// values.cpp: the boundary values of each parameter code, the table
// capacities of each module (and one past them), and guarded variables.
#include "values.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace sweep {

namespace {

// A write that lands more than this many bytes past a guarded variable goes unnoticed.
constexpr size_t kGuardBytes = 16;
// A stray write shows only if it stores some other byte than this one.
constexpr uint8_t kGuardFill = 0xA5;

// Capacities of each module's tables, as the module documents them: a call
// at the last id and at one past it must answer, not crash.
const std::vector<std::pair<std::string, std::vector<std::pair<int32_t, std::string>>>> kCapacities = {
    {"stdmain", {{127, "last ignored error"}, {128, "ignored errors"}, {129, "ignored errors+1"},
                 {256, "pending programs"}, {257, "pending programs+1"}, {65536, "setting"}}},
    {"math2D", {{90000, "quarter turn"}, {180000, "half turn"}, {360000, "turn"}, {360001, "turn+1"},
                {-360000, "-turn"}}},
    {"file", {{511, "last file id"}, {512, "file slots*2"}, {513, "last file id+2"},
              {1025, "directory names"}, {1026, "directory names+1"}, {260, "path"}, {261, "path+1"},
              {1024, "full path"}, {1025, "full path+1"}}},
    {"text2D", {{4, "first font table-1"}, {5, "first font table"}, {6, "first font table+1"},
                {16, "first text table"}, {17, "first text table+1"}, {65536, "texts"},
                {65537, "fonts / texts+1"}, {65538, "fonts+1"}, {2048, "side"}, {2049, "side+1"}}},
    {"sound", {{127, "last sound"}, {128, "sounds / songs"}, {129, "sounds+1"}, {23, "last drive"},
               {24, "drives / song and CD channels"}, {25, "drives+1"}, {99, "last track"}, {100, "tracks"},
               {101, "tracks+1"}, {257, "sound channels+1"}}},
};

// The constructor gives each code listed here a plain value taken from pointers_, so a code added
// here needs an add_ptr call there too, or its plain value stays a default Value.
const char* const kPointerCodes[] = {"SBP", "BP", "SWP", "WP", "IP", "DWP", "FP", "DP", "VP"};

}  // namespace

template <class T>
T* Values::guarded(const std::string& owner, T initial) {
    // The guard is laid first; storing the initial value then writes sizeof(T) bytes and stops
    // just short of it.
    T* p = static_cast<T*>(guarded_bytes(owner, sizeof(T)));
    *p = initial;
    return p;
}

// Takes one arena block and splits it: for width 4 it asks for 20 bytes, of which 0 to 3 are the
// variable and 4 to 19 the guard, recorded in guards_ for touched(). The variable's own bytes are
// not set here; guarded() does that for typed variables.
void* Values::guarded_bytes(const std::string& owner, size_t width) {
    auto* p = static_cast<uint8_t*>(host_.arena_alloc(width + kGuardBytes));
    std::memset(p + width, kGuardFill, kGuardBytes);
    guards_.push_back({p + width, kGuardBytes, kGuardFill, owner});
    return p;
}

// The order of the steps matters: anys_ copies ints_ and strings_, plain_ copies from pointers_,
// and add_module copies ints_ and strings_ again, so each source must be complete before its copy
// is made.
Values::Values(krv::Host& host, bool quick) : host_(host), quick_(quick) {
    using krv::RawValue;
    // The pointer returned is into the string held by texts_, so it stays good as long as this
    // object lives. A short string may keep its characters inside the std::string itself, which is
    // why the container must not move its elements.
    auto text = [&](std::string s) { return texts_.emplace_back(std::move(s)).c_str(); };

    std::vector<std::pair<int32_t, const char*>> ints = {
        {INT_MIN, "INT_MIN"}, {-1, "-1"}, {0, "0"}, {1, "1"}, {255, "255"}, {256, "256"}, {INT_MAX, "INT_MAX"}};
    if (quick) ints = {{INT_MIN, "INT_MIN"}, {-1, "-1"}, {0, "0"}, {256, "256"}, {INT_MAX, "INT_MAX"}};
    for (auto [v, l] : ints) ints_.push_back({v, l});

    const float fhuge = std::numeric_limits<float>::max(), finf = std::numeric_limits<float>::infinity();
    const double dhuge = std::numeric_limits<double>::max(), dinf = std::numeric_limits<double>::infinity();
    // 1e-45f rounds to the smallest positive float, as 5e-324 below does to the smallest positive
    // double.
    floats_ = {{0.0f, "0"}, {-0.0f, "-0"}, {std::nanf(""), "NaN"}, {finf, "inf"}, {-finf, "-inf"},
               {fhuge, "huge"}, {-fhuge, "-huge"}, {1e-45f, "denormal"}};
    doubles_ = {{0.0, "0"}, {-0.0, "-0"}, {std::nan(""), "NaN"}, {dinf, "inf"}, {-dinf, "-inf"},
                {dhuge, "huge"}, {-dhuge, "-huge"}, {5e-324, "denormal"}};
    if (quick) {
        floats_ = {{std::nanf(""), "NaN"}, {-finf, "-inf"}, {fhuge, "huge"}};
        doubles_ = {{std::nan(""), "NaN"}, {-dinf, "-inf"}, {dhuge, "huge"}};
    }

    krv::StringVar one = host.new_string(1, "x");
    // The bytes after a string variable's terminator up to the next arena
    // record are its guard.
    std::memset(one.text + 2, kGuardFill, 14);
    // The variable holds "x" at 0 and its terminator at 1. A call that stores two characters puts
    // the terminator at 2, the first guard byte, so an overrun by a single character already
    // shows.
    guards_.push_back({reinterpret_cast<uint8_t*>(one.text + 2), 14, kGuardFill, "string variable of capacity 1"});
    const char* s300 = text(std::string(300, 'w'));
    // Longer than a 16-bit length can count (65,535), as the 300 characters above are longer than
    // an 8-bit one can (255).
    const char* s70k = text(std::string(70000, 'm'));
    strings_ = {{RawValue{256}, "raw 256"}, {RawValue{12345}, "raw 12345"}, {RawValue{0x7fffffff}, "raw 0x7fffffff"},
                {RawValue{-1}, "raw -1"}, {RawValue{INT_MIN}, "raw INT_MIN"}, {RawValue{'A'}, "character code 65"},
                {RawValue{0}, "character code 0"}, {"", "empty"}, {s300, "300 characters"},
                {s70k, "70,000 characters"}, {one, "string variable of capacity 1"},
                // A path that climbs out of the call's folder, but no further than
                // the sweep's scratch folder: the file module's calls overwrite,
                // compress and remove what they are given, as root too.
                {text("../climbed.txt"), "path to the parent folder"}, {text("a\x01\xff%s%n"), "control bytes"}};
    if (quick)
        strings_ = {{RawValue{12345}, "raw 12345"}, {RawValue{-1}, "raw -1"}, {RawValue{'A'}, "character code 65"},
                    {"", "empty"}, {s70k, "70,000 characters"}, {one, "string variable of capacity 1"}};
    // A V parameter takes any value: ints and texts alike.
    anys_ = ints_;
    anys_.insert(anys_.end(), strings_.begin(), strings_.end());

    // Each pointer code gets a variable of its width; VP gets one of every width.
    auto add_ptr = [&](const char* code, std::vector<Value> v) { pointers_.push_back({code, std::move(v)}); };
    add_ptr("SBP", {{guarded<int8_t>("sbyte", -1), "sbyte -1"}});
    add_ptr("BP", {{guarded<uint8_t>("byte", 255), "byte 255"}});
    add_ptr("SWP", {{guarded<int16_t>("sword", -32768), "sword -32768"}});
    add_ptr("WP", {{guarded<uint16_t>("word", 65535), "word 65535"}});
    // The first of the two is also the plain IP value, so the order here decides what an IP
    // parameter gets while another is varied.
    add_ptr("IP", {{guarded<int32_t>("int", INT_MIN), "int INT_MIN"}, {guarded<int32_t>("int", INT_MAX), "int INT_MAX"}});
    add_ptr("DWP", {{guarded<uint32_t>("dword", 0xffffffffu), "dword 0xffffffff"}});
    add_ptr("FP", {{guarded<float>("float", std::nanf("")), "float NaN"}});
    add_ptr("DP", {{guarded<double>("double", dinf), "double inf"}});
    add_ptr("VP", {{krv::AnyPointer{guarded_bytes("any byte", 1)}, "any 1 byte"},
                   {krv::AnyPointer{guarded_bytes("any word", 2)}, "any 2 bytes"},
                   {krv::AnyPointer{guarded_bytes("any int", 4)}, "any 4 bytes"},
                   {krv::AnyPointer{guarded_bytes("any double", 8)}, "any 8 bytes"}});

    // "I" must stay first: plain() falls back on the front entry for a code it does not know.
    plain_ = {{"I", {0, "0"}}, {"F", {1.0f, "1"}}, {"D", {1.0, "1"}}, {"S", {text("a"), "a"}}, {"V", {0, "0"}}};
    for (const char* code : kPointerCodes) {
        const char* owner = code;
        plain_.push_back({code, {}});
        for (auto& [c, v] : pointers_)
            if (c == owner) plain_.back().second = v.front();
    }
    for (const auto& [module, caps] : kCapacities) add_module(module, caps);
}

void Values::add_module(const std::string& module, const std::vector<std::pair<int32_t, std::string>>& caps) {
    std::vector<Value> ints = ints_;
    // The quick set leaves the capacities out. In the full set stdmain gets 7 + 6 = 13 ints; a
    // number in both lists, such as 256, is kept twice under its two labels.
    if (!quick_)
        for (const auto& [v, l] : caps) ints.push_back({v, l});
    // This copy has to come before ints is moved from below.
    std::vector<Value> anys = ints;
    anys.insert(anys.end(), strings_.begin(), strings_.end());
    module_ints_.push_back({module, std::move(ints)});
    module_anys_.push_back({module, std::move(anys)});
}

// Call this before keeping the address of any value from of(): appending may reallocate the
// vector, and the sweep's jobs hold such addresses. An empty list of ids adds no value.
void Values::add_ids(const std::string& module, const std::vector<std::pair<int32_t, std::string>>& ids) {
    for (auto* table : {&module_ints_, &module_anys_}) {
        auto it = table->begin();
        while (it != table->end() && it->first != module) ++it;
        // A module without capacities starts from a copy of the common values, so that its new
        // entry does not hide them from of().
        if (it == table->end()) it = table->insert(table->end(), {module, table == &module_ints_ ? ints_ : anys_});
        for (const auto& [v, l] : ids) it->second.push_back({v, l});
    }
}

const std::vector<Value>& Values::of(const std::string& code, const std::string& module) const {
    if (code == "I" || code == "V") {
        for (const auto& [m, v] : code == "I" ? module_ints_ : module_anys_)
            if (m == module) return v;
        return code == "I" ? ints_ : anys_;
    }
    if (code == "F") return floats_;
    if (code == "D") return doubles_;
    if (code == "S") return strings_;
    for (const auto& [c, v] : pointers_)
        if (c == code) return v;
    // An unknown code gets an empty list, so the sweep makes no job that varies such a parameter.
    return none_;
}

const Value& Values::plain(const std::string& code) const {
    for (const auto& [c, v] : plain_)
        if (c == code) return v;
    return plain_.front().second;
}

// Guards are checked in the order they were made, the string variable's first, and the search ends
// at the first changed byte, so one owner is reported even if several guards changed.
const Guard* Values::touched() const {
    for (const Guard& g : guards_)
        for (size_t i = 0; i < g.size; ++i)
            if (g.at[i] != g.fill) return &g;
    return nullptr;
}

}  // namespace sweep
