// geometry.cpp: plane geometry on a screen whose y axis grows downward:
// components of a distance, the angle and distance between points, and
// stepping an angle or a value toward a target. Angles are thousandths of
// a degree; the angle unit is not consulted.
#include "handlers.hpp"

#include <algorithm>

namespace krvmath {

// The cosine is rounded to single precision; its product with the distance
// is taken in double, where it is exact.
int32_t get_distx(int32_t angle, int32_t distance) {
    float c = static_cast<float>(std::cos(angle / kRadian));
    return trunc_int(double(c) * distance);
}

// Negated so that an angle of 90000 points up the screen.
int32_t get_disty(int32_t angle, int32_t distance) {
    float s = static_cast<float>(std::sin(angle / kRadian));
    return neg(trunc_int(double(s) * distance));
}

// Counter-clockwise on screen from +x, in -180000..180000, not wrapped.
int32_t fget_angle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t dx = sub(x2, x1), dy = sub(y1, y2);  // dy is taken upward
    if (dx == 0 && dy == 0) return 0;
    return trunc_int(double(static_cast<float>(std::atan2(double(dy), double(dx)))) * kRadian);
}

// Components are halved until their 32-bit sum is below 46000, which keeps
// the squares small; halving drops low bits, so long distances come out
// slightly short. The loop ends within 32 rounds: the shifts reach 0 or -1.
int32_t fget_dist(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t ax = iabs(sub(x2, x1)), ay = iabs(sub(y2, y1));
    double m = 1;
    while (add(ax, ay) >= 46000) {
        ax >>= 1;
        ay >>= 1;
        m *= 2;
    }
    return trunc_int(std::sqrt(double(ax) * ax + double(ay) * ay) * m);
}

// Steps value toward target by |step| without passing it. The sum is taken
// exactly (|min_int| is 2^31), so a step that would pass the target stops
// there instead of wrapping around the int range.
static int32_t step_toward(int32_t value, int32_t target, int32_t step) {
    int64_t s = step < 0 ? -int64_t(step) : int64_t(step);
    if (value < target) return int32_t(std::min<int64_t>(int64_t(value) + s, target));
    return int32_t(std::max<int64_t>(int64_t(value) - s, target));
}

// The angle is first moved by whole turns to within half a turn of the
// target (unsigned divisions, wrapping sums), then stepped toward it. The
// two tests run one after the other: where target + 180000 wraps, an angle
// the first one moved up can still be above the second bound.
int32_t near_angle(int32_t angle, int32_t target, int32_t step) {
    const uint32_t turn = uint32_t(kTurn);
    if (angle < sub(target, kHalf)) {
        uint32_t q = (uint32_t(target) - uint32_t(kHalf) - uint32_t(angle) - 1u) / turn;
        angle = wrap(uint32_t(angle) + turn * (q + 1u));
    }
    if (angle > add(target, kHalf)) {
        uint32_t q = (uint32_t(angle) - uint32_t(target) - uint32_t(kHalf) - 1u) / turn;
        angle = wrap(uint32_t(angle) - turn * (q + 1u));
    }
    return step_toward(angle, target, step);
}

namespace {

// The float step is rounded to single precision before the comparison
// with the target.
float magnitude(float s) { return std::fabs(s); }
double magnitude(double s) { return std::fabs(s); }
float moved(float v, float s, bool up) { return static_cast<float>(up ? double(v) + s : double(v) - s); }
double moved(double v, double s, bool up) { return up ? v + s : v - s; }

template <class T> T near_value(T value, T target, T step) {
    T s = magnitude(step);
    if (value < target) {
        T v = moved(value, s, true);
        return v > target ? target : v;
    }
    T v = moved(value, s, false);
    return v < target ? target : v;
}

template <class T> int32_t near_value_t() {
    auto [value, target, step] = pop_args<T, T, T>();
    return ret(near_value(value, target, step));
}

}  // namespace

int32_t get_distx_i() {
    auto [angle, distance] = pop_args<int32_t, int32_t>();
    return ret(get_distx(angle, distance));
}
int32_t get_disty_i() {
    auto [angle, distance] = pop_args<int32_t, int32_t>();
    return ret(get_disty(angle, distance));
}
int32_t fget_angle_i() {
    auto [x1, y1, x2, y2] = pop_args<int32_t, int32_t, int32_t, int32_t>();
    return ret(fget_angle(x1, y1, x2, y2));
}
int32_t fget_dist_i() {
    auto [x1, y1, x2, y2] = pop_args<int32_t, int32_t, int32_t, int32_t>();
    return ret(fget_dist(x1, y1, x2, y2));
}
int32_t near_angle_i() {
    auto [angle, target, step] = pop_args<int32_t, int32_t, int32_t>();
    return ret(near_angle(angle, target, step));
}
int32_t near_value_i() {
    auto [value, target, step] = pop_args<int32_t, int32_t, int32_t>();
    return ret(step_toward(value, target, step));
}
int32_t near_value_f() { return near_value_t<float>(); }
int32_t near_value_d() { return near_value_t<double>(); }

}  // namespace krvmath
