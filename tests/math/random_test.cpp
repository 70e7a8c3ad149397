// random_test.cpp: the generators. Seeded sequences are checked against a
// generator written here from the documented formulas; unseeded draws are
// checked for their bounds.
#include "math_fixture.hpp"

#include <cmath>
#include <set>

namespace {

// The documented generators: a 15-bit LCG and Marsaglia's MWC pair.
struct Reference {
    uint32_t lcg = 0, z = 0, w = 0;
    explicit Reference(int32_t seed) : lcg(uint32_t(seed)), z(uint32_t(seed)) {
        int32_t c = int32_t(lcg_next());
        w = uint32_t(seed == 0 ? c : c % seed);
    }
    uint32_t lcg_next() {
        lcg = lcg * 214013u + 2531011u;
        return (lcg >> 16) & 32767u;
    }
    uint32_t raw() {
        z = 36969u * (z & 65535u) + (z >> 16);
        w = 18000u * (w & 65535u) + (w >> 16);
        return (z << 16) + w;
    }
    int32_t draw(int64_t a, int64_t b) {
        uint32_t r = raw();
        int64_t lo = std::min(a, b), hi = std::max(a, b);
        if (lo < -2147483640 && hi > 2147483640) return int32_t(r);
        return int32_t(lo + int64_t(r % uint64_t(hi - lo + 1)));  // never leaves [lo, hi]
    }
};

using MathRandom = MathTest;

TEST_F(MathRandom, SeedReproducesTheGeneratorSequence) {
    struct Bounds { int32_t a, b; } bounds[] = {
        {0, 1}, {1, 10}, {10, 1}, {-5, 5}, {kMinInt, 2147483647}, {2147483647, kMinInt},
        {-2147483640, 2147483640}, {kMinInt, 0}, {0, 2147483647}, {-1000000, -999990},
        {3, 3},  // equal bounds still advance the generator
    };
    for (int32_t seed : {12345, 1, -7, 2147483647, kMinInt, 32768}) {
        SCOPED_TRACE(seed);
        ASSERT_EQ(i("rand_seed", {seed}), 1);
        Reference ref(seed);
        for (int n = 0; n < 300; ++n) {
            const Bounds& b = bounds[n % std::size(bounds)];
            ASSERT_EQ(i("rand", {b.a, b.b}), ref.draw(b.a, b.b)) << "draw " << n;
        }
        // The float and double rand step only the LCG, from the same seed.
        ASSERT_EQ(i("rand_seed", {seed}), 1);
        Reference lcg(seed);
        for (int n = 0; n < 100; ++n) {
            double c = lcg.lcg_next();
            ASSERT_EQ(bits(f("rand", {-1.0f, 3.0f})), bits(float(-1.0 + 4.0 * c / 32768.0)));
            c = lcg.lcg_next();
            ASSERT_EQ(bits(d("rand", {10.0, 0.0})), bits(10.0 + -10.0 * c / 32768.0));
        }
    }
}

TEST_F(MathRandom, DegenerateSeedsDoNotFault) {
    // Seed 1 leaves mwc_w at 0 for good: every raw word is mwc_z << 16.
    ASSERT_EQ(i("rand_seed", {1}), 1);
    Reference one(1);
    for (int n = 0; n < 50; ++n) {
        int32_t r = i("rand", {kMinInt, 2147483647});
        ASSERT_EQ(r, int32_t(one.raw()));
        ASSERT_EQ(uint32_t(r) & 0xFFFFu, 0u);
    }
    // Seed 0: mwc_z stays 0 and mwc_w starts from the first LCG value, 38.
    ASSERT_EQ(i("rand_seed", {0}), 1);
    Reference zero(0);
    EXPECT_EQ(zero.w, 38u);
    for (int n = 0; n < 50; ++n) ASSERT_EQ(i("rand", {kMinInt, 2147483647}), int32_t(zero.raw()));
    EXPECT_EQ(i("rand", {4, 4}), 4);
}

TEST_F(MathRandom, IntegerBoundsAreInclusiveInEitherOrder) {
    std::set<int32_t> seen_01, seen_10;
    for (int n = 0; n < 2000; ++n) {
        EXPECT_EQ(i("rand", {3, 3}), 3);
        int32_t a = i("rand", {0, 1});
        ASSERT_TRUE(a == 0 || a == 1) << a;
        seen_01.insert(a);
        int32_t b = i("rand", {10, 1});
        ASSERT_TRUE(b >= 1 && b <= 10) << b;
        seen_10.insert(b);
        int32_t c = i("rand", {-2147483640, -2147483639});
        ASSERT_TRUE(c == -2147483640 || c == -2147483639) << c;
        int32_t e = i("rand", {2147483646, 2147483647});
        ASSERT_TRUE(e >= 2147483646) << e;
    }
    EXPECT_EQ(seen_01.size(), 2u);
    EXPECT_EQ(seen_10.size(), 10u);
}

TEST_F(MathRandom, RealDrawsRunFromTheFirstBoundTowardTheSecond) {
    std::set<float> seen;
    for (int n = 0; n < 2000; ++n) {
        float x = f("rand", {0.0f, 1.0f});
        ASSERT_TRUE(x >= 0.0f && x < 1.0f) << x;
        ASSERT_EQ(x * 32768.0f, std::floor(x * 32768.0f)) << "not one of the 32768 steps: " << x;
        seen.insert(x);
        double y = d("rand", {5.0, -5.0});
        ASSERT_TRUE(y <= 5.0 && y > -5.0) << y;
        EXPECT_EQ(bits(f("rand", {2.5f, 2.5f})), bits(2.5f));
    }
    EXPECT_GT(seen.size(), 1500u);
}

}  // namespace
