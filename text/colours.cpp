// colours.cpp: recolouring texts and fonts: one colour for another in texts
// (text_set_color) or in a font's glyphs and its texts (fnt_set_color), and
// an 8-bit font's pixels through a 256-entry table (fnt_convert_palette).
// A recolouring lasts until the text is composed again.
#include "state.hpp"

namespace text2d {

namespace {

// The colour checks of both set_color functions; kRefused or 0 when fine.
int32_t check_colours(const char* name, uint32_t colour, uint32_t replacement) {
    if (S.screen_depth == 8) {
        if (colour >= 256) return fail(154, name, 2, int32_t(colour));
        if (replacement >= 256) return fail(154, name, 3, int32_t(replacement));
    } else if (S.screen_depth == 16 && (colour > 65535 || replacement > 65535)) {
        return kRefused;
    }
    return 0;
}

// A text's map, composed first when it has none yet; null if it still has none.
KrvMap* text_map(int32_t slot) {
    if (!S.texts[slot].map) text_update(slot);
    return S.texts[slot].map;
}

// Runs `apply` on the maps of the texts of font `id`, in slot order,
// stopping once every text in use has been seen.
template <class Apply>
void for_font_texts(int32_t id, bool compose_first, Apply apply) {
    int32_t seen = 0;
    for (int32_t i = 0; i < S.text_capacity && seen < S.texts_written; ++i) {
        if (!S.texts[i].in_use) continue;
        ++seen;
        if (S.text_looks[i].font != id) continue;
        KrvMap* m = compose_first ? text_map(i) : S.texts[i].map;
        if (m) apply(m);
    }
}

int32_t set_text_colour(int32_t id, uint32_t colour, uint32_t replacement) {
    const char* name = "TEXT_SET_COLOR";
    if (id < 0 || id > S.text_capacity) return fail(119, name, 1, id);
    if (int32_t bad = check_colours(name, colour, replacement)) return bad;
    if (S.texts_written == 0 || (id && !S.texts[id - 1].in_use)) return 0;
    int32_t first = id ? id - 1 : 0, last = id ? id - 1 : S.text_capacity - 1, count = 0;
    for (int32_t i = first; i <= last; ++i) {
        if (!S.texts[i].in_use) continue;
        if (KrvMap* m = text_map(i)) {
            gfx()->map_replace_colour(m, colour, replacement);
            ++count;
        }
    }
    return count;
}

int32_t set_font_colour(int32_t id, uint32_t colour, uint32_t replacement, uint32_t texts_too) {
    const char* name = "FNT_SET_COLOR";
    FontRecord* f = font_get(id);
    if (!f) return fail(116, name, 1, id);
    if (int32_t bad = check_colours(name, colour, replacement)) return bad;
    if (texts_too > 1) return kRefused;
    for (KrvMap* m : f->glyph_maps)
        if (m) gfx()->map_replace_colour(m, colour, replacement);
    f->copies_bpp = 0;  // the glyphs' 0 borders may have changed
    if (texts_too)
        for_font_texts(id, true, [&](KrvMap* m) { gfx()->map_replace_colour(m, colour, replacement); });
    return 1;
}

void convert_map(KrvMap* m, const int32_t* table) {
    uint8_t* p = static_cast<uint8_t*>(m->pixels);
    int32_t n = m->pixel_count < m->byte_size ? m->pixel_count : m->byte_size;
    for (int32_t i = 0; i < n; ++i) p[i] = uint8_t(table[p[i]]);
}

int32_t convert_palette(int32_t id, const int32_t* table, uint32_t texts_too) {
    if (S.screen_depth != 8) return 0;
    FontRecord* f = font_get(id);
    if (!f) return fail(116, "FNT_CONVERT_PALETTE", 1, id);
    if (texts_too > 1) return kRefused;
    // The table must hold 256 ints: refuse a shorter variable when the host can tell.
    int32_t room = table && S.rt->variable_size ? S.rt->variable_size(table) : -1;
    if (!table || (room >= 0 && room < 256 * 4)) return kRefused;
    for (KrvMap* m : f->glyph_maps)
        if (m) convert_map(m, table);
    f->copies_bpp = 0;
    if (texts_too) for_font_texts(id, false, [&](KrvMap* m) { convert_map(m, table); });
    return 1;
}

}  // namespace

// text_set_color / text_set_colour (text or 0, colour, new colour)
int32_t h_text_set_color() {
    uint32_t replacement = pop_uint();
    uint32_t colour = pop_uint();
    int32_t id = pop_int();
    return ret(set_text_colour(id, colour, replacement));
}

// fnt_set_color / fnt_set_colour (font, colour, new colour, texts too)
int32_t h_fnt_set_color() {
    uint32_t texts_too = uint32_t(pop_int());
    uint32_t replacement = pop_uint();
    uint32_t colour = pop_uint();
    int32_t id = pop_int();
    return ret(set_font_colour(id, colour, replacement, texts_too));
}

// fnt_convert_palette (font, table of 256 ints, texts too)
int32_t h_fnt_convert_palette() {
    uint32_t texts_too = uint32_t(pop_int());
    const int32_t* table = static_cast<const int32_t*>(S.rt->pop_pointer());
    int32_t id = pop_int();
    return ret(convert_palette(id, table, texts_too));
}

}  // namespace text2d
