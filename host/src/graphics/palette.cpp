// palette.cpp: the 256-colour palette, nearest-colour search, font palette
// remapping and conversion between RGB and pixels at 8, 16 and 32 bits.
// Index 0 is the transparent colour: nearest-colour searches never answer it.
#include "graphics_internal.hpp"

#include <algorithm>

namespace krv::gfx {

// The default palette: the 16 classic text-mode colours, a 6x6x6 colour cube
// (16..231) and a 24-step grey ramp (232..255).
void palette_default(Palette& p) {
    static const uint8_t base[16][3] = {
        {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
        {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
        {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
        {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p.rgb[i * 3 + c] = base[i][c];
    static const uint8_t level[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i) {
        uint8_t* e = &p.rgb[(16 + i) * 3];
        e[0] = level[i / 36];
        e[1] = level[(i / 6) % 6];
        e[2] = level[i % 6];
    }
    for (int i = 0; i < 24; ++i) {
        uint8_t v = uint8_t(8 + i * 10);
        uint8_t* e = &p.rgb[(232 + i) * 3];
        e[0] = e[1] = e[2] = v;
    }
}

namespace {

// Nearest index 1..255 by squared distance; the first of equals wins.
int32_t nearest(const Palette& p, int32_t r, int32_t g, int32_t b) {
    int32_t best = 1;
    int64_t best_d = INT64_MAX;
    for (int32_t i = 1; i < 256; ++i) {
        int32_t dr = p.rgb[i * 3] - r, dg = p.rgb[i * 3 + 1] - g, db = p.rgb[i * 3 + 2] - b;
        int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (d < best_d) {
            best_d = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

int32_t clamp255(int32_t v) { return std::clamp(v, 0, 255); }

// A 6-bit component widened to 8 bits so that 63 becomes 255.
int32_t widen6(int32_t v) {
    v = std::clamp(v, 0, 63);
    return (v << 2) | (v >> 4);
}

}  // namespace

int32_t palette_nearest6(const Layer& l, int32_t r, int32_t g, int32_t b) {
    return nearest(l.palette, widen6(r), widen6(g), widen6(b));
}

int32_t palette_nearest8(Layer& l, int32_t r, int32_t g, int32_t b) {
    r = clamp255(r), g = clamp255(g), b = clamp255(b);
    size_t key = size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    int16_t& slot = l.nearest_cache[key];
    // The cache is keyed by 5-bit components: blending on 8-bit targets
    // needs speed more than the last bit of accuracy.
    if (slot < 0) slot = int16_t(nearest(l.palette, (r & 0xF8) | 4, (g & 0xF8) | 4, (b & 0xF8) | 4));
    return slot;
}

// A font palette whose components all lie in 0..63 is taken as 6-bit (the
// classic format's), any other as 8-bit. Index 0 stays 0: it is transparent.
void palette_build_remap(Layer& l, const uint8_t* rgb768) {
    bool six_bit = std::all_of(rgb768, rgb768 + 768, [](uint8_t v) { return v < 64; });
    l.remap[0] = 0;
    for (int i = 1; i < 256; ++i) {
        int32_t r = rgb768[i * 3], g = rgb768[i * 3 + 1], b = rgb768[i * 3 + 2];
        if (six_bit) r = widen6(r), g = widen6(g), b = widen6(b);
        l.remap[i] = uint8_t(nearest(l.palette, r, g, b));
    }
}

uint32_t pixel_from_rgb(Layer& l, int32_t depth, int32_t r, int32_t g, int32_t b) {
    r = clamp255(r), g = clamp255(g), b = clamp255(b);
    switch (depth) {
    case 8: return uint32_t(nearest(l.palette, r, g, b));
    case 16: return uint32_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
    default: return uint32_t(r << 16 | g << 8 | b);
    }
}

uint32_t pixel_to_rgb(const Layer& l, int32_t depth, uint32_t pixel) {
    switch (depth) {
    case 8: {
        const uint8_t* e = &l.palette.rgb[(pixel & 0xFF) * 3];
        return uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    }
    case 16: {
        uint32_t r = (pixel >> 11) & 0x1F, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
        return ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
    }
    default: return pixel & 0xFFFFFF;
    }
}

void Layer::palette_changed_now() {
    std::fill(nearest_cache.begin(), nearest_cache.end(), int16_t(-1));
    palette_changed = 1;
}

}  // namespace krv::gfx
