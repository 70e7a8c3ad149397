// registration_test.cpp: the math module's registrations as the host
// recorded them: constants with their exact values and bit patterns, the
// 116 overloads in order, the start hook, and the services request last.
#include "math_fixture.hpp"

#include <algorithm>

namespace {

using Kind = krv::Registration::Kind;
using MathRegistration = MathTest;

// A signature is the argument codes joined by "|", for example "F|IP", and is empty when there are
// no arguments. The rows below are brace-initialized by position, so the return code must stay
// between name and signature.
struct Overload {
    std::string name, ret, signature;
};

// The expected overloads, expanded from the module's documented patterns
// rather than copied row by row.
std::vector<Overload> expected_overloads() {
    const std::vector<std::string> ifd = {"I", "F", "D"}, fd = {"F", "D"};
    // Puts a bar before each code except the first, so join("I", 3) gives "I|I|I".
    auto join = [](const std::string& t, int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += (k ? "|" : "") + t;
        return s;
    };
    // Builds one row per entry of types, in that order, with n arguments of the type that is also
    // returned. An overload that mixes types has to be written out by hand.
    auto same_type = [&](const std::string& name, const std::vector<std::string>& types, int n) {
        std::vector<Overload> v;
        for (const auto& t : types) v.push_back({name, t, join(t, n)});
        return v;
    };
    // Order matters down to the single row: the flattened list is compared with the registrations
    // by index, so one misplaced entry shifts all those after it.
    std::vector<std::vector<Overload>> groups = {
        same_type("abs", ifd, 1), same_type("exp", fd, 1),
        {{"frexp", "F", "F|IP"}, {"frexp", "D", "D|IP"}},
        {{"ldexp", "F", "F|I"}, {"ldexp", "D", "D|I"}},
        {{"log", "F", "F"}, {"log", "D", "D"}, {"log", "F", "F|F"}, {"log", "D", "D|D"}},
        same_type("log2", fd, 1), same_type("log10", fd, 1),
        {{"modf", "F", "F|FP"}, {"modf", "D", "D|DP"}},
        {{"pow", "I", "I|I"}, {"pow", "F", "F|F"}, {"pow", "D", "D|I"}, {"pow", "D", "D|D"}},
        same_type("sqrt", ifd, 1), same_type("rand", ifd, 2), {{"rand_seed", "I", "I"}},
        same_type("cos", ifd, 1), same_type("sin", ifd, 1), same_type("tan", ifd, 1),
        same_type("acos", ifd, 1), same_type("asin", ifd, 1), same_type("atan", ifd, 1),
        same_type("atan2", ifd, 2), same_type("cosh", fd, 1), same_type("sinh", fd, 1),
        same_type("tanh", fd, 1), same_type("ceil", fd, 1), same_type("floor", fd, 1),
        same_type("hypot", fd, 2), same_type("copysign", ifd, 2),
    };
    // These return an int whatever they are given, so same_type, which repeats the argument type
    // as the result, does not fit.
    for (const char* name : {"isfinite", "isinfinite", "isnan"})
        groups.push_back({{name, "I", "F"}, {name, "I", "D"}});
    groups.push_back({{"get_distx", "I", "I|I"}, {"get_disty", "I", "I|I"},
                      {"fget_angle", "I", "I|I|I|I"}, {"fget_dist", "I", "I|I|I|I"},
                      {"near_angle", "I", "I|I|I"}});
    groups.push_back(same_type("near_value", ifd, 3));
    groups.push_back({{"itofix", "I", "I|I"}, {"fixtoi", "I", "I|I"}, {"ftofix", "I", "F|I"},
                      {"fixtof", "F", "I|I"}, {"dtofix", "I", "D|I"}, {"fixtod", "D", "I|I"}});
    groups.push_back(same_type("degtomil", ifd, 1));
    groups.push_back(same_type("miltodeg", ifd, 1));
    groups.push_back(same_type("degtorad", fd, 1));
    groups.push_back(same_type("radtodeg", fd, 1));
    // Gives the three two-argument rows first, then the three three-argument rows: "I|I", "F|F",
    // "D|D", "I|I|I" and so on. The handler-sharing test relies on the same layout when it pairs
    // entry t with entry t + 3.
    auto extreme = [&](const std::string& name) {
        auto v = same_type(name, ifd, 2);
        for (auto& o : same_type(name, ifd, 3)) v.push_back(o);
        return v;
    };
    groups.push_back(extreme("min"));
    groups.push_back(same_type("mid", ifd, 3));
    groups.push_back(extreme("max"));
    groups.push_back({{"imod", "I", "I|I"}});
    groups.push_back(same_type("fmod", fd, 2));
    groups.push_back({{"mathlib_get_angleunit", "I", ""}, {"mathlib_set_angleunit", "I", "I"}});

    std::vector<Overload> all;
    for (auto& g : groups) all.insert(all.end(), g.begin(), g.end());
    return all;
}

// The count is bars plus one: "I|I|I" has two bars and gives 3. The empty signature has no bar
// either, yet must give 0, hence the separate case.
int codes_in(const std::string& signature) {
    return signature.empty() ? 0 : 1 + int(std::count(signature.begin(), signature.end(), '|'));
}

TEST_F(MathRegistration, RegistersConstantsThenFunctionsThenHookThenServices) {
    auto regs = host.registrations_of("math2D");
    // The sum is the index layout used below: 0 to 7 are constants, 8 to 123 functions, 124 the
    // hook and 125 the services request. Asserting it first keeps those fixed indexes within
    // range.
    ASSERT_EQ(regs.size(), 8u + 116u + 2u);

    // Constants: int, float and double interleaved, values bit for bit.
    struct { Kind kind; const char* name; int32_t i; uint64_t bits; } constants[] = {
        {Kind::IntConstant, "pi", 180000, 0},
        {Kind::FloatConstant, "pi_float", 0, 0x40490FDAu},
        {Kind::DoubleConstant, "pi_double", 0, 0x400921FB54442D18u},
        {Kind::IntConstant, "FIX_8", 8, 0},
        {Kind::IntConstant, "FIX_16", 16, 0},
        {Kind::IntConstant, "FIX_24", 24, 0},
        {Kind::IntConstant, "math_degree_unit", 0, 0},
        {Kind::IntConstant, "math_radian_unit", 1, 0},
    };
    for (size_t k = 0; k < std::size(constants); ++k) {
        const auto& c = constants[k];
        const krv::Registration& r = *regs[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.name, c.name);
        switch (c.kind) {
        case Kind::IntConstant: EXPECT_EQ(r.value, c.i); break;
        // Compared as a pattern because the expected float, 0x40490FDA, is one step below the
        // float nearest pi, 0x40490FDB. A tolerance would accept both.
        case Kind::FloatConstant: EXPECT_EQ(bits(r.fvalue), c.bits); break;
        default: EXPECT_EQ(bits(r.dvalue), c.bits); break;
        }
    }

    auto expected = expected_overloads();
    // Checks the expansion itself, so a slip in the patterns shows up here and not as a mismatch
    // or a bad index in the loop.
    ASSERT_EQ(expected.size(), 116u);
    for (size_t k = 0; k < expected.size(); ++k) {
        const krv::Registration& r = *regs[8 + k];
        SCOPED_TRACE("overload " + std::to_string(k) + " " + expected[k].name);
        EXPECT_EQ(r.kind, Kind::Function);
        EXPECT_EQ(r.name, expected[k].name);
        EXPECT_EQ(r.ret, expected[k].ret);
        EXPECT_EQ(r.signature, expected[k].signature);
        EXPECT_EQ(r.arg_count, codes_in(expected[k].signature));
        EXPECT_EQ(r.flag, 0);
        EXPECT_NE(r.handler, nullptr);
    }

    EXPECT_EQ(regs[124]->kind, Kind::Hook);
    EXPECT_EQ(regs[124]->value, 1);
    EXPECT_EQ(regs[125]->kind, Kind::GetRuntimeServices);
}

// The two- and three-argument extremes share one handler per type, so the
// handler must tell them apart by arg_count.
TEST_F(MathRegistration, MinAndMaxShareOneHandlerPerType) {
    for (const char* name : {"min", "max"}) {
        auto o = host.overloads(name);
        ASSERT_EQ(o.size(), 6u);
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(o[t]->handler, o[t + 3]->handler) << name << " " << o[t]->signature;
            // The index wraps, so the pairs are 0-1, 1-2 and 2-0, which proves the three handlers
            // distinct.
            EXPECT_NE(o[t]->handler, o[(t + 1) % 3]->handler);
        }
    }
}

}  // namespace
