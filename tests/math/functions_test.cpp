// functions_test.cpp: the elementary functions, fixed point, angle
// conversions, extremes and the angle unit, as cases with exact results.
#include "math_fixture.hpp"

#include <cmath>
#include <limits>

namespace {

using MathFunctions = MathTest;

// Pins edge results of the int overloads. sqrt drops the fraction: 46340 squared is 2147395600,
// and one less answers 46339; {-17} answers 4, as 17 would. pow wraps modulo 2^32, so {2, 31}
// lands on kMinInt and {2, 32} on 0. imod takes the sign of the dividend, hence -7 and 3 give -1,
// and a zero divisor hands the dividend back. copysign counts 0 as positive, and kMinInt stays as
// it is because it has no positive counterpart.
TEST_F(MathFunctions, IntegerVariants) {
    expect_ints({
        {"abs", {-7}, 7}, {"abs", {kMinInt}, kMinInt},
        {"sqrt", {16}, 4}, {"sqrt", {-17}, 4}, {"sqrt", {2147483647}, 999999999},
        {"sqrt", {kMinInt}, kMinInt}, {"sqrt", {2147395600}, 46340}, {"sqrt", {2147395599}, 46339},
        {"pow", {2, 10}, 1024}, {"pow", {2, 0}, 1}, {"pow", {0, 0}, 1}, {"pow", {2, -1}, 0},
        {"pow", {2, 31}, kMinInt}, {"pow", {2, 32}, 0}, {"pow", {3, 21}, 1870418611},  // 3^21 mod 2^32
        {"pow", {-1, 2147483647}, -1}, {"pow", {-3, 3}, -27},
        {"copysign", {5, 0}, 5}, {"copysign", {5, -1}, -5}, {"copysign", {-5, 3}, 5},
        {"copysign", {-5, -3}, -5}, {"copysign", {kMinInt, 1}, kMinInt},
        {"imod", {7, 3}, 1}, {"imod", {-7, 3}, -1}, {"imod", {7, -3}, 1},
        {"imod", {-7, -3}, -1}, {"imod", {kMinInt, 3}, -2},
        // Remainders that do not exist are answered without a fault.
        {"imod", {7, 0}, 7}, {"imod", {-7, 0}, -7}, {"imod", {kMinInt, -1}, 0}, {"imod", {kMinInt, 0}, kMinInt},
    });
}

// Two scales are at work here. itofix and fixtoi shift, so 1 with 8 bits is 256 and -1 shifted
// back rounds down to -1. ftofix and dtofix multiply by 2^n - 1 and truncate toward zero: 0.5 *
// 255 = 127.5 becomes 127, and -0.5 * 65535 becomes -32767. Bit counts such as 0, 4, 9, 12 and 32
// answer 0.
TEST_F(MathFunctions, FixedPointAndAngleConversions) {
    expect_ints({
        {"itofix", {5, 16}, 327680}, {"itofix", {5, 12}, 0}, {"itofix", {1, 8}, 256},
        {"itofix", {0x00800000, 8}, kMinInt},  // bits shifted out of the top are lost
        {"itofix", {-1, 24}, -16777216}, {"itofix", {1, 32}, 0},
        {"fixtoi", {-1, 8}, -1}, {"fixtoi", {327680, 16}, 5}, {"fixtoi", {-256, 8}, -1}, {"fixtoi", {1 << 20, 0}, 0},
        {"ftofix", {1.0f, 8}, 255}, {"ftofix", {0.5f, 8}, 127}, {"ftofix", {-0.5f, 8}, -127},
        {"ftofix", {1.0f, 24}, 16777215}, {"ftofix", {1.0f, 9}, 0},
        {"dtofix", {1.0, 16}, 65535}, {"dtofix", {-0.5, 16}, -32767}, {"dtofix", {2.0, 4}, 0},
        {"dtofix", {1e10, 24}, kMinInt}, {"dtofix", {std::nan(""), 8}, kMinInt},  // out of the int range
        {"degtomil", {360}, 360000}, {"degtomil", {-360}, -360000}, {"degtomil", {361}, 0},
        {"miltodeg", {-1999}, -1}, {"miltodeg", {359999}, 359}, {"miltodeg", {360001}, 0},
        {"miltodeg", {-360000}, -360},
        {"mathlib_get_angleunit", {}, 0},
    });

    // fixtof divides by 255 rather than 256, the inverse of ftofix's scale, so 256 comes out
    // slightly above 1.
    EXPECT_EQ(bits(f("fixtof", {256, 8})), bits(float(256.0 / 255.0)));
    EXPECT_EQ(bits(f("fixtof", {1, 7})), bits(0.0f));
    EXPECT_EQ(bits(d("fixtod", {65535, 16})), bits(1.0));
    EXPECT_EQ(bits(d("fixtod", {-16777215, 24})), bits(-1.0));
    EXPECT_EQ(bits(f("degtomil", {-360.0f})), bits(-360000.0f));
    // Inputs beyond 360 degrees either way answer 0, while exactly -360, on the line above, is
    // still converted.
    EXPECT_EQ(bits(f("degtomil", {360.5f})), bits(0.0f));
    EXPECT_EQ(bits(d("degtomil", {0.001})), bits(1.0));
    EXPECT_EQ(bits(d("miltodeg", {-1999.0})), bits(-1.999));
    EXPECT_EQ(bits(f("miltodeg", {360001.0f})), bits(0.0f));
    EXPECT_EQ(bits(d("degtorad", {180.0})), bits(M_PI));
    EXPECT_EQ(bits(d("radtodeg", {M_PI})), bits(180.0));
    EXPECT_EQ(bits(f("degtorad", {90.0f})), bits(float(M_PI / 2)));
}

// Float results are expected to equal the double computation rounded to float at the end. The
// two-argument log of 100 and 10 differs: its expected value rounds each logarithm to float before
// dividing.
TEST_F(MathFunctions, FloatVariantsComputeInDoubleAndRoundOnce) {
    // The type of each literal is part of the case: {2.0, -2} passes an int exponent, {2.0, 0.5} a
    // double one.
    struct Case { const char* name; std::vector<krv::Arg> args; double value; };
    const float third = 1.0f / 3.0f;
    const std::vector<Case> floats = {
        {"abs", {-2.5f}, 2.5}, {"exp", {third}, std::exp(double(third))},
        {"log", {10.0f}, std::log(10.0)}, {"log10", {1000.0f}, 3.0},
        {"log", {8.0f, 2.0f}, 3.0}, {"log2", {1024.0f}, 10.0},
        {"log", {100.0f, 10.0f}, double(float(std::log(100.0))) / double(float(std::log(10.0)))},
        {"sqrt", {2.0f}, std::sqrt(2.0)}, {"pow", {2.0f, 0.5f}, std::sqrt(2.0)},
        {"cosh", {1.0f}, std::cosh(1.0)}, {"sinh", {1.0f}, std::sinh(1.0)}, {"tanh", {0.5f}, std::tanh(0.5)},
        {"ceil", {-1.5f}, -1.0}, {"floor", {-1.5f}, -2.0}, {"hypot", {3.0f, 4.0f}, 5.0},
        {"hypot", {3e38f, 1e38f}, std::hypot(double(3e38f), double(1e38f))},  // the squares overflow a float
        {"fmod", {-7.5f, 2.0f}, -1.5}, {"copysign", {3.0f, -0.0f}, -3.0},
        {"ldexp", {1.5f, 4}, 24.0}, {"ldexp", {1.0f, 200}, HUGE_VAL},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(c.name);
        // The single rounding happens in this cast. 2^200 does not fit a float, so the expected
        // value for that ldexp row is infinity.
        EXPECT_EQ(bits(f(c.name, c.args)), bits(float(c.value)));
    }
    // These values are compared without rounding, so the order of operations counts: 1.1^5 is
    // built as x squared, squared again, times x, and another order may differ in the last bit.
    const std::vector<Case> doubles = {
        {"abs", {-0.0}, 0.0}, {"exp", {1.0}, std::exp(1.0)}, {"log", {8.0, 2.0}, 3.0},
        {"log2", {1024.0}, 10.0}, {"log10", {0.001}, std::log10(0.001)},
        {"pow", {2.0, -2}, 0.25}, {"pow", {-2.0, 3}, -8.0}, {"pow", {10.0, 0}, 1.0},
        {"pow", {2.0, kMinInt}, 0.0}, {"pow", {0.0, -1}, HUGE_VAL}, {"pow", {2.0, 0.5}, std::sqrt(2.0)},
        {"pow", {1.1, 5}, ((1.1 * 1.1) * (1.1 * 1.1)) * 1.1},  // square-and-multiply order
        {"sqrt", {-4.0}, std::nan("")}, {"fmod", {7.5, -2.0}, 1.5}, {"copysign", {3.0, -1.0}, -3.0},
        {"ldexp", {1.0, -1074}, std::ldexp(1.0, -1074)}, {"hypot", {1e300, 1e300}, std::hypot(1e300, 1e300)},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.name);
        double r = d(c.name, c.args);
        // NaN has many bit patterns, differing in sign and payload, so this row can only be tested
        // by class.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(r));
        else EXPECT_EQ(bits(r), bits(c.value));
    }
}

TEST_F(MathFunctions, ClassificationOfBothWidths) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // Exactly one of the three flags is 1 in each row. 1e-45f is a subnormal and -0.0f a signed
    // zero; both count as finite.
    struct Case { float x; int finite, infinite, is_nan; } cases[] = {
        {1.0f, 1, 0, 0}, {-0.0f, 1, 0, 0}, {1e-45f, 1, 0, 0}, {inf, 0, 1, 0}, {-inf, 0, 1, 0}, {nan, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(i("isfinite", {c.x}), c.finite);
        EXPECT_EQ(i("isinfinite", {c.x}), c.infinite);
        EXPECT_EQ(i("isnan", {c.x}), c.is_nan);
        // Widening a float to double keeps its class, so the same expectations serve both
        // overloads.
        EXPECT_EQ(i("isfinite", {double(c.x)}), c.finite);
        EXPECT_EQ(i("isinfinite", {double(c.x)}), c.infinite);
        EXPECT_EQ(i("isnan", {double(c.x)}), c.is_nan);
    }
    EXPECT_EQ(i("isfinite", {1e300}), 1);  // finite as a double, infinite as a float
}

TEST_F(MathFunctions, ExponentSplitsWriteOnlyTheirVariable) {
    // Starts at 99, which no case below produces, so a missing write shows up.
    int32_t* e = host.new_var<int32_t>(99);
    // frexp returns a fraction of magnitude 0.5 up to but not including 1: 48 = 0.75 * 2^6, and
    // -0.1 = -0.8 * 2^-3.
    EXPECT_EQ(bits(f("frexp", {48.0f, e})), bits(0.75f));
    EXPECT_EQ(*e, 6);
    EXPECT_EQ(bits(d("frexp", {-0.1, e})), bits(-0.8));
    EXPECT_EQ(*e, -3);
    EXPECT_EQ(bits(d("frexp", {0.0, e})), bits(0.0));
    // The variable still held -3 from the previous call, so 0 proves that a zero input writes its
    // exponent too.
    EXPECT_EQ(*e, 0);

    // A float variable next to a sentinel: modf writes exactly four bytes.
    float* fv = static_cast<float*>(host.arena_alloc(8));
    // Fills the second half of the eight bytes; storing a double through fv would overwrite it.
    reinterpret_cast<uint32_t*>(fv)[1] = 0xA5A5A5A5u;
    EXPECT_EQ(bits(f("modf", {-2.5f, fv})), bits(-0.5f));
    EXPECT_EQ(bits(*fv), bits(-2.0f));
    EXPECT_EQ(reinterpret_cast<uint32_t*>(fv)[1], 0xA5A5A5A5u);

    double* dv = host.new_var<double>(0);
    // Both parts keep the sign of the input: -2.5 splits into -0.5 and -2.0.
    EXPECT_EQ(bits(d("modf", {-2.5, dv})), bits(-0.5));
    EXPECT_EQ(bits(*dv), bits(-2.0));
    EXPECT_EQ(bits(d("modf", {7.0, dv})), bits(0.0));
    EXPECT_EQ(bits(*dv), bits(7.0));
}

// The first six mid rows cover every order of 1, 2 and 3. With ties mid is not the median: {9, 9,
// 5} answers 5, where the median would be 9.
TEST_F(MathFunctions, MinMidMax) {
    expect_ints({
        {"min", {3, 1, 2}, 1}, {"max", {3, 1, 2}, 3}, {"min", {2, 2}, 2}, {"min", {-1, 1}, -1},
        {"max", {kMinInt, 2147483647}, 2147483647}, {"min", {1, 2, 0}, 0}, {"max", {1, 3, 2}, 3},
        {"mid", {1, 2, 3}, 2}, {"mid", {3, 2, 1}, 2}, {"mid", {1, 3, 2}, 2}, {"mid", {3, 1, 2}, 2},
        {"mid", {2, 1, 3}, 2}, {"mid", {2, 3, 1}, 2},
        // With a tie the smallest of the three wins.
        {"mid", {5, 9, 9}, 5}, {"mid", {9, 5, 9}, 5}, {"mid", {9, 9, 5}, 5}, {"mid", {5, 5, 9}, 5},
        {"mid", {9, 5, 5}, 5}, {"mid", {5, 9, 5}, 5}, {"mid", {7, 7, 7}, 7},
    });

    EXPECT_EQ(bits(f("min", {1.5f, -2.5f})), bits(-2.5f));
    EXPECT_EQ(bits(f("max", {1.5f, -2.5f, 4.0f})), bits(4.0f));
    EXPECT_EQ(bits(d("min", {0.5, 0.25, 0.75})), bits(0.25));
    EXPECT_EQ(bits(d("max", {0.5, 0.25})), bits(0.5));
    EXPECT_EQ(bits(f("mid", {9.0f, 5.0f, 9.0f})), bits(5.0f));
    EXPECT_EQ(bits(d("mid", {3.0, 1.0, 2.0})), bits(2.0));
    // Equal values: two arguments answer b, three keep the first.
    EXPECT_EQ(bits(d("min", {0.0, -0.0})), bits(-0.0));
    // 0.0 and -0.0 compare equal, so only their bits reveal which argument was returned.
    EXPECT_EQ(bits(d("min", {0.0, -0.0, -0.0})), bits(0.0));
}

// A refused value answers kMinInt and leaves the unit as it was. The steps depend on each other,
// since each get reads what the earlier sets left behind.
TEST_F(MathFunctions, AngleUnitAcceptsOnlyZeroAndOne) {
    EXPECT_EQ(i("mathlib_set_angleunit", {2}), kMinInt);
    EXPECT_EQ(i("mathlib_set_angleunit", {-1}), kMinInt);
    EXPECT_EQ(i("mathlib_get_angleunit", {}), 0);
    EXPECT_EQ(i("mathlib_set_angleunit", {1}), 1);
    EXPECT_EQ(i("mathlib_get_angleunit", {}), 1);
    // Repeats the refusal while the unit is 1, so a set that fell back to 0 on bad input would be
    // noticed.
    EXPECT_EQ(i("mathlib_set_angleunit", {kMinInt}), kMinInt);
    EXPECT_EQ(i("mathlib_get_angleunit", {}), 1);
    // The answer 1 means accepted; it is not the new unit, which is 0 here.
    EXPECT_EQ(i("mathlib_set_angleunit", {0}), 1);
    EXPECT_EQ(i("mathlib_get_angleunit", {}), 0);
}

}  // namespace
