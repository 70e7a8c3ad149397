// handlers.hpp: the math module's script-callable handlers. The plain
// library functions share three templates over float and double; the
// module's own behaviour lives in named handlers defined by family.
#pragma once

#include "math2d.hpp"

namespace krvmath {

// A float variant computes in double and rounds to single on return; a
// double variant computes in double.
template <class T, double (*F)(double)> int32_t unary() {
    return ret(static_cast<T>(F(pop<T>())));
}
template <class T, double (*F)(double, double)> int32_t binary() {
    auto [x, y] = pop_args<T, T>();
    return ret(static_cast<T>(F(x, y)));
}
template <class T, bool (*P)(double)> int32_t classify() {
    return ret(int32_t(P(pop<T>()) ? 1 : 0));
}

// The library functions, addressable as template arguments.
namespace fn {
inline double fabs(double x) { return std::fabs(x); }
inline double exp(double x) { return std::exp(x); }
inline double log(double x) { return std::log(x); }
inline double log10(double x) { return std::log10(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline double cosh(double x) { return std::cosh(x); }
inline double sinh(double x) { return std::sinh(x); }
inline double tanh(double x) { return std::tanh(x); }
inline double ceil(double x) { return std::ceil(x); }
inline double floor(double x) { return std::floor(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
inline double hypot(double x, double y) { return std::hypot(x, y); }
inline double fmod(double x, double y) { return std::fmod(x, y); }
inline double copysign(double x, double y) { return std::copysign(x, y); }
inline bool isfinite(double x) { return std::isfinite(x); }
inline bool isinf(double x) { return std::isinf(x); }
inline bool isnan(double x) { return std::isnan(x); }
}  // namespace fn

// elementary.cpp: integer variants, logarithms, exponent splits, extremes.
int32_t abs_i();
int32_t sqrt_i();
int32_t pow_i();
int32_t pow_di();          // double base, int exponent
int32_t copysign_i();
int32_t imod_i();
int32_t frexp_f();
int32_t frexp_d();
int32_t ldexp_f();
int32_t ldexp_d();
int32_t log_base_f();
int32_t log_base_d();
int32_t log2_f();
int32_t log2_d();
int32_t modf_f();
int32_t modf_d();
int32_t min_i();           // two or three arguments, told apart by arg_count
int32_t min_f();
int32_t min_d();
int32_t max_i();
int32_t max_f();
int32_t max_d();
int32_t mid_i();
int32_t mid_f();
int32_t mid_d();

// trig.cpp: table-driven integer trigonometry and the angle-unit variants.
int32_t cos_i();
int32_t cos_f();
int32_t cos_d();
int32_t sin_i();
int32_t sin_f();
int32_t sin_d();
int32_t tan_i();
int32_t tan_f();
int32_t tan_d();
int32_t acos_i();
int32_t acos_f();
int32_t acos_d();
int32_t asin_i();
int32_t asin_f();
int32_t asin_d();
int32_t atan_i();
int32_t atan_f();
int32_t atan_d();
int32_t atan2_i();
int32_t atan2_f();
int32_t atan2_d();

// random.cpp
int32_t rand_i();
int32_t rand_f();
int32_t rand_d();
int32_t rand_seed_i();

// geometry.cpp
int32_t get_distx_i();
int32_t get_disty_i();
int32_t fget_angle_i();
int32_t fget_dist_i();
int32_t near_angle_i();
int32_t near_value_i();
int32_t near_value_f();
int32_t near_value_d();

// convert.cpp: fixed point, angle conversions, the angle unit.
int32_t itofix_i();
int32_t fixtoi_i();
int32_t ftofix_i();
int32_t fixtof_f();
int32_t dtofix_i();
int32_t fixtod_d();
int32_t degtomil_i();
int32_t degtomil_f();
int32_t degtomil_d();
int32_t miltodeg_i();
int32_t miltodeg_f();
int32_t miltodeg_d();
int32_t degtorad_f();
int32_t degtorad_d();
int32_t radtodeg_f();
int32_t radtodeg_d();
int32_t get_angleunit();
int32_t set_angleunit();

}  // namespace krvmath
