// geometry_test.cpp: components of a distance, angle and distance between
// points, and stepping toward a target, including 32-bit extremes.
#include "math_fixture.hpp"

namespace {

using MathGeometry = MathTest;

TEST_F(MathGeometry, DistanceComponents) {
    expect_ints({
        {"get_distx", {0, 100}, 100}, {"get_disty", {0, 100}, 0},
        {"get_distx", {90000, 100}, 0}, {"get_disty", {90000, 100}, -100},
        {"get_distx", {60000, 100}, 50}, {"get_disty", {60000, 100}, -86},
        {"get_distx", {45000, 100}, 70}, {"get_distx", {180000, 100}, -100},
        {"get_disty", {270000, 100}, 100}, {"get_distx", {0, -100}, -100},
        {"get_distx", {0, 16777217}, 16777217},  // the product is taken in double
        {"get_distx", {0, kMinInt}, kMinInt}, {"get_disty", {90000, kMinInt}, kMinInt},
        {"get_disty", {270000, kMinInt}, kMinInt},  // 2^31 is outside the int range
    });
}

TEST_F(MathGeometry, AngleBetweenPoints) {
    expect_ints({
        {"fget_angle", {0, 0, 100, 0}, 0}, {"fget_angle", {0, 0, 0, -100}, 90000},
        {"fget_angle", {0, 0, 0, 100}, -90000}, {"fget_angle", {0, 0, -100, 0}, 180000},
        {"fget_angle", {0, 0, 100, -100}, 45000}, {"fget_angle", {5, 5, 5, 5}, 0},
        {"fget_angle", {10, 10, 0, 20}, -135000},
        // Differences wrap in 32 bits: 2147483647 - (-1) is min_int.
        {"fget_angle", {-1, 0, 2147483647, 0}, 180000},
    });
}

TEST_F(MathGeometry, DistanceBetweenPoints) {
    expect_ints({
        {"fget_dist", {0, 0, 3, 4}, 5}, {"fget_dist", {3, 4, 0, 0}, 5}, {"fget_dist", {0, 0, 45999, 0}, 45999},
        {"fget_dist", {0, 0, 46001, 0}, 46000}, {"fget_dist", {0, 0, 100001, 0}, 100000},
        {"fget_dist", {0, 0, 30000, 30000}, 42426}, {"fget_dist", {7, 7, 7, 7}, 0},
        {"fget_dist", {0, 0, 2147483647, 0}, 2147418112},
        {"fget_dist", {-1000000, 0, 999999, 0}, 1999936},
        // |min_int| stays negative, so the halving loop never runs; the
        // length is out of the int range and gives min_int.
        {"fget_dist", {0, 0, kMinInt, 0}, kMinInt}, {"fget_dist", {0, 0, kMinInt, kMinInt}, kMinInt},
        {"fget_dist", {0, 0, 2000000000, 2000000000}, kMinInt},  // the 32-bit sum wraps
    });
}

TEST_F(MathGeometry, NearAngleTurnsTheShortWay) {
    expect_ints({
        {"near_angle", {350000, 10000, 5000}, -5000}, {"near_angle", {0, 90000, 100000}, 90000},
        {"near_angle", {100, 100, 5}, 100}, {"near_angle", {0, 90000, -1000}, 1000},
        {"near_angle", {10000, 350000, 5000}, 365000}, {"near_angle", {1090000, 0, 10}, 9990},
        {"near_angle", {-1070000, 0, 10}, 9990},
        {"near_angle", {180000, 0, 1000}, 179000},   // exactly half a turn: left where it is
        {"near_angle", {-180000, 0, 1000}, -179000},
        {"near_angle", {0, 90000, kMinInt}, 90000},  // |min_int| is taken as 2^31
        {"near_angle", {kMinInt, 0, 1}, -83647}, {"near_angle", {2147483647, 0, 0}, 83647},
        // Near the top of the int range target + 180000 wraps, so an angle the
        // first test moved up can still be above it: the second test runs too.
        {"near_angle", {1791095845, 2147313523, 0}, 2147303141},
    });
}

TEST_F(MathGeometry, NearValueStepsAndStopsAtTheTarget) {
    expect_ints({
        {"near_value", {10, 20, 3}, 13}, {"near_value", {10, 12, 3}, 12}, {"near_value", {20, 10, -3}, 17},
        {"near_value", {5, 5, 1}, 5}, {"near_value", {2147483647, kMinInt, 10}, 2147483637},
        // A step past the target stops there rather than wrapping.
        {"near_value", {2147483640, 2147483647, 100}, 2147483647}, {"near_value", {-2147483640, kMinInt, 100}, kMinInt},
        {"near_value", {10, 20, kMinInt}, 20}, {"near_value", {20, 10, kMinInt}, 10},
    });
    EXPECT_EQ(bits(f("near_value", {10.0f, 20.0f, 3.5f})), bits(13.5f));
    EXPECT_EQ(bits(f("near_value", {1.0f, 1.0f + 0x1p-23f, 0x1p-25f})), bits(1.0f));  // rounds back to 1
    EXPECT_EQ(bits(f("near_value", {20.0f, 10.0f, -30.0f})), bits(10.0f));
    EXPECT_EQ(bits(d("near_value", {0.0, 1.0, 0.25})), bits(0.25));
    EXPECT_EQ(bits(d("near_value", {0.0, -1.0, 2.0})), bits(-1.0));
    EXPECT_EQ(bits(d("near_value", {1.0, 1.0, 0.5})), bits(1.0));
}

}  // namespace
