// trig.cpp: trigonometry. Integer angles are thousandths of a degree and
// integer values thousandths; sin, cos, asin and acos read the start hook's
// tables. Float and double variants honour the angle unit.
#include "handlers.hpp"

namespace krvmath {

namespace {
int32_t turn_remainder(int32_t a) {
    int32_t r = a % kTurn;  // truncated, so negative angles give -359999..0
    return r < 0 ? r + kTurn : r;
}
// A float result scaled in double: the product of a single and the factor
// is exact in double before it is truncated.
int32_t scaled(double v, double factor) { return trunc_int(double(static_cast<float>(v)) * factor); }
}  // namespace

int32_t int_cos(int32_t a) {
    int32_t r = turn_remainder(a);
    if (r <= kQuarter) return g.cos_table[r];
    if (r <= kHalf) return -g.cos_table[kHalf - r];
    if (r <= kHalf + kQuarter) return -g.cos_table[r - kHalf];
    return g.cos_table[kTurn - r];
}

int32_t int_sin(int32_t a) {
    int32_t r = turn_remainder(a);
    if (r <= kQuarter) return g.sin_table[r];
    if (r <= kHalf) return g.sin_table[kHalf - r];
    if (r <= kHalf + kQuarter) return -g.sin_table[r - kHalf];
    return -g.sin_table[kTurn - r];
}

// The angle is brought into -180000 < a <= 180000 with unsigned divisions,
// which stay defined for every int, then the right angles are answered
// with the int extremes.
int32_t int_tan(int32_t a) {
    uint32_t u = uint32_t(a);
    if (a >= kHalf) u -= uint32_t(kTurn) * ((u + uint32_t(kHalf)) / uint32_t(kTurn));
    if (wrap(u) <= -kHalf) u += uint32_t(kTurn) * ((uint32_t(-kHalf) - u) / uint32_t(kTurn) + 1u);
    a = wrap(u);
    if (a == kQuarter) return INT32_MAX;
    if (a == -kQuarter) return kMinInt;
    return scaled(std::tan(a / kRadian), 1000.0);
}

namespace {

// The table arcs take their argument in thousandths, -1000..1000 only.
int32_t arc_table(const int32_t* table, const char* name) {
    int32_t x = pop<int32_t>();
    if (x < -1000 || x > 1000) {
        report(171, name, 1, x);
        return ret(kMinInt);
    }
    return ret(table[x + 1000]);
}

template <class T, double (*F)(double)> int32_t forward() {
    return ret(static_cast<T>(F(to_radians(pop<T>()))));
}
template <class T, double (*F)(double)> int32_t inverse() {
    return ret(static_cast<T>(from_radians(F(pop<T>()))));
}
template <class T> int32_t atan2_real() {
    auto [y, x] = pop_args<T, T>();
    return ret(static_cast<T>(from_radians(std::atan2(double(y), double(x)))));
}

double d_sin(double x) { return std::sin(x); }
double d_cos(double x) { return std::cos(x); }
double d_tan(double x) { return std::tan(x); }
double d_asin(double x) { return std::asin(x); }
double d_acos(double x) { return std::acos(x); }
double d_atan(double x) { return std::atan(x); }

}  // namespace

int32_t cos_i() { return ret(int_cos(pop<int32_t>())); }
int32_t cos_f() { return forward<float, d_cos>(); }
int32_t cos_d() { return forward<double, d_cos>(); }
int32_t sin_i() { return ret(int_sin(pop<int32_t>())); }
int32_t sin_f() { return forward<float, d_sin>(); }
int32_t sin_d() { return forward<double, d_sin>(); }
int32_t tan_i() { return ret(int_tan(pop<int32_t>())); }
int32_t tan_f() { return forward<float, d_tan>(); }
int32_t tan_d() { return forward<double, d_tan>(); }

int32_t acos_i() { return arc_table(g.acos_table, "ACOS"); }
int32_t acos_f() { return inverse<float, d_acos>(); }
int32_t acos_d() { return inverse<double, d_acos>(); }
int32_t asin_i() { return arc_table(g.asin_table, "ASIN"); }
int32_t asin_f() { return inverse<float, d_asin>(); }
int32_t asin_d() { return inverse<double, d_asin>(); }

int32_t atan_i() { return ret(scaled(std::atan(pop<int32_t>() / 1000.0), kRadian)); }
int32_t atan_f() { return inverse<float, d_atan>(); }
int32_t atan_d() { return inverse<double, d_atan>(); }

int32_t atan2_i() {
    auto [y, x] = pop_args<int32_t, int32_t>();
    return ret(scaled(std::atan2(double(y), double(x)), kRadian));
}
int32_t atan2_f() { return atan2_real<float>(); }
int32_t atan2_d() { return atan2_real<double>(); }

}  // namespace krvmath
