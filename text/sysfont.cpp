// sysfont.cpp: the built-in font in slot 0, drawn at the screen depth from
// the bitmap in sysfont_bitmap.cpp, and its recolouring when the palette of
// an 8-bit screen changes.
#include "state.hpp"

#include <cstring>

namespace text2d {

namespace {

// `i` counts pixels, not bytes: the cast to the pixel type scales it, so pixel 7 lands at byte 14
// at depth 16 and at byte 28 at depth 32. At other depths only the low byte of `value` is kept.
void put_pixel(KrvMap* m, int32_t i, uint32_t value) {
    switch (S.screen_depth) {
    case 16: static_cast<uint16_t*>(m->pixels)[i] = uint16_t(value); break;
    case 32: static_cast<uint32_t*>(m->pixels)[i] = value; break;
    default: static_cast<uint8_t*>(m->pixels)[i] = uint8_t(value); break;
    }
}

// Swaps the old ink and shadow bytes of an 8-bit map for the new ones.
void recolour(KrvMap* m, uint8_t old_ink, uint8_t old_shadow, uint8_t ink, uint8_t shadow) {
    if (!m || !m->pixels) return;
    uint8_t* p = static_cast<uint8_t*>(m->pixels);
    for (int32_t i = 0; i < m->byte_size; ++i) {
        // Zero bytes, the background, stay as they are even if an old colour was 0. The else below
        // changes a byte at most once: with ink 15 -> 1 and shadow 1 -> 2, a 15 ends as 1, not as
        // 2.
        if (!p[i]) continue;
        if (p[i] == old_ink) p[i] = ink;
        else if (p[i] == old_shadow) p[i] = shadow;
    }
}

}  // namespace

void system_font_build() {
    GraphicsServices* g = gfx();
    if (S.screen_depth == 8) {
        S.sys_background = 0;
        bool changed = *g->palette_changed;
        S.sys_ink = changed ? uint32_t(g->palette_nearest(63, 63, 63)) : 15;
        S.sys_shadow = changed ? uint32_t(g->palette_nearest(0, 0, 0)) : 1;
    } else {
        S.sys_background = g->rgb_to_pixel(0, 0, 0);
        S.sys_ink = g->rgb_to_pixel(255, 255, 255);
        S.sys_shadow = g->rgb_to_pixel(4, 4, 4);
    }
    if (!S.fonts) return;
    FontRecord& f = S.fonts[0];
    // This drops the glyph map pointers without freeing them, so the slot must hold no maps here;
    // system_font_release is what frees them.
    std::memset(&f, 0, sizeof f);
    f.space_width = 0;
    f.depth = S.screen_depth;
    f.direct_codes = 1;
    f.height = 8;
    const uint32_t colour[3] = {S.sys_background, S.sys_ink, S.sys_shadow};
    for (int32_t c = 0; c < kGlyphs; ++c) {
        KrvMap* m = g->map_new(6, 8, S.screen_depth, 0);
        if (!m) {
            report_plain(100, "KRV_mod_text2D internal LOAD_SYS_FNT");
            S.rt->abort_program(-1);
            return;
        }
        // Offsets run as if the glyphs lay side by side, six pixels apart: 'A' (65) gets 390.
        f.glyphs[c] = {6 * c, 0, 6, 8};
        const uint8_t* codes = sysfont_glyph(c);
        for (int32_t i = 0; i < 48 && i < m->pixel_count; ++i) put_pixel(m, i, colour[codes[i]]);
        f.glyph_maps[c] = m;
    }
    // Set last: when map_new fails the slot stays not in use, with the maps made so far still in
    // glyph_maps.
    f.in_use = 1;
}

void system_font_release() {
    if (S.fonts) font_slot_clear(S.fonts[0]);
}

void system_font_refresh() {
    if (S.screen_depth != 8) return;
    GraphicsServices* g = gfx();
    uint8_t ink = uint8_t(g->palette_nearest(63, 63, 63));
    uint8_t shadow = uint8_t(g->palette_nearest(0, 0, 0));
    if (ink == S.sys_ink && shadow == S.sys_shadow) return;
    // Only 8-bit screens come here: every map holds palette indexes.
    if (!S.fonts) return;
    uint8_t old_ink = uint8_t(S.sys_ink), old_shadow = uint8_t(S.sys_shadow);
    for (KrvMap* m : S.fonts[0].glyph_maps) recolour(m, old_ink, old_shadow, ink, shadow);
    S.fonts[0].copies_bpp = 0;
    // Composed maps hold their own copies of the glyph bytes, so the texts of font 0 are
    // recoloured in place as well.
    for (int32_t i = 0; i < S.text_capacity; ++i) {
        TextRecord& t = S.texts[i];
        if (t.in_use && S.text_looks[i].font == 0 && t.map) recolour(t.map, old_ink, old_shadow, ink, shadow);
    }
    S.sys_ink = ink;
    S.sys_shadow = shadow;
    *g->palette_changed = 0;
}

}  // namespace text2d
