// trig_test.cpp: integer trigonometry read from the start hook's tables,
// its range reduction over the whole int range, error 171, and the float
// and double variants in both angle units.
#include "math_fixture.hpp"

#include <cmath>

namespace {

using MathTrig = MathTest;

// Results are thousandths cut toward zero, so cos of 60000 is 499: the tables' divisor is slightly
// below 180000 / pi, which puts the angle just past a third of pi and the product just under 500.
// For sin of 30000 the same excess lands just above 500. Where the tangent has no value, the
// quarter turn gives the largest int and three quarters the smallest; -90000 counts as three
// quarters.
TEST_F(MathTrig, IntegerEdgeCases) {
    expect_ints({
        {"cos", {0}, 1000}, {"cos", {1}, 999}, {"cos", {90000}, 0}, {"cos", {180000}, -1000},
        {"cos", {-90000}, 0}, {"cos", {360000}, 1000}, {"cos", {60000}, 499}, {"cos", {270000}, 0},
        {"sin", {30000}, 500}, {"sin", {-30000}, -500}, {"sin", {270000}, -1000}, {"sin", {450000}, 1000},
        {"sin", {0}, 0}, {"sin", {90000}, 1000}, {"sin", {180000}, 0}, {"sin", {-360000}, 0},
        {"tan", {45000}, 1000}, {"tan", {135000}, -1000}, {"tan", {90000}, 2147483647},
        {"tan", {270000}, kMinInt}, {"tan", {-90000}, kMinInt}, {"tan", {180000}, 0}, {"tan", {-180000}, 0},
        {"tan", {450000}, 2147483647}, {"tan", {0}, 0},
        {"asin", {1000}, 90000}, {"asin", {999}, 87437}, {"asin", {0}, 0}, {"asin", {-1000}, -90000},
        {"acos", {-1000}, 180000}, {"acos", {0}, 90000}, {"acos", {1000}, 0},
        {"atan", {1000}, 45000}, {"atan", {0}, 0}, {"atan", {-1000}, -45000},
        {"atan2", {1, 1}, 45000}, {"atan2", {-1, -1}, -135000}, {"atan2", {0, -1}, 180000},
        {"atan2", {0, 0}, 0}, {"atan2", {1, 0}, 90000},
    });
}

// The tables follow their formula entry for entry: the sine and cosine of
// i / 57295.77951 radians, times 1000, truncated; fixed end entries.
TEST_F(MathTrig, TablesMatchTheirFormula) {
    // Reads each entry up to 200, then every 97th, which keeps the number of host calls small
    // while still crossing the whole quadrant.
    for (int32_t a = 0; a <= 90000; a += (a < 200 ? 1 : 97)) {
        double t = a / 57295.77951;
        int32_t s = a == 90000 ? 1000 : int32_t(std::sin(t) * 1000.0);
        int32_t c = a == 90000 ? 0 : int32_t(std::cos(t) * 1000.0);
        ASSERT_EQ(i("sin", {a}), s) << a;
        ASSERT_EQ(i("cos", {a}), c) << a;
    }
    for (int32_t x = -1000; x <= 1000; ++x) {
        double v = x / 1000.0;
        // The narrowing to float before scaling affects the result. For x = 1000 the float nearest
        // pi / 2 is slightly too large, and the product truncates to 90000; in double throughout
        // it would be just under 90000 and truncate to 89999.
        ASSERT_EQ(i("asin", {x}), int32_t(double(float(std::asin(v))) * 57295.77951)) << x;
        ASSERT_EQ(i("acos", {x}), int32_t(double(float(std::acos(v))) * 57295.77951)) << x;
    }
}

// Every quadrant and every whole turn reads the same first-quadrant entry,
// up to sign, including angles at the ends of the int range.
TEST_F(MathTrig, SineAndCosineSymmetryAcrossQuadrants) {
    for (int32_t a : {0, 1, 12345, 29999, 44999, 60000, 89999, 90000}) {
        SCOPED_TRACE(a);
        int32_t s = i("sin", {a}), c = i("cos", {a});
        EXPECT_EQ(i("sin", {180000 - a}), s);
        EXPECT_EQ(i("sin", {180000 + a}), -s);
        EXPECT_EQ(i("sin", {360000 - a}), a == 0 ? 0 : -s);
        EXPECT_EQ(i("sin", {-a}), -s);
        // Exact negation holds because the sign is applied to an already truncated entry: 60000
        // gives 499, so 120000 must give -499. Rounding down after the sign would give -500.
        EXPECT_EQ(i("cos", {180000 - a}), -c);
        EXPECT_EQ(i("cos", {180000 + a}), -c);
        EXPECT_EQ(i("cos", {360000 - a}), c);
        EXPECT_EQ(i("cos", {-a}), c);
        EXPECT_EQ(i("sin", {a + 5 * 360000}), s);
        EXPECT_EQ(i("cos", {a - 5 * 360000}), c);
    }
    // 2147483647 = 5965 turns + 83647; -2147483648 = -5965 turns - 83648.
    EXPECT_EQ(i("sin", {2147483647}), i("sin", {83647}));
    // The smallest int has no positive counterpart in 32 bits, so a reduction that first negated
    // the angle would overflow here.
    EXPECT_EQ(i("cos", {kMinInt}), i("cos", {-83648}));
    EXPECT_EQ(i("tan", {2147483647}), i("tan", {83647}));
    EXPECT_EQ(i("tan", {kMinInt}), i("tan", {-83648}));
    // 2147483647 - 83647 is 5965 whole turns. One turn is taken off before the quarter is added,
    // since 2147400000 + 90000 would not fit in an int. What is left is 5964 turns plus 90000,
    // where the tangent is at its upper limit.
    EXPECT_EQ(i("tan", {2147483647 - 83647 - 360000 + 90000}), 2147483647);
}

TEST_F(MathTrig, ArcOutsideThousandReportsError171) {
    struct Case { const char* name; const char* label; int32_t x; } cases[] = {
        {"asin", "ASIN", 1001}, {"asin", "ASIN", -1001}, {"acos", "ACOS", 1001},
        {"acos", "ACOS", kMinInt}, {"asin", "ASIN", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.x));
        // Uses call and not i, because the error list is needed too. The helper also requires the
        // call to succeed, so error 171 is reported beside a normal int result and does not fail
        // the call.
        krv::CallResult r = call(c.name, {c.x}, 'I');
        // No real arc can be mistaken for this value: asin stays within -90000 to 90000 and acos
        // within 0 to 180000.
        EXPECT_EQ(r.i, kMinInt);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, 171);
        EXPECT_EQ(r.errors[0].function, c.label);
        EXPECT_EQ(r.errors[0].is_text, 0);
        EXPECT_EQ(r.errors[0].first, 1);
        EXPECT_EQ(r.errors[0].second, c.x);
    }
    // 1000 itself is still in range, so the limit is inclusive.
    EXPECT_TRUE(call("asin", {1000}, 'I').errors.empty());
}

TEST_F(MathTrig, RealVariantsFollowTheAngleUnit) {
    // Thousandths of a degree.
    EXPECT_EQ(bits(d("cos", {180000.0})), bits(-1.0));
    EXPECT_EQ(bits(d("sin", {90000.0})), bits(1.0));
    // The expected values multiply before dividing, and the comparison is bit for bit. Regrouping
    // the conversion, say by a precomputed pi / 180000, could change the last bit and fail.
    EXPECT_EQ(bits(d("tan", {45000.0})), bits(std::tan(45000.0 * M_PI / 180000.0)));
    EXPECT_EQ(bits(d("acos", {-1.0})), bits(180000.0));
    EXPECT_EQ(bits(d("asin", {0.5})), bits(std::asin(0.5) * 180000.0 / M_PI));
    EXPECT_EQ(bits(d("atan", {1.0})), bits(std::atan(1.0) * 180000.0 / M_PI));
    EXPECT_EQ(bits(d("atan2", {-1.0, -1.0})), bits(std::atan2(-1.0, -1.0) * 180000.0 / M_PI));
    EXPECT_EQ(bits(f("cos", {180000.0f})), bits(-1.0f));
    EXPECT_EQ(bits(f("acos", {-1.0f})), bits(180000.0f));
    // The float variant is expected to work in double and round once at the end; a sine taken in
    // float could differ in the last place.
    EXPECT_EQ(bits(f("sin", {30000.0f})), bits(float(std::sin(30000.0 * M_PI / 180000.0))));
    EXPECT_EQ(bits(f("atan2", {1.0f, 0.0f})), bits(90000.0f));

    // Radians: arguments and results are used unchanged.
    ASSERT_EQ(i("mathlib_set_angleunit", {1}), 1);
    // Also shows that the switch took effect: read as thousandths of a degree, an argument of pi
    // would give a cosine close to 1.
    EXPECT_EQ(bits(d("cos", {M_PI})), bits(-1.0));
    EXPECT_EQ(bits(d("acos", {-1.0})), bits(M_PI));
    EXPECT_EQ(bits(d("tan", {0.5})), bits(std::tan(0.5)));
    EXPECT_EQ(bits(d("atan2", {0.0, -1.0})), bits(M_PI));
    EXPECT_EQ(bits(f("sin", {0.5f})), bits(float(std::sin(double(0.5f)))));
    // This is pi rounded to the nearest float, 0x40490FDB, and so not equal to the module's
    // pi_float constant, which is one step lower.
    EXPECT_EQ(bits(f("acos", {-1.0f})), bits(float(M_PI)));
    EXPECT_EQ(bits(f("asin", {1.0f})), bits(float(M_PI / 2)));

    // The integer variants ignore the unit.
    EXPECT_EQ(i("cos", {180000}), -1000);
    EXPECT_EQ(i("acos", {-1000}), 180000);
}

}  // namespace
