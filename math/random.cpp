// random.cpp: the two generators and the script's random functions. The
// integer rand draws from a multiply-with-carry generator; the float and
// double rand and the seeding of the MWC words use a 15-bit LCG.
#include "handlers.hpp"

namespace krvmath {

uint32_t lcg_next() {
    g.lcg_state = g.lcg_state * 214013u + 2531011u;
    return (g.lcg_state >> 16) & 32767u;
}

uint32_t mwc_next() {
    g.mwc_z = 36969u * (g.mwc_z & 65535u) + (g.mwc_z >> 16);
    g.mwc_w = 18000u * (g.mwc_w & 65535u) + (g.mwc_w >> 16);
    return (g.mwc_z << 16) + g.mwc_w;
}

int32_t rand_int(int32_t a, int32_t b) {
    uint32_t r = mwc_next();  // advanced on every call, whatever the bounds
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    if (lo < -2147483640 && hi > 2147483640) return wrap(r);  // (nearly) the whole int range
    uint32_t span = uint32_t(hi) - uint32_t(lo) + 1u;         // never 0: the full range is taken above
    return wrap(uint32_t(lo) + r % span);
}

// A remainder modulo 0 does not exist; seed 0 keeps the drawn LCG value as
// it is (x mod 0 = x, as imod does), so mwc_w is 38 and the call is safe.
void rand_seed(int32_t seed) {
    g.lcg_state = uint32_t(seed);
    g.mwc_z = uint32_t(seed);
    int32_t c = int32_t(lcg_next());
    g.mwc_w = uint32_t(seed == 0 ? c : c % seed);  // c >= 0, so c % seed >= 0
}

namespace {

// From a (inclusive) toward b (exclusive) in 32768 steps; a > b counts down.
template <class T> int32_t rand_real() {
    auto [a, b] = pop_args<T, T>();
    double c = lcg_next();
    return ret(static_cast<T>(double(a) + (double(b) - double(a)) * c / 32768.0));
}

}  // namespace

int32_t rand_i() {
    auto [a, b] = pop_args<int32_t, int32_t>();
    return ret(rand_int(a, b));
}
int32_t rand_f() { return rand_real<float>(); }
int32_t rand_d() { return rand_real<double>(); }

int32_t rand_seed_i() {
    rand_seed(pop<int32_t>());
    return ret(int32_t(1));
}

}  // namespace krvmath
