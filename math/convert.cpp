// convert.cpp: fixed-point conversions, degrees to thousandths and back,
// degrees to radians and back, and the angle unit.
#include "handlers.hpp"

namespace krvmath {
namespace {

// 8, 16 and 24 are the only fraction widths; the int conversions scale by
// 2^bits, the float and double ones by 2^bits - 1.
bool valid_width(int32_t bits) { return bits == 8 || bits == 16 || bits == 24; }
double fix_scale(int32_t bits) { return double((1u << bits) - 1u); }

template <class T> int32_t to_fix() {
    auto [value, bits] = pop_args<T, int32_t>();
    return ret(valid_width(bits) ? trunc_int(double(value) * fix_scale(bits)) : int32_t(0));
}
template <class T> int32_t from_fix() {
    auto [value, bits] = pop_args<int32_t, int32_t>();
    return ret(static_cast<T>(valid_width(bits) ? double(value) / fix_scale(bits) : 0.0));
}

template <class T> int32_t degtomil_t() {
    T deg = pop<T>();
    return ret(static_cast<T>(deg >= -360 && deg <= 360 ? double(deg) * 1000.0 : 0.0));
}
template <class T> int32_t miltodeg_t() {
    T mil = pop<T>();
    return ret(static_cast<T>(mil >= -360000 && mil <= 360000 ? double(mil) / 1000.0 : 0.0));
}
template <class T> int32_t degtorad_t() { return ret(static_cast<T>(double(pop<T>()) * 0.017453292519943295)); }
template <class T> int32_t radtodeg_t() { return ret(static_cast<T>(double(pop<T>()) * 57.29577951308232)); }

}  // namespace

// Plain 32-bit shifts: bits shifted out of the top are lost.
int32_t itofix_i() {
    auto [value, bits] = pop_args<int32_t, int32_t>();
    return ret(valid_width(bits) ? wrap(uint32_t(value) << bits) : int32_t(0));
}
int32_t fixtoi_i() {
    auto [value, bits] = pop_args<int32_t, int32_t>();
    return ret(valid_width(bits) ? int32_t(value >> bits) : int32_t(0));  // arithmetic: sign kept
}
int32_t ftofix_i() { return to_fix<float>(); }
int32_t dtofix_i() { return to_fix<double>(); }
int32_t fixtof_f() { return from_fix<float>(); }
int32_t fixtod_d() { return from_fix<double>(); }

int32_t degtomil_i() {
    int32_t deg = pop<int32_t>();
    return ret(deg >= -360 && deg <= 360 ? int32_t(deg * 1000) : int32_t(0));
}
int32_t degtomil_f() { return degtomil_t<float>(); }
int32_t degtomil_d() { return degtomil_t<double>(); }
int32_t miltodeg_i() {
    int32_t mil = pop<int32_t>();
    return ret(mil >= -360000 && mil <= 360000 ? int32_t(mil / 1000) : int32_t(0));
}
int32_t miltodeg_f() { return miltodeg_t<float>(); }
int32_t miltodeg_d() { return miltodeg_t<double>(); }
int32_t degtorad_f() { return degtorad_t<float>(); }
int32_t degtorad_d() { return degtorad_t<double>(); }
int32_t radtodeg_f() { return radtodeg_t<float>(); }
int32_t radtodeg_d() { return radtodeg_t<double>(); }

int32_t get_angleunit() { return ret(g.angle_unit); }

// Compared unsigned, so every negative unit is refused.
int32_t set_angleunit() {
    int32_t unit = pop<int32_t>();
    if (uint32_t(unit) > 1u) return ret(kMinInt);
    g.angle_unit = unit;
    return ret(int32_t(1));
}

}  // namespace krvmath
