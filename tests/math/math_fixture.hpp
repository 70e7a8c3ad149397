// math_fixture.hpp: a started host with the math module loaded, and helpers
// that call an overload and insist that the call kept the host's contract.
#pragma once

#include <krv/host.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

// One call with an int result.
struct IntCase {
    const char* name;
    std::vector<krv::Arg> args;
    int32_t expected;
};

class MathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load("math2D", &error)) << error;
        host.start();
    }

    // Calls name with args; the call must succeed with the given result type.
    krv::CallResult call(std::string_view name, const std::vector<krv::Arg>& args, char type) {
        krv::CallResult r = host.call_args(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.problem;
        EXPECT_EQ(r.type, type) << name << " chose " << r.signature;
        return r;
    }
    int32_t i(std::string_view name, const std::vector<krv::Arg>& args) { return call(name, args, 'I').i; }
    float f(std::string_view name, const std::vector<krv::Arg>& args) { return call(name, args, 'F').f; }
    double d(std::string_view name, const std::vector<krv::Arg>& args) { return call(name, args, 'D').d; }

    void expect_ints(const std::vector<IntCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(i(c.name, c.args), c.expected);
        }
    }

    krv::Host host;
};

// Bitwise equality, so that -0.0, NaN payloads and last-place errors count.
inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

constexpr int32_t kMinInt = INT32_MIN;
