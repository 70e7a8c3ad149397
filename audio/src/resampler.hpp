// Sample loaders (each format to float, -1..1) and the four interpolation
// kernels. A kernel reads `before` frames behind and `after` frames ahead of
// the integer position; the mixer keeps those reads inside the buffer.
#pragma once

#include "decoders/decoder.hpp"

#include <cstdint>
#include <cstring>

namespace krv::audio {

template <Fmt F> struct Load;
template <> struct Load<Fmt::I8> {
  static float at(const uint8_t* p, int64_t i) { return float(int8_t(p[i])) * (1.0f / 128.0f); }
};
template <> struct Load<Fmt::I16> {
  static float at(const uint8_t* p, int64_t i) {
    return float(reinterpret_cast<const int16_t*>(p)[i]) * (1.0f / 32768.0f);
  }
};
template <> struct Load<Fmt::P24> {
  static float at(const uint8_t* p, int64_t i) {
    const uint8_t* b = p + i * 3;
    int32_t v = int32_t(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) >> 8;
    return float(v) * (1.0f / 8388608.0f);
  }
};
template <> struct Load<Fmt::I32> {
  static float at(const uint8_t* p, int64_t i) {
    return float(reinterpret_cast<const int32_t*>(p)[i]) * (1.0f / 2147483648.0f);
  }
};
template <> struct Load<Fmt::F32> {
  static float at(const uint8_t* p, int64_t i) { return reinterpret_cast<const float*>(p)[i]; }
};

// The interpolation weight of a 32-bit fraction of a frame: its top 24
// bits, exact in a float, so every loop of the mixer weighs a frame alike.
inline float frac_weight(uint32_t frac) { return float(frac >> 8) * (1.0f / 16777216.0f); }

template <int R> struct Kernel;
template <> struct Kernel<FMOD_DSP_RESAMPLER_NOINTERP> {
  static constexpr int before = 0, after = 0;
  static float apply(const float* s, float) { return s[0]; }
};
template <> struct Kernel<FMOD_DSP_RESAMPLER_LINEAR> {
  static constexpr int before = 0, after = 1;
  static float apply(const float* s, float f) { return s[0] + (s[1] - s[0]) * f; }
};
template <> struct Kernel<FMOD_DSP_RESAMPLER_CUBIC> {  // Catmull-Rom through s[-1..2]
  static constexpr int before = 1, after = 2;
  static float apply(const float* s, float f) {
    float a = s[-1], b = s[0], c = s[1], d = s[2];
    return b + 0.5f * f * (c - a + f * (2.0f * a - 5.0f * b + 4.0f * c - d + f * (3.0f * (b - c) + d - a)));
  }
};
template <> struct Kernel<FMOD_DSP_RESAMPLER_SPLINE> {  // 5th-order Lagrange through s[-2..3]
  static constexpr int before = 2, after = 3;
  static float apply(const float* s, float f) {
    float x = f, xm2 = x + 2, xm1 = x + 1, xp1 = x - 1, xp2 = x - 2, xp3 = x - 3;
    float w0 = -(xm1 * x * xp1 * xp2 * xp3) / 120.0f;
    float w1 = (xm2 * x * xp1 * xp2 * xp3) / 24.0f;
    float w2 = -(xm2 * xm1 * xp1 * xp2 * xp3) / 12.0f;
    float w3 = (xm2 * xm1 * x * xp2 * xp3) / 12.0f;
    float w4 = -(xm2 * xm1 * x * xp1 * xp3) / 24.0f;
    float w5 = (xm2 * xm1 * x * xp1 * xp2) / 120.0f;
    return w0 * s[-2] + w1 * s[-1] + w2 * s[0] + w3 * s[1] + w4 * s[2] + w5 * s[3];
  }
};

constexpr int kMaxBefore = 2, kMaxAfter = 3;

}  // namespace krv::audio
