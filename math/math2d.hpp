// math2d.hpp: what the math module's files share: its state (angle unit,
// trigonometric tables, generator words), the services record, the helpers
// that pop arguments and push results, and the computations behind handlers.
#pragma once

#include <krv/krv.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

namespace krvmath {

constexpr int32_t kMinInt = INT32_MIN;    // the refusal value, "min_int"
constexpr double kRadian = 57295.77951;   // thousandths of a degree per radian, as stored
constexpr double kPi = 3.141592653589793; // the value of pi_double
constexpr int32_t kQuarter = 90000, kHalf = 180000, kTurn = 360000;

// Module-wide state, filled by the start hook and never freed.
struct State {
    int32_t angle_unit = 0;                // 0: thousandths of a degree, 1: radians
    uint32_t mwc_z = 0, mwc_w = 0;         // multiply-with-carry words
    uint32_t lcg_state = 0;                // companion linear congruential word
    int32_t sin_table[kQuarter + 1];       // sine of i thousandths of a degree, in thousandths
    int32_t cos_table[kQuarter + 1];
    int32_t asin_table[2001];              // arcsine of (k - 1000) / 1000, in thousandths of a degree
    int32_t acos_table[2001];
};
extern State g;
extern RuntimeServices* rt;

// 32-bit two's-complement arithmetic done on unsigned words, so that
// overflow wraps instead of being undefined.
constexpr int32_t wrap(uint32_t u) { return static_cast<int32_t>(u); }
constexpr int32_t add(int32_t a, int32_t b) { return wrap(uint32_t(a) + uint32_t(b)); }
constexpr int32_t sub(int32_t a, int32_t b) { return wrap(uint32_t(a) - uint32_t(b)); }
constexpr int32_t neg(int32_t a) { return wrap(0u - uint32_t(a)); }
constexpr int32_t iabs(int32_t a) { return a < 0 ? neg(a) : a; }  // abs(min_int) is min_int

// Truncation toward zero to a script int. NaN and values outside the int
// range give min_int, the value the x86 conversion yields for them.
inline int32_t trunc_int(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return kMinInt;
    return static_cast<int32_t>(v);
}

// Start hook: seeds the generators, builds the tables, resets the angle unit.
void start_hook();

// Generators (random.cpp).
uint32_t lcg_next();                        // next value 0..32767 of the companion generator
uint32_t mwc_next();                        // advances both MWC words, returns the raw word
int32_t rand_int(int32_t a, int32_t b);     // inclusive bounds, either order
void rand_seed(int32_t seed);

// Integer trigonometry (trig.cpp): angles and results as the tables keep them.
int32_t int_cos(int32_t a);
int32_t int_sin(int32_t a);
int32_t int_tan(int32_t a);

// Plane geometry (geometry.cpp).
int32_t get_distx(int32_t angle, int32_t distance);
int32_t get_disty(int32_t angle, int32_t distance);
int32_t fget_angle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t fget_dist(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t near_angle(int32_t angle, int32_t target, int32_t step);

// Argument stack: one pop per parameter code, last argument first.
template <class T> T pop();
template <> inline int32_t pop<int32_t>() { return rt->pop_int(); }
template <> inline float pop<float>() { return rt->pop_float(); }
template <> inline double pop<double>() { return rt->pop_double(); }
template <> inline int32_t* pop<int32_t*>() { return static_cast<int32_t*>(rt->pop_pointer()); }
template <> inline float* pop<float*>() { return rt->pop_float_pointer(); }
template <> inline double* pop<double*>() { return rt->pop_double_pointer(); }

// Pops a call's arguments and hands them back in script order.
template <class... T> std::tuple<T...> pop_args() {
    std::tuple<T...> args;
    constexpr size_t n = sizeof...(T);
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((std::get<n - 1 - I>(args) = pop<std::tuple_element_t<n - 1 - I, std::tuple<T...>>>()), ...);
    }(std::make_index_sequence<n>{});
    return args;
}

// The module's one error path: an int detail, the 1-based argument position
// and its value. The handler still hands back its result afterwards.
inline void report(int32_t code, const char* name, int32_t position, int32_t value) {
    rt->runtime_error(code, name, 0, position, value);
}

// One result per call, typed by the overload's return code.
inline int32_t ret(int32_t v) { return rt->return_int(v); }
inline int32_t ret(float v) { return rt->return_float(v); }
inline int32_t ret(double v) { return rt->return_double(v); }

// Float and double angles in the current unit, turned into radians and back.
inline double to_radians(double x) { return g.angle_unit == 1 ? x : x * kPi / 180000.0; }
inline double from_radians(double r) { return g.angle_unit == 1 ? r : r * 180000.0 / kPi; }

}  // namespace krvmath
