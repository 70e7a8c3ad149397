// compose.cpp: measuring a string with a font and composing it, glyph by
// glyph, into a map whose control point follows an alignment code; the
// glyph copy routines for 8, 16 and 32-bit pixels; the 1252 -> 858 map.
//
// Every glyph rectangle is clipped to both maps before it is copied, and a
// glyph whose map has another pixel size than the screen (a font loaded
// before the screen depth changed) is left out, so a copy never runs past
// either map whatever the font file said.
#include "state.hpp"

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace text2d {

// Windows code page 1252 to code page 858, for fonts in the classic format.
const uint8_t codepage_map[256] = {
    // 0x00 to 0x7F map to themselves
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    // 0x80 euro, 0x82 low quote as a comma, 0x83 f hook; the rest has no glyph
    0xD5, 0x00, 0x2C, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 0xA0 to 0xFF: the Latin-1 letters and signs at their code page 858 places
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,
};

namespace {

inline int32_t glyph_index(const FontRecord& f, uint8_t code) {
    return f.direct_codes ? code : codepage_map[code];
}

// A map that really holds width x height pixels of `bpp` bytes.
inline bool map_holds(const KrvMap* m, int32_t bpp) {
    return m->pixels && int64_t(m->pixel_count) * bpp == m->byte_size &&
           int64_t(m->width) * m->height <= m->pixel_count;
}

// Clips the request to a target of tw x th and a source of sw x sh pixels;
// false when nothing is left to copy.
inline bool clip(int32_t tw, int32_t th, int32_t sw, int32_t sh, GlyphRect& r) {
    if (r.sx < 0) { r.dx -= r.sx; r.w += r.sx; r.sx = 0; }
    if (r.sy < 0) { r.dy -= r.sy; r.h += r.sy; r.sy = 0; }
    if (r.dx < 0) { r.sx -= r.dx; r.w += r.dx; r.dx = 0; }
    if (r.dy < 0) { r.sy -= r.dy; r.h += r.dy; r.dy = 0; }
    if (r.w > sw - r.sx) r.w = sw - r.sx;
    if (r.h > sh - r.sy) r.h = sh - r.sy;
    if (r.w > tw - r.dx) r.w = tw - r.dx;
    if (r.h > th - r.dy) r.h = th - r.dy;
    return r.w > 0 && r.h > 0;
}

// Copies `h` rows of `bytes` bytes, 16 * (N - 1) < bytes <= 16 * N, as N
// blocks of 16 bytes, the last ending at the row's end.
template <int N>
void rows_of_blocks(uint8_t* d, const uint8_t* s, int32_t tw, int32_t sw, int32_t bytes, int32_t h) {
    for (; h > 0; --h, d += tw, s += sw) {
        for (int k = 0; k + 1 < N; ++k) std::memcpy(d + 16 * k, s + 16 * k, 16);
        std::memcpy(d + bytes - 16, s + bytes - 16, 16);
    }
}

// Copies each row in groups of sixteen bytes (four 32-bit, eight 16-bit or
// sixteen 8-bit pixels); the rest of a row is one group ending at the row's
// end, which may overlap what is already copied, so every pixel written lies
// inside the row. A row shorter than a group is copied as two blocks of
// eight, four or two bytes the same way. The block sizes are chosen once
// per glyph, not per row.
template <class Pixel>
inline void rows_in_groups(KrvMap* t, const KrvMap* s, const GlyphRect& r) {
    constexpr int32_t bpp = sizeof(Pixel);
    const uint8_t* src = static_cast<const uint8_t*>(s->pixels) + (r.sy * s->width + r.sx) * bpp;
    uint8_t* dst = static_cast<uint8_t*>(t->pixels) + (r.dy * t->width + r.dx) * bpp;
    const int32_t sw = s->width * bpp, tw = t->width * bpp, bytes = r.w * bpp, h = r.h;
    auto rows = [&](auto copy_row) {
        for (int32_t y = 0; y < h; ++y, src += sw, dst += tw) copy_row(dst, src);
    };
    auto pair = [&](auto n) {  // two blocks of n bytes: bytes is n to 2n - 1
        rows([&](uint8_t* d, const uint8_t* s2) {
            std::memcpy(d, s2, n);
            std::memcpy(d + bytes - n, s2 + bytes - n, n);
        });
    };
    switch ((bytes + 15) >> 4) {
    case 0: return;
    case 1:
        if (bytes == 16) return rows_of_blocks<1>(dst, src, tw, sw, bytes, h);
        if (bytes >= 8) return pair(std::integral_constant<size_t, 8>{});
        if (bytes >= 4) return pair(std::integral_constant<size_t, 4>{});
        if (bytes >= 2) return pair(std::integral_constant<size_t, 2>{});
        return rows([](uint8_t* d, const uint8_t* s2) { *d = *s2; });
    case 2: return rows_of_blocks<2>(dst, src, tw, sw, bytes, h);
    case 3: return rows_of_blocks<3>(dst, src, tw, sw, bytes, h);
    case 4: return rows_of_blocks<4>(dst, src, tw, sw, bytes, h);
    default:
        rows([&](uint8_t* d, const uint8_t* s2) {
            for (int32_t b = 0; b + 16 < bytes; b += 16) std::memcpy(d + b, s2 + b, 16);
            std::memcpy(d + bytes - 16, s2 + bytes - 16, 16);
        });
    }
}

// Copies each row eight bytes at a time, then its last 0 to 7 bytes, as one
// block of eight, four or two bytes ending at the row's end (see above).
template <class Pixel>
inline void rows_wide(KrvMap* t, const KrvMap* s, const GlyphRect& r) {
    constexpr int32_t bpp = sizeof(Pixel);
    const uint8_t* src = static_cast<const uint8_t*>(s->pixels) + (r.sy * s->width + r.sx) * bpp;
    uint8_t* dst = static_cast<uint8_t*>(t->pixels) + (r.dy * t->width + r.dx) * bpp;
    const int32_t sw = s->width * bpp, tw = t->width * bpp, bytes = r.w * bpp, h = r.h;
    auto rows = [&](auto copy_row) {
        for (int32_t y = 0; y < h; ++y, src += sw, dst += tw) copy_row(dst, src);
    };
    if (bytes >= 8) {
        rows([&](uint8_t* d, const uint8_t* s2) {
            for (int32_t b = 0; b + 8 < bytes; b += 8) std::memcpy(d + b, s2 + b, 8);
            std::memcpy(d + bytes - 8, s2 + bytes - 8, 8);
        });
    } else if (bytes >= 4) {
        rows([&](uint8_t* d, const uint8_t* s2) {
            std::memcpy(d, s2, 4);
            std::memcpy(d + bytes - 4, s2 + bytes - 4, 4);
        });
    } else if (bytes >= 2) {
        rows([&](uint8_t* d, const uint8_t* s2) {
            std::memcpy(d, s2, 2);
            std::memcpy(d + bytes - 2, s2 + bytes - 2, 2);
        });
    } else {
        rows([](uint8_t* d, const uint8_t* s2) { *d = *s2; });
    }
}

using Rows = void (*)(KrvMap*, const KrvMap*, const GlyphRect&);

// The glyphs of a string with one copy routine inlined: the target is
// checked once, each glyph map on its own.
template <class Pixel, Rows CopyRows>
void compose_glyphs(const FontRecord& f, const char* s, KrvMap* map) {
    const bool target_ok = map_holds(map, sizeof(Pixel));
    // 64 bits: a long string of wide glyphs (or a negative space width) can
    // walk the pen past the range of an int; such glyphs lie off the map.
    int64_t pen = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        int32_t i = glyph_index(f, *p);
        const GlyphEntry& g = f.glyphs[i];
        if (g.width > 0) {
            const KrvMap* glyph = f.glyph_maps[i];
            GlyphRect r{0, 0, int32_t(pen), g.y_offset, g.width, g.height};
            if (pen >= INT32_MIN && pen <= INT32_MAX && target_ok && glyph && map_holds(glyph, sizeof(Pixel)) &&
                clip(map->width, map->height, glyph->width, glyph->height, r))
                CopyRows(map, glyph, r);
            pen += g.width;
        } else if (g.width == 0 && *p == 32) {
            pen += f.space_width;
        }
    }
}

}  // namespace

// The copy routine goes by the screen depth and copy mode; it is inlined
// into the walk over a string, one instance per routine.
void select_glyph_copy() {
    bool wide = gfx()->copy_mode && *gfx()->copy_mode == 2;
    switch (S.screen_depth) {
    case 16: S.compose_loop = wide ? compose_glyphs<uint16_t, rows_wide<uint16_t>> : compose_glyphs<uint16_t, rows_in_groups<uint16_t>>; break;
    case 32: S.compose_loop = wide ? compose_glyphs<uint32_t, rows_wide<uint32_t>> : compose_glyphs<uint32_t, rows_in_groups<uint32_t>>; break;
    default: S.compose_loop = wide ? compose_glyphs<uint8_t, rows_wide<uint8_t>> : compose_glyphs<uint8_t, rows_in_groups<uint8_t>>; break;
    }
}

int32_t measure_string(const FontRecord& f, const char* s) {
    int64_t width = 0;  // wide enough for any string; the result saturates
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p; ++p)
        width += *p == 32 && f.space_width ? f.space_width : f.glyphs[glyph_index(f, *p)].width;
    return width > INT32_MAX ? INT32_MAX : width < INT32_MIN ? INT32_MIN : int32_t(width);
}

void set_control_point(KrvMap* map, int32_t align) {
    if (align < 0 || align > 8 || !map->control_points) return;
    static constexpr int8_t kColumn[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};  // left, centre, right
    static constexpr int8_t kRow[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};     // top, middle, bottom
    auto place = [](int8_t where, int32_t size) { return where == 0 ? 0 : where == 1 ? size >> 1 : size - 1; };
    map->control_points[0] = place(kColumn[align], map->width);
    map->control_points[1] = place(kRow[align], map->height);
}

void compose_string(const FontRecord& f, const char* s, int32_t align, KrvMap* map) {
    map->flag = f.map_flag;
    set_control_point(map, align);
    if (S.compose_loop) S.compose_loop(f, s, map);
}

namespace {

// fnt_get_strwidth and fnt_get_strheight share their checks.
int32_t string_metric(const char* name, bool height) {
    const char* s = pop_string();
    int32_t id = pop_int();
    const FontRecord* f = font_get(id);
    if (!f) return ret(fail(116, name, 1, id));
    if (!s || !*s) return ret(kRefused);
    return ret(height ? f->height : measure_string(*f, s));
}

}  // namespace

int32_t h_fnt_get_strwidth() { return string_metric("FNT_GET_STRWIDTH", false); }
int32_t h_fnt_get_strheight() { return string_metric("FNT_GET_STRHEIGHT", true); }

}  // namespace text2d
