// elementary.cpp: the module's own variants of the elementary functions:
// integer abs, sqrt, pow, copysign and imod, logarithms to a base, exponent
// splits, and min, mid, max.
#include "handlers.hpp"

namespace krvmath {
namespace {

// x to the power n modulo 2^32. Square-and-multiply gives the same word as
// n - 1 wrapping multiplications, without a loop of up to 2^31 steps.
int32_t int_pow(int32_t x, int32_t n) {
    if (n < 0) return 0;
    uint32_t result = 1, power = uint32_t(x);
    for (uint32_t e = uint32_t(n); e != 0; e >>= 1) {
        if (e & 1u) result *= power;
        power *= power;
    }
    return wrap(result);
}

double pow_int_exponent(double x, int32_t n) {
    uint32_t e = n < 0 ? 0u - uint32_t(n) : uint32_t(n);  // |min_int| fits unsigned
    double result = 1.0, power = x;
    for (; e != 0; e >>= 1) {
        if (e & 1u) result *= power;
        power *= power;
    }
    return n < 0 ? 1.0 / result : result;
}

int32_t int_sqrt(int32_t x) {
    int32_t v = iabs(x);
    if (v == INT32_MAX) return 999999999;
    if (v < 0) return kMinInt;  // abs(min_int) stays negative: the root is NaN
    return static_cast<int32_t>(std::sqrt(double(v)));
}

// Each logarithm is rounded to the variant's precision first, then divided
// in double.
template <class T> double log_ratio(T x, T base) {
    return double(static_cast<T>(std::log(double(x)))) / double(static_cast<T>(std::log(double(base))));
}

template <class T> int32_t frexp_t() {
    auto [x, exponent] = pop_args<T, int32_t*>();
    int k = 0;
    double m = std::frexp(double(x), &k);
    if (exponent) *exponent = k;
    return ret(static_cast<T>(m));
}

template <class T> int32_t ldexp_t() {
    auto [x, n] = pop_args<T, int32_t>();
    return ret(static_cast<T>(std::ldexp(double(x), n)));
}

// Only the variable of the variant's own type is written.
template <class T> int32_t modf_t() {
    auto [x, integral] = pop_args<T, T*>();
    double ip = 0;
    double fraction = std::modf(double(x), &ip);
    if (integral) *integral = static_cast<T>(ip);
    return ret(static_cast<T>(fraction));
}

// Two arguments: a when it wins, else b. Three: the first value, replaced
// in order by each later one that wins.
template <class T, bool Larger> int32_t extreme() {
    auto wins = [](T x, T y) { return Larger ? x > y : x < y; };
    if (rt->arg_count() == 3) {
        auto [a, b, c] = pop_args<T, T, T>();
        T v = a;
        if (wins(b, v)) v = b;
        if (wins(c, v)) v = c;
        return ret(v);
    }
    auto [a, b] = pop_args<T, T>();
    return ret(wins(a, b) ? a : b);
}

// The middle value; when two are equal, the smallest of the three.
template <class T> T mid(T a, T b, T c) {
    if ((a < b && b < c) || (c <= b && b < a) || (b < a && a == c)) return b;
    if ((a < c && c < b) || (b < c && c < a) || (c < a && a == b)) return c;
    return a;
}

template <class T> int32_t mid_t() {
    auto [a, b, c] = pop_args<T, T, T>();
    return ret(mid(a, b, c));
}

}  // namespace

int32_t abs_i() { return ret(iabs(pop<int32_t>())); }
int32_t sqrt_i() { return ret(int_sqrt(pop<int32_t>())); }

int32_t pow_i() {
    auto [x, n] = pop_args<int32_t, int32_t>();
    return ret(int_pow(x, n));
}

int32_t pow_di() {
    auto [x, n] = pop_args<double, int32_t>();
    return ret(pow_int_exponent(x, n));
}

// y = 0 counts as positive; negation wraps, so min_int keeps its sign.
int32_t copysign_i() {
    auto [x, y] = pop_args<int32_t, int32_t>();
    bool flip = (y < 0) != (x < 0);
    return ret(flip ? neg(x) : x);
}

// The two remainders that do not exist are answered without a fault:
// imod(a, 0) is a (x mod 0 = x) and imod(min_int, -1) is 0, the true
// remainder of a division whose quotient overflows.
int32_t imod_i() {
    auto [a, b] = pop_args<int32_t, int32_t>();
    if (b == 0) return ret(a);
    if (b == -1) return ret(int32_t(0));
    return ret(int32_t(a % b));
}

int32_t frexp_f() { return frexp_t<float>(); }
int32_t frexp_d() { return frexp_t<double>(); }
int32_t ldexp_f() { return ldexp_t<float>(); }
int32_t ldexp_d() { return ldexp_t<double>(); }

int32_t log_base_f() {
    auto [x, base] = pop_args<float, float>();
    return ret(static_cast<float>(log_ratio(x, base)));
}
int32_t log_base_d() {
    auto [x, base] = pop_args<double, double>();
    return ret(log_ratio(x, base));
}
int32_t log2_f() { return ret(static_cast<float>(log_ratio(pop<float>(), 2.0f))); }
int32_t log2_d() { return ret(log_ratio(pop<double>(), 2.0)); }

int32_t modf_f() { return modf_t<float>(); }
int32_t modf_d() { return modf_t<double>(); }

int32_t min_i() { return extreme<int32_t, false>(); }
int32_t min_f() { return extreme<float, false>(); }
int32_t min_d() { return extreme<double, false>(); }
int32_t max_i() { return extreme<int32_t, true>(); }
int32_t max_f() { return extreme<float, true>(); }
int32_t max_d() { return extreme<double, true>(); }
int32_t mid_i() { return mid_t<int32_t>(); }
int32_t mid_f() { return mid_t<float>(); }
int32_t mid_d() { return mid_t<double>(); }

}  // namespace krvmath
