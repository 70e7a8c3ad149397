// state.cpp: the start hook. It seeds the generators from the clock and
// fills the four trigonometric tables that make integer sin, cos, asin and
// acos one table read each.
#include "math2d.hpp"

#include <ctime>

namespace krvmath {

State g;
RuntimeServices* rt = nullptr;

namespace {

// Entries truncate toward zero, so they lean toward zero: cos_table[1] is
// 999, cos_table[60000] is 499.
void build_sin_cos() {
    for (int32_t i = 0; i < kQuarter; ++i) {
        double t = i / kRadian;
        g.sin_table[i] = static_cast<int32_t>(std::sin(t) * 1000.0);
        g.cos_table[i] = static_cast<int32_t>(std::cos(t) * 1000.0);
    }
    g.sin_table[kQuarter] = 1000;  // exact ends; the formula would give 999 and 0
    g.cos_table[kQuarter] = 0;
}

// The arc functions are rounded to single precision before scaling, which
// is what makes asin_table[2000] 90000 rather than 89999.
void build_asin_acos() {
    for (int32_t k = 0; k <= 2000; ++k) {
        double x = (k - 1000) / 1000.0;
        g.asin_table[k] = static_cast<int32_t>(static_cast<double>(static_cast<float>(std::asin(x))) * kRadian);
        g.acos_table[k] = static_cast<int32_t>(static_cast<double>(static_cast<float>(std::acos(x))) * kRadian);
    }
}

}  // namespace

void start_hook() {
    g.lcg_state = static_cast<uint32_t>(std::time(nullptr));  // low 32 bits of the seconds
    g.mwc_z = lcg_next() % 32767;
    g.mwc_w = lcg_next() % 32767;
    build_sin_cos();
    build_asin_acos();
    g.angle_unit = 0;
}

}  // namespace krvmath
