// raster.cpp: the six drawing routines, a software rasteriser for 8, 16 and
// 32-bit maps. Every routine maps each destination pixel back into the source
// (nearest neighbour), so turned or scaled maps have no holes.
//
// Placement: the top-left corner of the map's control point 0 lands on the
// top-left corner of pixel (x, y), and the map scales, turns and shears about
// that corner. A map whose point 0 was never set is placed by (w/2, h/2).
// Size: size, size_x and size_y are percent; the horizontal scale is
// size * size_x / 10000, the vertical size * size_y / 10000.
// Angle: thousandths of a degree, counter-clockwise as seen on the screen.
// Shear: percent; shear_x moves x by shear_x/100 of y, shear_y moves y by
// shear_y/100 of x, both in the map's own scaled coordinates.
// transform_order 0 shears before turning; any other value turns first.
// Flags: 1 mirrors horizontally, 2 vertically (about the control point),
// 4 adds colours instead of covering, 8 draws colour 0 too (no colour key).
// Alpha 0..255 (255 opaque, 0 or less draws nothing).
// Effects: fx_mode 0 none; 1 tints toward fx_color by fx_intensity/255;
// 2 turns toward grey by fx_intensity/255. fx_color is a pixel value at the
// target's depth. Region: the record's region clips (regions 0 and -1 are
// the whole target). Each routine returns 1 when part of the map fell inside the
// clipping rectangle, 0 when nothing could be drawn.
#include "graphics_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace krv::gfx {
namespace {

enum : int32_t { kMirrorX = 1, kMirrorY = 2, kAdditive = 4, kNoColourKey = 8 };
enum class Use { Plain, Scale, Rotate, RotateScale, Shear, All };

// One drawing, resolved: source, target, clipping and the effect settings.
struct Job {
    Layer* l = nullptr;
    const KrvMap* src = nullptr;
    KrvMap* dst = nullptr;
    int32_t sd = 0, dd = 0;                 // depths
    int32_t clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;   // inclusive
    int64_t cx = 0, cy = 0;                 // control point, wide enough to mirror any value
    int32_t x = 0, y = 0;
    int32_t flags = 0, alpha = 255, fx = 0, fx_i = 0;
    uint32_t fx_rgb = 0;
    bool key = true, mirror_x = false, mirror_y = false;
    bool copy = false;                      // pixels go across unchanged
};

bool resolve(DrawRecord* r, Job& j) {
    j.l = current();
    if (!j.l || !r || !r->map || !j.l->live.count(r->map)) return false;   // a freed map draws nothing
    j.src = r->map;
    if (!j.src->pixels || j.src->width <= 0 || j.src->height <= 0) return false;
    j.dst = j.l->target_map(r->target);
    if (!j.dst || !j.dst->pixels || j.dst == j.src) return false;
    j.sd = depth_of(j.src);
    j.dd = depth_of(j.dst);
    if (r->region < -1 || r->region >= Layer::kRegionLimit) return false;
    j.clip_x0 = 0, j.clip_y0 = 0, j.clip_x1 = j.dst->width - 1, j.clip_y1 = j.dst->height - 1;
    if (r->region > 0) {
        const KrvRegion& g = j.l->regions[r->region];
        if (g.x0 == -1) return false;
        j.clip_x0 = std::max(j.clip_x0, g.x0), j.clip_y0 = std::max(j.clip_y0, g.y0);
        j.clip_x1 = std::min(j.clip_x1, g.x1), j.clip_y1 = std::min(j.clip_y1, g.y1);
    }
    if (j.clip_x0 > j.clip_x1 || j.clip_y0 > j.clip_y1) return false;
    j.alpha = std::min(r->alpha, 255);
    if (j.alpha <= 0) return false;
    const int32_t* cp = j.src->control_points;
    if (cp && cp[0] != kUnsetPoint && cp[1] != kUnsetPoint) j.cx = cp[0], j.cy = cp[1];
    else j.cx = j.src->width >> 1, j.cy = j.src->height >> 1;
    j.x = r->x, j.y = r->y;
    j.flags = r->flags;
    j.key = !(j.flags & kNoColourKey);
    j.mirror_x = j.flags & kMirrorX, j.mirror_y = j.flags & kMirrorY;
    if (j.mirror_x) j.cx = int64_t(j.src->width) - 1 - j.cx;   // mirror about the control point
    if (j.mirror_y) j.cy = int64_t(j.src->height) - 1 - j.cy;
    j.fx = (r->fx_mode == 1 || r->fx_mode == 2) ? r->fx_mode : 0;
    j.fx_i = std::clamp(r->fx_intensity, 0, 255);
    if (j.fx_i == 0) j.fx = 0;
    j.fx_rgb = pixel_to_rgb(*j.l, j.dd, uint32_t(r->fx_color));
    j.copy = j.sd == j.dd && j.alpha == 255 && j.fx == 0 && !(j.flags & kAdditive);
    return true;
}

// ---- pixels ----------------------------------------------------------------

template <class T> constexpr int32_t depth_of_type() { return int32_t(sizeof(T) * 8); }

uint32_t blend_channel(uint32_t s, uint32_t d, int32_t a) {
    return (s * uint32_t(a) + d * uint32_t(255 - a) + 127) / 255;
}

// A source pixel through effects, alpha and blending onto a target pixel.
template <class D>
D shade(const Job& j, uint32_t src_rgb, D old) {
    uint32_t r = src_rgb >> 16 & 0xFF, g = src_rgb >> 8 & 0xFF, b = src_rgb & 0xFF;
    if (j.fx == 1) {
        r = blend_channel(j.fx_rgb >> 16 & 0xFF, r, j.fx_i);
        g = blend_channel(j.fx_rgb >> 8 & 0xFF, g, j.fx_i);
        b = blend_channel(j.fx_rgb & 0xFF, b, j.fx_i);
    } else if (j.fx == 2) {
        uint32_t grey = (77 * r + 150 * g + 29 * b) >> 8;
        r = blend_channel(grey, r, j.fx_i), g = blend_channel(grey, g, j.fx_i),
        b = blend_channel(grey, b, j.fx_i);
    }
    constexpr int32_t dd = depth_of_type<D>();
    if (j.alpha < 255 || (j.flags & kAdditive)) {
        uint32_t o = pixel_to_rgb(*j.l, dd, old);
        uint32_t or_ = o >> 16 & 0xFF, og = o >> 8 & 0xFF, ob = o & 0xFF;
        if (j.flags & kAdditive) {
            r = std::min(255u, or_ + r * uint32_t(j.alpha) / 255);
            g = std::min(255u, og + g * uint32_t(j.alpha) / 255);
            b = std::min(255u, ob + b * uint32_t(j.alpha) / 255);
        } else {
            r = blend_channel(r, or_, j.alpha), g = blend_channel(g, og, j.alpha),
            b = blend_channel(b, ob, j.alpha);
        }
    }
    if constexpr (dd == 8) return D(palette_nearest8(*j.l, int32_t(r), int32_t(g), int32_t(b)));
    else if constexpr (dd == 16) return D((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
    else return D(r << 16 | g << 8 | b);
}

// ---- the plain path: row copies with a colour-key skip ---------------------

#if defined(__x86_64__) && defined(__GNUC__)
template <class T>
__attribute__((target("avx2"), always_inline)) inline __m256i zero_lanes_avx2(__m256i v, __m256i zero) {
    if constexpr (sizeof(T) == 1) return _mm256_cmpeq_epi8(v, zero);
    else if constexpr (sizeof(T) == 2) return _mm256_cmpeq_epi16(v, zero);
    else return _mm256_cmpeq_epi32(v, zero);
}

// 64 bytes a step with AVX2, chosen at run time: an opaque step is two stores.
template <class T> __attribute__((target("avx2"))) int32_t row_keyed_avx2(T* d, const T* s, int32_t n) {
    constexpr int32_t lanes = int32_t(32 / sizeof(T));
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes) {   // 64 bytes, one test when all are opaque
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + lanes));
        __m256i za = zero_lanes_avx2<T>(a, zero), zb = zero_lanes_avx2<T>(b, zero);
        auto* da = reinterpret_cast<__m256i*>(d + i);
        auto* db = reinterpret_cast<__m256i*>(d + i + lanes);
        __m256i any = _mm256_or_si256(za, zb);
        if (_mm256_testz_si256(any, any)) {
            _mm256_storeu_si256(da, a);
            _mm256_storeu_si256(db, b);
        } else {
            _mm256_storeu_si256(da, _mm256_blendv_epi8(a, _mm256_loadu_si256(da), za));
            _mm256_storeu_si256(db, _mm256_blendv_epi8(b, _mm256_loadu_si256(db), zb));
        }
    }
    for (; i + lanes <= n; i += lanes) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i z = zero_lanes_avx2<T>(v, zero);
        auto* dv = reinterpret_cast<__m256i*>(d + i);
        if (_mm256_testz_si256(z, z)) _mm256_storeu_si256(dv, v);
        else _mm256_storeu_si256(dv, _mm256_blendv_epi8(v, _mm256_loadu_si256(dv), z));
    }
    return i;
}
// KRV_GRAPHICS_NO_AVX2 set in the environment keeps the SSE2 copy, so that
// both paths can be tested and compared on one machine.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && !std::getenv("KRV_GRAPHICS_NO_AVX2");
#endif

template <class T> void row_keyed(T* d, const T* s, int32_t n) {
    int32_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveAvx2) i = row_keyed_avx2(d, s, n);
#endif
#ifdef __SSE2__
    constexpr int32_t lanes = int32_t(16 / sizeof(T));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 2 * lanes <= n; i += 2 * lanes) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + lanes));
        __m128i za, zb;
        if constexpr (sizeof(T) == 1) za = _mm_cmpeq_epi8(a, zero), zb = _mm_cmpeq_epi8(b, zero);
        else if constexpr (sizeof(T) == 2) za = _mm_cmpeq_epi16(a, zero), zb = _mm_cmpeq_epi16(b, zero);
        else za = _mm_cmpeq_epi32(a, zero), zb = _mm_cmpeq_epi32(b, zero);
        auto* da = reinterpret_cast<__m128i*>(d + i);
        auto* db = reinterpret_cast<__m128i*>(d + i + lanes);
        if (_mm_movemask_epi8(_mm_or_si128(za, zb)) == 0) {   // no transparent pixel
            _mm_storeu_si128(da, a);
            _mm_storeu_si128(db, b);
            continue;
        }
        __m128i oa = _mm_loadu_si128(da), ob = _mm_loadu_si128(db);
        _mm_storeu_si128(da, _mm_or_si128(_mm_and_si128(za, oa), _mm_andnot_si128(za, a)));
        _mm_storeu_si128(db, _mm_or_si128(_mm_and_si128(zb, ob), _mm_andnot_si128(zb, b)));
    }
#endif
    for (; i < n; ++i)
        if (s[i]) d[i] = s[i];
}

template <class T> void plain_rows(const Job& j, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t sw = j.src->width, sh = j.src->height, dw = j.dst->width;
    int32_t n = x1 - x0 + 1;
    const int64_t u0 = int64_t(x0) - j.x + j.cx;   // within the map: the caller clipped to it
    for (int32_t Y = y0; Y <= y1; ++Y) {
        int64_t v = int64_t(Y) - j.y + j.cy;
        if (j.mirror_y) v = sh - 1 - v;
        const T* s = static_cast<const T*>(j.src->pixels) + size_t(v) * size_t(sw) + size_t(u0);
        T* d = static_cast<T*>(j.dst->pixels) + size_t(Y) * size_t(dw) + x0;
        if (j.key) row_keyed(d, s, n);
        else std::memcpy(d, s, size_t(n) * sizeof(T));
    }
}

// ---- the general path: inverse affine mapping ------------------------------

struct Affine {
    double a, b, c, d;   // target offset = [a b; c d] * source offset
};

Affine transform_of(const DrawRecord* r, Use use) {
    double sx = 1, sy = 1, shx = 0, shy = 0, th = 0;
    if (use != Use::Plain && use != Use::Rotate) {
        sx = double(r->size) * r->size_x / 10000.0;
        sy = double(r->size) * r->size_y / 10000.0;
    }
    if (use == Use::Shear || use == Use::All) shx = r->shear_x / 100.0, shy = r->shear_y / 100.0;
    double cs = 1, sn = 0;
    if (use == Use::Rotate || use == Use::RotateScale || use == Use::All) {
        int32_t a = r->angle % 360000;
        if (a < 0) a += 360000;
        // Quarter turns are exact so that they move whole pixels.
        if (a == 0) cs = 1, sn = 0;
        else if (a == 90000) cs = 0, sn = 1;
        else if (a == 180000) cs = -1, sn = 0;
        else if (a == 270000) cs = 0, sn = -1;
        else th = a * (M_PI / 180000.0), cs = std::cos(th), sn = std::sin(th);
    }
    // Scale S, shear H = [1 shx; shy 1], rotation R = [cs sn; -sn cs] (y points down).
    double h00 = sx, h01 = shx * sy, h10 = shy * sx, h11 = sy;   // H * S
    if (r->transform_order == 0 || (use != Use::Shear && use != Use::All))
        return {cs * h00 + sn * h10, cs * h01 + sn * h11, -sn * h00 + cs * h10, -sn * h01 + cs * h11};
    // Turn first, then shear: H * R * S.
    double r00 = cs * sx, r01 = sn * sy, r10 = -sn * sx, r11 = cs * sy;
    return {r00 + shx * r10, r01 + shx * r11, shy * r00 + r10, shy * r01 + r11};
}

// One row's samples; Copy moves pixels across unchanged (same depth, opaque, no effect).
template <class S, class D, bool Copy>
bool sample_span(const Job& j, const S* base, ptrdiff_t col, ptrdiff_t row, D* d, int32_t n, int64_t u,
                 int64_t v, int64_t du, int64_t dv) {
    const int64_t sw = j.src->width, sh = j.src->height;
    bool any = false;
    for (int32_t t = 0; t < n; ++t, ++d, u += du, v += dv) {
        int64_t iu = u >> 32, iv = v >> 32;
        if (iu < 0 || iu >= sw || iv < 0 || iv >= sh) continue;   // rounding at the span's ends
        any = true;
        S s = base[iv * row + iu * col];
        if (j.key && s == 0) continue;
        if constexpr (Copy) *d = D(s);
        else *d = shade<D>(j, pixel_to_rgb(*j.l, depth_of_type<S>(), s), *d);
    }
    return any;
}

template <class S, class D>
bool affine_rows(const Job& j, const Affine& m) {
    double det = m.a * m.d - m.b * m.c;
    if (!(std::fabs(det) > 1e-12)) return false;
    double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
    // A map shrunk below 1/2^20 of a pixel per pixel shows nothing, and the
    // 32.32 steps below stay within 64 bits.
    constexpr double kMaxStep = 1 << 20;
    if (!(std::max({std::fabs(ia), std::fabs(ib), std::fabs(ic), std::fabs(id)}) < kMaxStep)) return false;
    const int32_t sw = j.src->width, sh = j.src->height, dw = j.dst->width;
    // Bounding box of the four corners in the target.
    double lx[2] = {-double(j.cx), double(sw) - double(j.cx)}, ly[2] = {-double(j.cy), double(sh) - double(j.cy)};
    double minx = 1e18, maxx = -1e18, miny = 1e18, maxy = -1e18;
    for (double px : lx)
        for (double py : ly) {
            double tx = j.x + m.a * px + m.b * py, ty = j.y + m.c * px + m.d * py;
            minx = std::min(minx, tx), maxx = std::max(maxx, tx);
            miny = std::min(miny, ty), maxy = std::max(maxy, ty);
        }
    double bx0 = std::max(std::floor(minx), double(j.clip_x0));
    double bx1 = std::min(std::ceil(maxx) - 1, double(j.clip_x1));
    double by0 = std::max(std::floor(miny), double(j.clip_y0));
    double by1 = std::min(std::ceil(maxy) - 1, double(j.clip_y1));
    if (bx0 > bx1 || by0 > by1) return false;
    const int32_t x0 = int32_t(bx0), x1 = int32_t(bx1), y0 = int32_t(by0), y1 = int32_t(by1);
    constexpr double kOne = 4294967296.0;   // 32.32 fixed point steps along a row
    const int64_t du = int64_t(std::llround(ia * kOne)), dv = int64_t(std::llround(ic * kOne));
    // Mirrors walk the map from its other end.
    const S* base = static_cast<const S*>(j.src->pixels) + (j.mirror_y ? ptrdiff_t(sh - 1) * sw : 0) +
                    (j.mirror_x ? sw - 1 : 0);
    const ptrdiff_t col = j.mirror_x ? -1 : 1, row = j.mirror_y ? -ptrdiff_t(sw) : ptrdiff_t(sw);
    bool any = false;
    for (int32_t Y = y0; Y <= y1; ++Y) {
        double ox = x0 + 0.5 - double(j.x), oy = Y + 0.5 - double(j.y);
        double u0 = double(j.cx) + ia * ox + ib * oy, v0 = double(j.cy) + ic * ox + id * oy;
        // The span of the row whose samples fall inside the map.
        double t0 = 0, t1 = x1 - x0;
        auto limit = [&](double start, double step, double size) {
            if (step == 0) {
                if (start < 0 || start >= size) t1 = -1;
            } else {
                double a = (0 - start) / step, b = (size - start) / step;
                if (a > b) std::swap(a, b);
                t0 = std::max(t0, std::ceil(a - 1e-9)), t1 = std::min(t1, std::floor(b + 1e-9));
            }
        };
        limit(u0, ia, sw);
        limit(v0, ic, sh);
        if (t0 > t1) continue;
        int64_t u = int64_t(std::floor((u0 + ia * t0) * kOne)), v = int64_t(std::floor((v0 + ic * t0) * kOne));
        D* d = static_cast<D*>(j.dst->pixels) + size_t(Y) * size_t(dw) + x0 + int32_t(t0);
        int32_t n = int32_t(t1) - int32_t(t0) + 1;
        if constexpr (sizeof(S) == sizeof(D)) {
            if (j.copy) {
                any |= sample_span<S, D, true>(j, base, col, row, d, n, u, v, du, dv);
                continue;
            }
        }
        any |= sample_span<S, D, false>(j, base, col, row, d, n, u, v, du, dv);
    }
    return any;
}

template <class S>
bool affine_to(const Job& j, const Affine& m) {
    switch (j.dd) {
    case 8: return affine_rows<S, uint8_t>(j, m);
    case 16: return affine_rows<S, uint16_t>(j, m);
    default: return affine_rows<S, uint32_t>(j, m);
    }
}

bool affine(const Job& j, const Affine& m) {
    switch (j.sd) {
    case 8: return affine_to<uint8_t>(j, m);
    case 16: return affine_to<uint16_t>(j, m);
    default: return affine_to<uint32_t>(j, m);
    }
}

int32_t draw(DrawRecord* r, Use use) {
    Job j;
    if (!resolve(r, j)) return 0;
    if (use == Use::Plain && j.copy && !j.mirror_x) {
        // 64-bit so that far-off positions and control points cannot overflow.
        const int64_t left = int64_t(j.x) - j.cx, top = int64_t(j.y) - j.cy;
        int64_t x0 = std::max<int64_t>(left, j.clip_x0), x1 = std::min<int64_t>(left + j.src->width - 1, j.clip_x1);
        int64_t y0 = std::max<int64_t>(top, j.clip_y0), y1 = std::min<int64_t>(top + j.src->height - 1, j.clip_y1);
        if (x0 > x1 || y0 > y1) return 0;
        switch (j.sd) {
        case 8: plain_rows<uint8_t>(j, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)); break;
        case 16: plain_rows<uint16_t>(j, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)); break;
        default: plain_rows<uint32_t>(j, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)); break;
        }
        return 1;
    }
    return affine(j, transform_of(r, use)) ? 1 : 0;
}

}  // namespace

int32_t draw_plain(DrawRecord* r) { return draw(r, Use::Plain); }
int32_t draw_scaled(DrawRecord* r) { return draw(r, Use::Scale); }
int32_t draw_rotated(DrawRecord* r) { return draw(r, Use::Rotate); }
int32_t draw_rotated_scaled(DrawRecord* r) { return draw(r, Use::RotateScale); }
int32_t draw_sheared(DrawRecord* r) { return draw(r, Use::Shear); }
int32_t draw_transformed(DrawRecord* r) { return draw(r, Use::All); }

}  // namespace krv::gfx
