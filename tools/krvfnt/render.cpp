// render.cpp: makes a Font from any font FreeType reads (TrueType, OpenType,
// BDF, PCF): each code's Unicode glyph is rendered antialiased, placed in a
// cell as wide as its advance, and stored as grey-ramp palette indexes
// (classic, 8-bit) or as grey RGB565 / 0x00RRGGBB pixels (16, 32-bit).
#include "fnt.hpp"
#include "source.hpp"

#include FT_BITMAP_H

#include <algorithm>
#include <cstdio>
#include <memory>

namespace krvfnt {
namespace {

constexpr int32_t kMaxCell = 1024;   // a glyph cell wider or taller does not fit

struct Raw {
    bool present = false;
    int32_t left = 0, top = 0, advance = 0, w = 0, h = 0;
    std::vector<uint8_t> coverage;   // w x h, 0..255
};

std::string hex4(uint32_t u) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", u);
    return b;
}

uint32_t pixel_for(Variant v, uint8_t c) {
    switch (v) {
    case Variant::Bits16: return uint32_t((c & 0xF8) << 8 | (c & 0xFC) << 3 | c >> 3);
    case Variant::Bits32: return uint32_t(c) << 16 | uint32_t(c) << 8 | c;
    default: return c;   // the palette is a grey ramp, index = coverage
    }
}

// A bitmap strike of exactly `size` pixels, for fonts that only have strikes.
bool select_strike(FT_Face face, int32_t size, std::string& error) {
    std::string sizes;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
        const FT_Bitmap_Size& s = face->available_sizes[i];
        if (s.height == size || (s.y_ppem + 32) >> 6 == size) return FT_Select_Size(face, i) == 0;
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(s.height);
    }
    error = "the font has no " + std::to_string(size) + "-pixel size (it has: " +
            (sizes.empty() ? "none" : sizes) + ")";
    return false;
}

bool load_raw(FT_Library lib, const Source& source, uint32_t unicode, Raw& r) {
    FT_Face face = source.face;
    FT_UInt gi = glyph_index(source, unicode);
    if (gi == 0) return true;   // the font lacks it: no glyph
    if (FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) return false;
    FT_GlyphSlot g = face->glyph;
    FT_Bitmap grey;
    FT_Bitmap_Init(&grey);
    if (FT_Bitmap_Convert(lib, &g->bitmap, &grey, 1)) return false;   // any pixel mode to 8-bit
    r.present = true;
    r.left = g->bitmap_left;
    r.top = g->bitmap_top;
    r.advance = int32_t((g->advance.x + 32) >> 6);
    r.w = int32_t(grey.width);
    r.h = int32_t(grey.rows);
    r.coverage.resize(size_t(r.w) * size_t(r.h));
    int32_t levels = std::max(2, int32_t(grey.num_grays));
    for (int32_t y = 0; y < r.h; ++y)
        for (int32_t x = 0; x < r.w; ++x) {
            int32_t v = grey.buffer[size_t(y) * size_t(grey.pitch) + size_t(x)];
            r.coverage[size_t(y) * size_t(r.w) + size_t(x)] = uint8_t(std::min(255, v * 255 / (levels - 1)));
        }
    FT_Bitmap_Done(lib, &grey);
    return true;
}

}  // namespace

bool render_font(const MakeOptions& o, Font& out, std::string& error) {
    if (o.size <= 0 || o.size > 256) {
        error = "size " + std::to_string(o.size) + " is out of range (1 to 256 pixels)";
        return false;
    }
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) {
        error = "cannot start FreeType";
        return false;
    }
    std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> lib_guard(lib, FT_Done_FreeType);
    Source source;
    if (!open_source(lib, o.path, source, error)) return false;
    FT_Face face = source.face;
    std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> face_guard(face, FT_Done_Face);
    if (FT_IS_SCALABLE(face)) {
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(o.size))) {
            error = "cannot set size " + std::to_string(o.size) + " on " + o.path;
            return false;
        }
    } else if (!select_strike(face, o.size, error)) {
        error = o.path + ": " + error;
        return false;
    }

    uint32_t unicode[256];
    for (int32_t code = 0; code < 256; ++code) unicode[code] = source.identity ? uint32_t(code) : unicode_for(o.variant, code);
    // With a code page, a symbol font's codes are taken for the characters
    // they mostly are (a font-specific Arabic font has its letters at U+06xx).
    if (!o.code_page.empty() && !code_page_table(o.code_page, unicode)) {
        error = "iconv knows no code page " + o.code_page + " (iconv -l lists those it knows)";
        return false;
    }
    Raw raw[256];
    for (int32_t code = 0; code < 256; ++code) {
        uint32_t u = unicode[code];
        if (u && !load_raw(lib, source, u, raw[code])) {
            error = "cannot render " + hex4(u) + " of " + o.path;
            return false;
        }
    }
    // The baseline sits low enough that no glyph starts above the line's top.
    int32_t baseline = int32_t((face->size->metrics.ascender + 63) >> 6);
    for (const Raw& r : raw)
        if (r.present && r.h > 0) baseline = std::max(baseline, r.top);

    out = Font{};
    out.variant = o.variant;
    for (int32_t i = 0; i < 256; ++i) {
        uint8_t v = o.variant == Variant::Classic ? uint8_t(i >> 2) : uint8_t(i);   // grey ramp
        out.palette[i * 3] = out.palette[i * 3 + 1] = out.palette[i * 3 + 2] = v;
    }
    for (int32_t code = 0; code < 256; ++code) {
        const Raw& r = raw[code];
        Glyph& g = out.glyphs[code];
        if (code == 32 && o.no_space) {
            g.present = true;   // a data offset with width 0: the loader picks a space width
            continue;
        }
        if (!r.present) continue;
        int32_t x = std::max(0, r.left);
        int32_t w = std::max(r.advance, x + r.w);
        if (w <= 0) continue;   // nothing to show and no advance
        int32_t h = std::max(1, r.h);
        if (w > kMaxCell || h > kMaxCell || baseline - r.top + h > kMaxCell) {
            error = "glyph " + hex4(unicode[code]) + " does not fit: " + std::to_string(w) +
                    "x" + std::to_string(h) + " pixels (at most " + std::to_string(kMaxCell) + ")";
            return false;
        }
        g.present = true;
        g.width = w;
        g.height = h;
        g.y_offset = r.h > 0 ? baseline - r.top : 0;
        g.pixels.assign(size_t(w) * size_t(h), 0);
        for (int32_t yy = 0; yy < r.h; ++yy)
            for (int32_t xx = 0; xx < r.w; ++xx)
                g.pixels[size_t(yy) * size_t(w) + size_t(x + xx)] =
                    pixel_for(o.variant, r.coverage[size_t(yy) * size_t(r.w) + size_t(xx)]);
    }
    int32_t drawn = 0;
    // A symbol font may hold only low codes (cursors at 0 to 27); a text font's start at '!'.
    for (int32_t code = source.identity ? 1 : 33; code < 256; ++code)
        drawn += out.glyphs[code].present && out.glyphs[code].width > 0;
    if (drawn == 0) {
        error = o.path + ": none of its characters is in the FNT's code page (" +
                (!o.code_page.empty() ? o.code_page : o.variant == Variant::Classic ? "858" : "Latin-1") +
                "; the font's is " + source.code_page + "); --code-page chooses another";
        return false;
    }
    return true;
}

}  // namespace krvfnt
