// Linear resampling of 16-bit sounds into the stereo float block, the loop
// nearly every voice runs: positions advance in vector lanes, each frame and
// its successor are picked from a window of the sound loaded whole (AVX-512,
// AVX2) or loaded one by one (SSE2), and weights, gains and the sum are float.
// Built without contracted multiply-adds, so every path agrees bit for bit.
#include "mix_lerp.hpp"
#include "resampler.hpp"

#include <cstring>
// gcc 12's AVX-512 headers build casts on a self-initialised "undefined"
// vector, which its own uninitialised-use check then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace krv::audio {

namespace {

constexpr float kWeightScale = 1.0f / 16777216.0f;  // frac_weight's 2^-24

// The frames a vector loop leaves over, one at a time.
inline __attribute__((always_inline)) void stereo_tail(const int16_t* src, uint64_t pos, uint64_t step, unsigned i,
                                                       unsigned m, float* acc, float gl, float gr) {
  for (; i < m; ++i, pos += step) {
    const int16_t* a = src + 2 * (pos >> 32);
    const float w = frac_weight(uint32_t(pos));
    const float l = float(a[0]), r = float(a[1]);
    acc[2 * i] += (l + (float(a[2]) - l) * w) * gl;
    acc[2 * i + 1] += (r + (float(a[3]) - r) * w) * gr;
  }
}

inline __attribute__((always_inline)) void mono_tail(const int16_t* src, uint64_t pos, uint64_t step, unsigned i,
                                                     unsigned m, float* acc, float gl, float gr) {
  for (; i < m; ++i, pos += step) {
    const int16_t* a = src + (pos >> 32);
    const float c = float(a[0]);
    const float v = c + (float(a[1]) - c) * frac_weight(uint32_t(pos));
    acc[2 * i] += v * gl;
    acc[2 * i + 1] += v * gr;
  }
}

// --- Baseline x86-64 (SSE2): four frames a step, each frame loaded by itself

__m128 weights4(uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3) {
  const __m128i top = _mm_srli_epi32(_mm_setr_epi32(int(uint32_t(p0)), int(uint32_t(p1)), int(uint32_t(p2)),
                                                    int(uint32_t(p3))), 8);
  return _mm_mul_ps(_mm_cvtepi32_ps(top), _mm_set1_ps(kWeightScale));
}

__m128i load64(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

void stereo_sse2(const int16_t* src, uint64_t /*avail*/, uint32_t frac, uint64_t step, unsigned m, float* acc, float gl,
                 float gr) {
  const __m128 g = _mm_setr_ps(gl, gr, gl, gr);
  uint64_t pos = frac;
  // Two frames: this and the next sample pair of each, widened to floats.
  auto two = [&](uint64_t p0, uint64_t p1, __m128 w, float* o) {
    const __m128i ab = _mm_unpacklo_epi64(load64(src + 2 * (p0 >> 32)), load64(src + 2 * (p1 >> 32)));
    const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16));
    const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(ab, ab), 16));
    const __m128 cur = _mm_movelh_ps(lo, hi), nxt = _mm_movehl_ps(hi, lo);
    const __m128 v = _mm_add_ps(cur, _mm_mul_ps(_mm_sub_ps(nxt, cur), w));
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(v, g)));
  };
  unsigned i = 0;
  for (; i + 4 <= m; i += 4) {
    const uint64_t p1 = pos + step, p2 = p1 + step, p3 = p2 + step;
    const __m128 w = weights4(pos, p1, p2, p3);
    two(pos, p1, _mm_unpacklo_ps(w, w), acc + 2 * i);
    two(p2, p3, _mm_unpackhi_ps(w, w), acc + 2 * i + 4);
    pos = p3 + step;
  }
  stereo_tail(src, pos, step, i, m, acc, gl, gr);
}

void mono_sse2(const int16_t* src, uint64_t /*avail*/, uint32_t frac, uint64_t step, unsigned m, float* acc, float gl,
               float gr) {
  const __m128 g = _mm_setr_ps(gl, gr, gl, gr);
  auto two = [&](uint64_t p) {  // this sample and the next, as one 32-bit lane
    int32_t v;
    std::memcpy(&v, src + (p >> 32), 4);
    return v;
  };
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 4 <= m; i += 4) {
    const uint64_t p1 = pos + step, p2 = p1 + step, p3 = p2 + step;
    const __m128i px = _mm_setr_epi32(two(pos), two(p1), two(p2), two(p3));
    const __m128 cur = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(px, 16), 16));
    const __m128 nxt = _mm_cvtepi32_ps(_mm_srai_epi32(px, 16));
    const __m128 v = _mm_add_ps(cur, _mm_mul_ps(_mm_sub_ps(nxt, cur), weights4(pos, p1, p2, p3)));
    float* o = acc + 2 * i;
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(v, v), g)));
    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(v, v), g)));
    pos = p3 + step;
  }
  mono_tail(src, pos, step, i, m, acc, gl, gr);
}

// --- AVX-512: sixteen or eight frames a step from a window of 32 ----------
// Each step loads the 32 frames from the first one it reads and picks each
// frame and its successor with two-source permutes, so no load waits on a
// position. Sixteen frames fit the window while a frame advances less than
// 29/15 of a frame (voices up to nearly twice their rate), eight up to 29/7;
// faster voices take the SSE2 loop.

constexpr uint64_t kWindowStep = (uint64_t(29) << 32) / 15, kWindowStep8 = (uint64_t(29) << 32) / 7;

__attribute__((target("avx512f"))) __m512i positions8(uint64_t first, uint64_t step) {
  return _mm512_setr_epi64(int64_t(first), int64_t(first + step), int64_t(first + 2 * step),
                           int64_t(first + 3 * step), int64_t(first + 4 * step), int64_t(first + 5 * step),
                           int64_t(first + 6 * step), int64_t(first + 7 * step));
}

// Sixteen 32.32 positions in two vectors of eight, split by permutes into
// the integer parts and the fractions of frames 0..15.
struct Positions16 {
  __m512i a, b;
  __attribute__((target("avx512f"))) __m512i whole() const {
    return _mm512_permutex2var_epi32(
        a, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
  }
  __attribute__((target("avx512f"))) __m512i fraction() const {
    return _mm512_permutex2var_epi32(
        a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
  }
};

__attribute__((target("avx512f"))) __m512 weights16(__m512i fraction) {
  return _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(fraction, 8)), _mm512_set1_ps(kWeightScale));
}

// acc[0..15] += (cur + (next - cur) * w) * g for eight stereo frames whose
// samples are eight 16-bit pairs.
__attribute__((target("avx512f"))) void lerp8_stereo(__m256i cur16, __m256i next16, __m512 w, __m512 g, float* o) {
  const __m512 cur = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(cur16));
  const __m512 next = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(next16));
  const __m512 v = _mm512_add_ps(cur, _mm512_mul_ps(_mm512_sub_ps(next, cur), w));
  _mm512_storeu_ps(o, _mm512_add_ps(_mm512_loadu_ps(o), _mm512_mul_ps(v, g)));
}

// Eight frames a step for the faster voices: the same window and picks.
__attribute__((target("avx512f"))) void stereo_avx512_8(const int16_t* src, uint64_t avail, uint32_t frac,
                                                         uint64_t step, unsigned m, float* acc, float gl, float gr) {
  const auto* frames = reinterpret_cast<const int32_t*>(src);
  const __m512 g = _mm512_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr);
  const __m512i one = _mm512_set1_epi32(1), advance = _mm512_set1_epi64(int64_t(8 * step));
  const __m512i whole = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i lo = _mm512_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
  __m512i p = positions8(frac, step);
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 8 <= m; i += 8) {
    const uint64_t base = pos >> 32;
    if (base + 32 > avail) break;
    const __m512i w0 = _mm512_loadu_si512(frames + base), w1 = _mm512_loadu_si512(frames + base + 16);
    const __m512i rel = _mm512_sub_epi32(_mm512_permutexvar_epi32(whole, p), _mm512_set1_epi32(int(base)));
    const __m512i cur = _mm512_permutex2var_epi32(w0, rel, w1);
    const __m512i next = _mm512_permutex2var_epi32(w0, _mm512_add_epi32(rel, one), w1);
    lerp8_stereo(_mm512_castsi512_si256(cur), _mm512_castsi512_si256(next), weights16(_mm512_permutexvar_epi32(lo, p)),
                 g, acc + 2 * i);
    p = _mm512_add_epi64(p, advance);
    pos += 8 * step;
  }
  stereo_sse2(src + 2 * (pos >> 32), avail - (pos >> 32), uint32_t(pos), step, m - i, acc + 2 * i, gl, gr);
}

__attribute__((target("avx512f"))) void mono_avx512_8(const int16_t* src, uint64_t avail, uint32_t frac,
                                                       uint64_t step, unsigned m, float* acc, float gl, float gr) {
  const __m512 g = _mm512_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr);
  const __m512i one = _mm512_set1_epi32(1), advance = _mm512_set1_epi64(int64_t(8 * step));
  const __m512i whole = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i fraction = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i spread = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  __m512i p = positions8(frac, step);
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 8 <= m; i += 8) {
    const uint64_t base = pos >> 32;
    if (base + 33 > avail) break;
    const __m512i even = _mm512_loadu_si512(src + base), odd = _mm512_loadu_si512(src + base + 1);
    const __m512i rel = _mm512_sub_epi32(_mm512_permutexvar_epi32(whole, p), _mm512_set1_epi32(int(base)));
    const __m512i pick = _mm512_or_si512(_mm512_srli_epi32(rel, 1), _mm512_slli_epi32(_mm512_and_si512(rel, one), 4));
    const __m512i px = _mm512_permutex2var_epi32(even, pick, odd);
    const __m512 cur = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_slli_epi32(px, 16), 16));
    const __m512 next = _mm512_cvtepi32_ps(_mm512_srai_epi32(px, 16));
    const __m512 w = weights16(_mm512_permutexvar_epi32(fraction, p));
    const __m512 v = _mm512_add_ps(cur, _mm512_mul_ps(_mm512_sub_ps(next, cur), w));
    float* o = acc + 2 * i;
    _mm512_storeu_ps(o, _mm512_add_ps(_mm512_loadu_ps(o), _mm512_mul_ps(_mm512_permutexvar_ps(spread, v), g)));
    p = _mm512_add_epi64(p, advance);
    pos += 8 * step;
  }
  mono_sse2(src + (pos >> 32), avail - (pos >> 32), uint32_t(pos), step, m - i, acc + 2 * i, gl, gr);
}

__attribute__((target("avx512f"))) void stereo_avx512(const int16_t* src, uint64_t avail, uint32_t frac,
                                                       uint64_t step, unsigned m, float* acc, float gl, float gr) {
  if (step >= kWindowStep8) return stereo_sse2(src, avail, frac, step, m, acc, gl, gr);
  if (step >= kWindowStep) return stereo_avx512_8(src, avail, frac, step, m, acc, gl, gr);
  const auto* frames = reinterpret_cast<const int32_t*>(src);  // a stereo frame is one 32-bit lane
  const __m512 g = _mm512_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr);
  const __m512i one = _mm512_set1_epi32(1), advance = _mm512_set1_epi64(int64_t(16 * step));
  const __m512i lo = _mm512_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);  // weight per sample
  Positions16 p{positions8(frac, step), positions8(frac + 8 * step, step)};
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 16 <= m; i += 16) {
    const uint64_t base = pos >> 32;
    if (base + 32 > avail) break;
    const __m512i w0 = _mm512_loadu_si512(frames + base), w1 = _mm512_loadu_si512(frames + base + 16);
    const __m512i rel = _mm512_sub_epi32(p.whole(), _mm512_set1_epi32(int(base)));
    const __m512i cur = _mm512_permutex2var_epi32(w0, rel, w1);
    const __m512i next = _mm512_permutex2var_epi32(w0, _mm512_add_epi32(rel, one), w1);
    const __m512 wa = weights16(_mm512_permutexvar_epi32(lo, p.a)), wb = weights16(_mm512_permutexvar_epi32(lo, p.b));
    lerp8_stereo(_mm512_castsi512_si256(cur), _mm512_castsi512_si256(next), wa, g, acc + 2 * i);
    lerp8_stereo(_mm512_extracti64x4_epi64(cur, 1), _mm512_extracti64x4_epi64(next, 1), wb, g, acc + 2 * i + 16);
    p.a = _mm512_add_epi64(p.a, advance);
    p.b = _mm512_add_epi64(p.b, advance);
    pos += 16 * step;
  }
  stereo_sse2(src + 2 * (pos >> 32), avail - (pos >> 32), uint32_t(pos), step, m - i, acc + 2 * i, gl, gr);
}

__attribute__((target("avx512f"))) void mono_avx512(const int16_t* src, uint64_t avail, uint32_t frac,
                                                     uint64_t step, unsigned m, float* acc, float gl, float gr) {
  if (step >= kWindowStep8) return mono_sse2(src, avail, frac, step, m, acc, gl, gr);
  if (step >= kWindowStep) return mono_avx512_8(src, avail, frac, step, m, acc, gl, gr);
  const __m512 g = _mm512_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr, gl, gr);
  const __m512i one = _mm512_set1_epi32(1), advance = _mm512_set1_epi64(int64_t(16 * step));
  const __m512i first8 = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i last8 = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  Positions16 p{positions8(frac, step), positions8(frac + 8 * step, step)};
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 16 <= m; i += 16) {
    const uint64_t base = pos >> 32;
    if (base + 33 > avail) break;
    // Sample pairs from an even and from an odd start: pair k of either
    // holds a sample and its successor.
    const __m512i even = _mm512_loadu_si512(src + base), odd = _mm512_loadu_si512(src + base + 1);
    const __m512i rel = _mm512_sub_epi32(p.whole(), _mm512_set1_epi32(int(base)));
    const __m512i pick = _mm512_or_si512(_mm512_srli_epi32(rel, 1), _mm512_slli_epi32(_mm512_and_si512(rel, one), 4));
    const __m512i px = _mm512_permutex2var_epi32(even, pick, odd);
    const __m512 cur = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_slli_epi32(px, 16), 16));
    const __m512 next = _mm512_cvtepi32_ps(_mm512_srai_epi32(px, 16));
    const __m512 v = _mm512_add_ps(cur, _mm512_mul_ps(_mm512_sub_ps(next, cur), weights16(p.fraction())));
    float* o = acc + 2 * i;
    _mm512_storeu_ps(o, _mm512_add_ps(_mm512_loadu_ps(o), _mm512_mul_ps(_mm512_permutexvar_ps(first8, v), g)));
    _mm512_storeu_ps(o + 16,
                     _mm512_add_ps(_mm512_loadu_ps(o + 16), _mm512_mul_ps(_mm512_permutexvar_ps(last8, v), g)));
    p.a = _mm512_add_epi64(p.a, advance);
    p.b = _mm512_add_epi64(p.b, advance);
    pos += 16 * step;
  }
  mono_sse2(src + (pos >> 32), avail - (pos >> 32), uint32_t(pos), step, m - i, acc + 2 * i, gl, gr);
}

// --- AVX2: four frames a step from a window of 8 ----------------------------
// The same picks with AVX2's one-source permutes, for CPUs without AVX-512:
// four frames fit the window while a frame advances less than 2 frames.

constexpr uint64_t kWindowStepAvx2 = uint64_t(2) << 32;

__attribute__((target("avx2"))) __m256i positions4(uint64_t first, uint64_t step) {
  return _mm256_setr_epi64x(int64_t(first), int64_t(first + step), int64_t(first + 2 * step),
                            int64_t(first + 3 * step));
}

// Integer parts of four 32.32 positions in lanes 0..3, fractions in 4..7.
__attribute__((target("avx2"))) __m256i split4(__m256i pos) {
  return _mm256_permutevar8x32_epi32(pos, _mm256_setr_epi32(1, 3, 5, 7, 0, 2, 4, 6));
}

__attribute__((target("avx2"))) void stereo_avx2(const int16_t* src, uint64_t avail, uint32_t frac, uint64_t step,
                                                   unsigned m, float* acc, float gl, float gr) {
  if (step >= kWindowStepAvx2) return stereo_sse2(src, avail, frac, step, m, acc, gl, gr);
  const auto* frames = reinterpret_cast<const int32_t*>(src);
  const __m256 g = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
  const __m256 scale = _mm256_set1_ps(kWeightScale);
  const __m256i one = _mm256_set1_epi32(1), advance = _mm256_set1_epi64x(int64_t(4 * step));
  const __m256i pairs = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);  // each fraction for L and R
  __m256i p = positions4(frac, step);
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 4 <= m; i += 4) {
    const uint64_t base = pos >> 32;
    if (base + 8 > avail) break;
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + base));
    const __m256i parts = split4(p);
    const __m256i rel = _mm256_sub_epi32(parts, _mm256_set1_epi32(int(base)));  // lanes 0..3 count
    const __m256i cur = _mm256_permutevar8x32_epi32(window, rel);
    const __m256i next = _mm256_permutevar8x32_epi32(window, _mm256_add_epi32(rel, one));
    const __m256 w = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(_mm256_permutevar8x32_epi32(parts, pairs), 8)),
                                   scale);
    const __m256 c = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(cur)));
    const __m256 n = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(next)));
    const __m256 v = _mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(n, c), w));
    float* o = acc + 2 * i;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(v, g)));
    p = _mm256_add_epi64(p, advance);
    pos += 4 * step;
  }
  stereo_sse2(src + 2 * (pos >> 32), avail - (pos >> 32), uint32_t(pos), step, m - i, acc + 2 * i, gl, gr);
}

__attribute__((target("avx2"))) void mono_avx2(const int16_t* src, uint64_t avail, uint32_t frac, uint64_t step,
                                                 unsigned m, float* acc, float gl, float gr) {
  if (step >= kWindowStepAvx2) return mono_sse2(src, avail, frac, step, m, acc, gl, gr);
  const __m256 g = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
  const __m128 scale = _mm_set1_ps(kWeightScale);
  const __m256i one = _mm256_set1_epi32(1), advance = _mm256_set1_epi64x(int64_t(4 * step));
  const __m256i spread = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  __m256i p = positions4(frac, step);
  uint64_t pos = frac;
  unsigned i = 0;
  for (; i + 4 <= m; i += 4) {
    const uint64_t base = pos >> 32;
    if (base + 17 > avail) break;
    // Sample pairs from an even and from an odd start, picked by parity.
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base + 1));
    const __m256i parts = split4(p);
    const __m256i rel = _mm256_sub_epi32(parts, _mm256_set1_epi32(int(base)));
    const __m256i pair = _mm256_srli_epi32(rel, 1);
    const __m256i is_odd = _mm256_cmpeq_epi32(_mm256_and_si256(rel, one), one);
    const __m128i px = _mm256_castsi256_si128(_mm256_blendv_epi8(_mm256_permutevar8x32_epi32(even, pair),
                                                                 _mm256_permutevar8x32_epi32(odd, pair), is_odd));
    const __m128 c = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(px, 16), 16));
    const __m128 n = _mm_cvtepi32_ps(_mm_srai_epi32(px, 16));
    const __m128 w = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(_mm256_extracti128_si256(parts, 1), 8)), scale);
    const __m128 v = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(n, c), w));
    const __m256 both = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(v), spread);
    float* o = acc + 2 * i;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(both, g)));
    p = _mm256_add_epi64(p, advance);
    pos += 4 * step;
  }
  mono_sse2(src + (pos >> 32), avail - (pos >> 32), uint32_t(pos), step, m - i, acc + 2 * i, gl, gr);
}

// The window's lanes index frames in signed 32 bits: a run is cut so that
// its last index stays below 2^28.
template <LerpFn F, int CH>
void in_reach(const int16_t* src, uint64_t avail, uint32_t frac, uint64_t step, unsigned m, float* acc, float gl,
              float gr) {
  const uint64_t most = step ? (uint64_t(1) << 60) / step : m;
  while (m > most) {
    const unsigned k = unsigned(most);
    F(src, avail, frac, step, k, acc, gl, gr);
    const uint64_t end = frac + uint64_t(k) * step;
    src += size_t(end >> 32) * CH;
    avail -= end >> 32;
    frac = uint32_t(end);
    acc += size_t(k) * 2;
    m -= k;
  }
  F(src, avail, frac, step, m, acc, gl, gr);
}

const LerpKernels kAvx512 = {in_reach<stereo_avx512, 2>, in_reach<mono_avx512, 1>, "avx512"};
const LerpKernels kAvx2 = {in_reach<stereo_avx2, 2>, in_reach<mono_avx2, 1>, "avx2"};
const LerpKernels kSse2 = {stereo_sse2, mono_sse2, "sse2"};

}  // namespace

const LerpKernels& lerp_kernels(const char* cap) {
  // A plain check rather than an ifunc, which sanitizers dislike; static
  // initialisers may run before libgcc's own, hence the explicit init.
  __builtin_cpu_init();
  const bool any = !cap || (std::strcmp(cap, "sse2") != 0 && std::strcmp(cap, "avx2") != 0);
  if (any && __builtin_cpu_supports("avx512f")) return kAvx512;
  if ((any || std::strcmp(cap, "avx2") == 0) && __builtin_cpu_supports("avx2")) return kAvx2;
  return kSse2;
}

}  // namespace krv::audio

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
