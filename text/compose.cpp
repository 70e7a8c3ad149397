// compose.cpp: measuring a string with a font and composing it, glyph by
// glyph, into a map whose control point follows an alignment code; the
// glyph copy routines for 8, 16 and 32-bit pixels; the 1252 -> 858 map.
//
// Each font keeps, per character code, what composing needs to copy its
// glyph (GlyphCopy: the rows, their bytes, the pen step), made once for the
// screen depth, so the walk over a string does one lookup, two comparisons
// and the rows per glyph. Every glyph rectangle is clipped to its own map
// when the record is made and to the target when the glyph does not lie
// wholly inside it, and a glyph whose map has another pixel size than the
// screen (a font loaded before the screen depth changed) is left out, so a
// copy never runs past either map whatever the font file said.
#include "state.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>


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

// Block patterns of a row, by its bytes. A row is copied as a few blocks
// whose last one ends at the row's end and may overlap the one before, so
// every byte written lies inside the row and no row needs a byte loop.
enum Blocks : uint8_t {
    kOne,       // 1 byte
    kPair2,     // 2 to 3: two blocks of 2
    kPair4,     // 4 to 7: two of 4
    kPair8,     // 8 to 15: two of 8
    kOne16,     // 16
    kPair16,    // 17 to 31: two of 16
    kOne32,     // 32
    kUpTo48,    // 33 to 48
    kUpTo64,    // 49 to 64
    kLong,      // 65 and more: a loop
};

inline uint8_t blocks_of(int32_t bytes) {
    if (bytes < 16) return bytes >= 8 ? kPair8 : bytes >= 4 ? kPair4 : bytes >= 2 ? kPair2 : kOne;
    if (bytes <= 32) return bytes == 16 ? kOne16 : bytes == 32 ? kOne32 : kPair16;
    return bytes <= 48 ? kUpTo48 : bytes <= 64 ? kUpTo64 : kLong;
}

// `h` rows from s to d, each of `bytes` bytes as two blocks of N.
template <size_t N>
inline void rows_pair(uint8_t* d, const uint8_t* s, ptrdiff_t tw, ptrdiff_t sw, int32_t bytes, int32_t h) {
    for (; h > 0; --h, d += tw, s += sw) {
        std::memcpy(d, s, N);
        std::memcpy(d + bytes - N, s + bytes - N, N);
    }
}

// And as K blocks of 16, the last ending at the row's end.
template <int K>
inline void rows_of_16(uint8_t* d, const uint8_t* s, ptrdiff_t tw, ptrdiff_t sw, int32_t bytes, int32_t h) {
    for (; h > 0; --h, d += tw, s += sw) {
        for (int k = 0; k + 1 < K; ++k) std::memcpy(d + 16 * k, s + 16 * k, 16);
        std::memcpy(d + bytes - 16, s + bytes - 16, 16);
    }
}

inline void rows_small(uint8_t kind, uint8_t* d, const uint8_t* s, ptrdiff_t tw, ptrdiff_t sw, int32_t bytes,
                       int32_t h) {
    switch (kind) {
    case kOne:
        for (; h > 0; --h, d += tw, s += sw) *d = *s;
        return;
    case kPair2: return rows_pair<2>(d, s, tw, sw, bytes, h);
    case kPair4: return rows_pair<4>(d, s, tw, sw, bytes, h);
    default: return rows_pair<8>(d, s, tw, sw, bytes, h);
    }
}

// The copy routines: each row in groups of sixteen bytes (four 32-bit, eight
// 16-bit or sixteen 8-bit pixels), the same with blocks of 32 on processors
// that have them, and eight bytes at a time (copy mode 2). All three write
// the same pixels.
struct Groups {
    static inline __attribute__((always_inline)) void rows(uint8_t kind, uint8_t* d, const uint8_t* s, ptrdiff_t tw, ptrdiff_t sw, int32_t bytes,
                     int32_t h) {
        switch (kind) {
        case kOne16: return rows_of_16<1>(d, s, tw, sw, bytes, h);
        case kPair16: return rows_of_16<2>(d, s, tw, sw, bytes, h);
        case kOne32: return rows_of_16<2>(d, s, tw, sw, bytes, h);
        case kUpTo48: return rows_of_16<3>(d, s, tw, sw, bytes, h);
        case kUpTo64: return rows_of_16<4>(d, s, tw, sw, bytes, h);
        case kLong:
            for (; h > 0; --h, d += tw, s += sw) {
                for (int32_t b = 0; b + 16 < bytes; b += 16) std::memcpy(d + b, s + b, 16);
                std::memcpy(d + bytes - 16, s + bytes - 16, 16);
            }
            return;
        default: return rows_small(kind, d, s, tw, sw, bytes, h);
        }
    }
};

struct Wide {
    static inline __attribute__((always_inline)) void rows(uint8_t kind, uint8_t* d, const uint8_t* s, ptrdiff_t tw, ptrdiff_t sw, int32_t bytes,
                     int32_t h) {
        if (kind < kPair8) return rows_small(kind, d, s, tw, sw, bytes, h);
        for (; h > 0; --h, d += tw, s += sw) {
            for (int32_t b = 0; b + 8 < bytes; b += 8) std::memcpy(d + b, s + b, 8);
            std::memcpy(d + bytes - 8, s + bytes - 8, 8);
        }
    }
};

// Blocks of 32 bytes as a vector of the compiler's own: inlined into a walk
// built for processors with 32-byte registers it is one load and one store;
// elsewhere two of 16.
typedef uint8_t Block32 __attribute__((vector_size(32), aligned(1)));
inline __attribute__((always_inline)) void copy32(uint8_t* d, const uint8_t* s) {
    *reinterpret_cast<Block32*>(d) = *reinterpret_cast<const Block32*>(s);
}

struct Groups32 {
    static inline __attribute__((always_inline)) void rows(uint8_t kind, uint8_t* d, const uint8_t* s, ptrdiff_t tw,
                                                           ptrdiff_t sw, int32_t bytes, int32_t h) {
        // Most glyphs of a text font are 33 to 64 bytes wide at 32 bits: tested
        // first. Up to 48 bytes the row's end goes as 8 or 16 bytes, which
        // cross a cache line less often than 32 (measured: 3-6% faster).
        if (kind == kUpTo48) {
            if (bytes <= 40) {
                for (; h > 0; --h, d += tw, s += sw) {
                    copy32(d, s);
                    std::memcpy(d + bytes - 8, s + bytes - 8, 8);
                }
                return;
            }
            for (; h > 0; --h, d += tw, s += sw) {
                copy32(d, s);
                std::memcpy(d + bytes - 16, s + bytes - 16, 16);
            }
            return;
        }
        if (kind == kUpTo64) {
            for (; h > 0; --h, d += tw, s += sw) {
                copy32(d, s);
                copy32(d + bytes - 32, s + bytes - 32);
            }
            return;
        }
        switch (kind) {
        case kOne16: return rows_of_16<1>(d, s, tw, sw, bytes, h);
        case kPair16: return rows_of_16<2>(d, s, tw, sw, bytes, h);
        case kOne32:
            for (; h > 0; --h, d += tw, s += sw) copy32(d, s);
            return;
        case kLong:
            for (; h > 0; --h, d += tw, s += sw) {
                for (int32_t b = 0; b + 32 < bytes; b += 32) copy32(d + b, s + b);
                copy32(d + bytes - 32, s + bytes - 32);
            }
            return;
        default: return rows_small(kind, d, s, tw, sw, bytes, h);
        }
    }
};

#if defined(__x86_64__) || defined(__i386__)
#define KRV_TEXT_AVX2 __attribute__((target("avx2")))
#endif

// The pen step of a character code; the space test looks at the code (only
// code 32 has index 32).
inline int32_t advance_of(const FontRecord& f, int32_t code) {
    const GlyphEntry& g = f.glyphs[glyph_index(f, uint8_t(code))];
    return g.width > 0 ? g.width : g.width == 0 && code == 32 ? f.space_width : 0;
}

// Shrinks the rectangle of glyph map `m` to the rows and columns that hold a
// pixel other than 0; false when none does.
bool ink_only(const KrvMap* m, int32_t bpp, GlyphRect& r) {
    const ptrdiff_t stride = ptrdiff_t(m->width) * bpp;
    const uint8_t* row = static_cast<const uint8_t*>(m->pixels) + r.sy * stride + ptrdiff_t(r.sx) * bpp;
    const int32_t bytes = r.w * bpp;
    int32_t top = -1, bottom = -1, first = bytes, last = -1;  // rows, then bytes of a row
    for (int32_t y = 0; y < r.h; ++y, row += stride) {
        int32_t a = 0, b = bytes - 1;
        while (a < bytes && !row[a]) ++a;
        if (a == bytes) continue;
        while (!row[b]) --b;
        if (top < 0) top = y;
        bottom = y;
        if (a < first) first = a;
        if (b > last) last = b;
    }
    if (top < 0) return false;
    const int32_t left = first / bpp, right = last / bpp;
    r.sx += left;
    r.dx += left;
    r.w = right - left + 1;
    r.sy += top;
    r.dy += top;
    r.h = bottom - top + 1;
    return true;
}

// The copy of every character code of the font for maps of `bpp` bytes a
// pixel: the glyph rectangle cut to its map and to the rows at or below the
// top of any map, and the pen step of the code.
//
// Every map a string is composed into comes cleared (new, resized or
// cleared by the module), so a glyph's border of 0 pixels is left out of
// its copy: rows above and below the letter and the columns beside it (a
// line of the bundled DejaVu font copies 14% fewer bytes, and fewer rows).
// Not when a code steps the pen back: glyphs overlap then, and a later
// glyph's 0 pixels cover an earlier one's.
void make_copies(const FontRecord& f, int32_t bpp) {
    bool steps_back = false;
    for (int32_t code = 0; code < kGlyphs; ++code) steps_back |= advance_of(f, code) < 0;
    int32_t bottom = 0;
    for (int32_t code = 0; code < kGlyphs; ++code) {
        int32_t i = glyph_index(f, uint8_t(code));
        const GlyphEntry& g = f.glyphs[i];
        const KrvMap* m = f.glyph_maps[i];
        GlyphCopy& c = f.copies[code];
        c = {};
        c.advance = advance_of(f, code);
        if (g.width <= 0 || !m || !map_holds(m, bpp)) continue;
        GlyphRect r{0, 0, 0, g.y_offset, g.width, g.height};
        if (!clip(INT32_MAX, INT32_MAX, m->width, m->height, r)) continue;
        if (!steps_back && !ink_only(m, bpp, r)) continue;
        c.stride = m->width * bpp;
        c.pixels = static_cast<const uint8_t*>(m->pixels) + ptrdiff_t(r.sy) * c.stride + ptrdiff_t(r.sx) * bpp;
        c.bytes = r.w * bpp;
        c.left = r.dx;
        c.rows = int16_t(r.h);
        c.top = int16_t(r.dy);
        c.blocks = blocks_of(c.bytes);
        if (bottom < c.top + c.rows) bottom = c.top + c.rows;
    }
    f.copies_bottom = steps_back ? INT32_MAX : bottom;
    f.copies_bpp = bpp;
}

// A glyph that does not lie wholly inside the map: cut to it first.
template <class Routine>
void copy_clipped(const GlyphCopy& c, int64_t pen, KrvMap* map, int32_t bpp) {
    pen += c.left;
    if (pen < INT32_MIN || pen > INT32_MAX) return;  // off the map whatever its width
    GlyphRect r{0, 0, int32_t(pen), c.top, c.bytes / bpp, c.rows};
    if (!clip(map->width, map->height, c.bytes / bpp, c.rows, r)) return;
    const uint8_t* s = c.pixels + ptrdiff_t(r.sy) * c.stride + r.sx * bpp;
    const ptrdiff_t tw = ptrdiff_t(map->width) * bpp;
    uint8_t* d = static_cast<uint8_t*>(map->pixels) + r.dy * tw + ptrdiff_t(r.dx) * bpp;
    Routine::rows(blocks_of(r.w * bpp), d, s, tw, c.stride, r.w * bpp, r.h);
}

// The glyphs of a string. Sure: the map is at least as high as the font's
// rows reach and no code moves the pen back, so only a glyph's right end
// needs a look (the usual case: the map is as wide as the string).
template <class Routine, int32_t Bpp, bool Sure>
inline __attribute__((always_inline)) void glyphs(const FontRecord& f, const uint8_t* p, KrvMap* map) {
    uint8_t* pixels = static_cast<uint8_t*>(map->pixels);
    const ptrdiff_t tw = ptrdiff_t(map->width) * Bpp;
    const int32_t th = map->height;
    // 64 bits: a long string of wide glyphs (or a negative space width) can
    // walk the pen past the range of an int; such glyphs lie off the map.
    int64_t pen = 0;
    for (; *p; ++p) {
        const GlyphCopy& c = f.copies[*p];
        if (c.rows > 0) {
            const int64_t x = pen + c.left;
            if ((Sure || (x >= 0 && c.top + c.rows <= th)) && x * Bpp + c.bytes <= tw)
                Routine::rows(c.blocks, pixels + c.top * tw + x * Bpp, c.pixels, tw, c.stride, c.bytes, c.rows);
            else
                copy_clipped<Routine>(c, pen, map, Bpp);
        }
        pen += c.advance;
    }
}

// The walk with one copy routine inlined: the glyph copies hold everything
// a glyph needs, so one that lies inside the map costs a lookup, a
// comparison and its rows.
template <class Routine, int32_t Bpp>
inline __attribute__((always_inline)) void walk(const FontRecord& f, const char* s, KrvMap* map) {
    if (!map_holds(map, Bpp)) return;
    if (f.copies_bpp != Bpp) make_copies(f, Bpp);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
    if (map->height >= f.copies_bottom)
        glyphs<Routine, Bpp, true>(f, p, map);
    else
        glyphs<Routine, Bpp, false>(f, p, map);
}

template <class Routine, int32_t Bpp>
void compose_glyphs(const FontRecord& f, const char* s, KrvMap* map) { walk<Routine, Bpp>(f, s, map); }

#ifdef KRV_TEXT_AVX2
template <int32_t Bpp>
KRV_TEXT_AVX2 void compose_glyphs_avx2(const FontRecord& f, const char* s, KrvMap* map) {
    walk<Groups32, Bpp>(f, s, map);
}
#endif

}  // namespace

void glyph_copies_make(const FontRecord& f) { make_copies(f, depth_bpp(S.screen_depth)); }

int32_t glyph_copy_routines(int32_t depth, ComposeLoop out[3]) {
    static constexpr ComposeLoop kGroups[3] = {compose_glyphs<Groups, 1>, compose_glyphs<Groups, 2>,
                                               compose_glyphs<Groups, 4>};
    static constexpr ComposeLoop kWide[3] = {compose_glyphs<Wide, 1>, compose_glyphs<Wide, 2>, compose_glyphs<Wide, 4>};
    int32_t k = depth == 16 ? 1 : depth == 32 ? 2 : 0;
    out[0] = kGroups[k];
    out[1] = kWide[k];
#ifdef KRV_TEXT_AVX2
    static constexpr ComposeLoop kGroups32[3] = {compose_glyphs_avx2<1>, compose_glyphs_avx2<2>,
                                                 compose_glyphs_avx2<4>};
    if (__builtin_cpu_supports("avx2")) {
        out[2] = kGroups32[k];
        return 3;
    }
#endif
    return 2;
}

// The copy routine goes by the screen depth, the copy mode and the
// processor; it is inlined into the walk over a string, one instance each.
void select_glyph_copy() {
    ComposeLoop routines[3];
    int32_t count = glyph_copy_routines(S.screen_depth, routines);
    bool wide = gfx()->copy_mode && *gfx()->copy_mode == 2;
    S.compose_loop = wide ? routines[1] : routines[count - 1];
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
