// specimen.cpp: draws every glyph of a font in a 16 x 16 grid, each cell
// labelled with its code in hex, through the graphics layer's own drawing
// routines, and saves it as PNG.
#include "fnt.hpp"

#include <krv/graphics_layer.hpp>

#include <algorithm>
#include <cstring>

namespace krvfnt {
namespace {

// Hex digits 3 pixels wide and 5 high, one row per 3 bits, top row first.
const uint16_t kDigits[16] = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249,
    0x7BEF, 0x7BCF, 0x7BED, 0x6BAE, 0x7927, 0x6B6E, 0x79E7, 0x79E4};

// kInk draws the labels only, and glyphs bring their own colours through rgb_of.
constexpr uint32_t kPaper = 0x00181818, kCell = 0x00283040, kInk = 0x0080C0FF;
// Five rows of digits, with one blank row above them and one below.
constexpr int32_t kLabelH = 7;

// Clips the rectangle to the map, so callers may pass one that crosses an edge. It needs a 32-bit
// map whose rows are exactly width pixels apart.
void fill(KrvMap* m, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) {
    auto* p = static_cast<uint32_t*>(m->pixels);
    for (int32_t yy = std::max(0, y); yy < std::min(m->height, y + h); ++yy)
        for (int32_t xx = std::max(0, x); xx < std::min(m->width, x + w); ++xx) p[yy * m->width + xx] = c;
}

// Takes codes 0 to 255 only, since code >> 4 indexes the 16 digits. The two digits span 7 pixels.
void label(KrvMap* m, int32_t x, int32_t y, int32_t code) {
    for (int32_t d = 0; d < 2; ++d) {
        uint16_t bits = kDigits[d == 0 ? code >> 4 : code & 15];
        for (int32_t r = 0; r < 5; ++r)
            for (int32_t c = 0; c < 3; ++c)
                if (bits >> (14 - r * 3 - c) & 1) fill(m, x + d * 4 + c, y + r, 1, 1, kInk);
    }
}

// A glyph's pixel as 0x00RRGGBB (0 stays 0: the transparent colour).
uint32_t rgb_of(const Font& f, uint32_t p) {
    switch (f.variant) {
    case Variant::Classic:
    case Variant::Bits8: {
        if (p == 0) return 0;
        const uint8_t* e = &f.palette[(p & 0xFF) * 3];
        int shift = f.variant == Variant::Classic ? 2 : 0;   // 6-bit components
        uint32_t c = uint32_t(uint8_t(e[0] << shift)) << 16 | uint32_t(uint8_t(e[1] << shift)) << 8 |
                     uint8_t(e[2] << shift);
        return c ? c : 0x010101;   // a black ink stays visible as ink
    }
    case Variant::Bits16: {
        uint32_t r = p >> 11 & 0x1F, g = p >> 5 & 0x3F, b = p & 0x1F;
        // The top bits are repeated in the low ones so that full intensity reaches 255: red 31
        // gives 248 | 7, green 63 gives 252 | 3.
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    default: return p & 0xFFFFFF;
    }
}

}  // namespace

bool write_specimen(krv::GraphicsLayer& layer, const Font& f, const std::string& png, std::string& error) {
    GraphicsServices* gs = layer.services();
    // The minimum width of 8 keeps the two-digit label inside its cell even when the glyphs are
    // narrower.
    int32_t cell_w = 8, line = 1;
    for (const Glyph& g : f.glyphs) {
        if (!g.present) continue;
        cell_w = std::max(cell_w, std::max(g.width, 0));
        // The lowest bottom edge of the present glyphs sets the height of every row.
        line = std::max(line, g.y_offset + g.height);
    }
    cell_w += 4;
    const int32_t cell_h = kLabelH + line + 3;
    KrvMap* canvas = gs->map_new(16 * cell_w + 1, 16 * cell_h + 1, 32, 1);
    if (!canvas) {
        error = "cannot make a " + std::to_string(16 * cell_w) + "x" + std::to_string(16 * cell_h) + " specimen";
        return false;
    }
    int32_t code_for_canvas = gs->graph_code_new(0);
    if (!code_for_canvas || !gs->map_add(0, code_for_canvas, canvas)) {
        gs->map_free(canvas);
        error = "cannot file the specimen map";
        return false;
    }
    gs->map_clear(canvas, kPaper);
    for (int32_t code = 0; code < 256; ++code) {
        // Code 0x41 is 65, which lands in column 1 of row 4.
        const int32_t x = (code % 16) * cell_w + 1, y = (code / 16) * cell_h + 1;
        label(canvas, x + 1, y + 1, code);
        const Glyph& g = f.glyphs[code];
        int32_t w = g.width, h = g.height;
        // A space without a bitmap still shows its advance: space_width 5 and height 0 give a 5 x
        // 1 cell, and the size test below then skips the drawing.
        if (code == 32 && w == 0 && f.space_width) w = f.space_width, h = std::max(1, h);
        if (!g.present || w <= 0 || h <= 0) continue;
        fill(canvas, x + 1, y + kLabelH + g.y_offset, w, h, kCell);   // the glyph's cell
        // The loop below writes one map pixel for each glyph pixel, so the count has to equal w *
        // h or it would not match the map.
        if (g.pixels.size() != size_t(w) * size_t(h)) continue;
        KrvMap* m = gs->map_new(w, h, 32, 1);
        // A glyph that gets no map leaves its empty cell, and the rest of the sheet is still
        // drawn.
        if (!m) continue;
        auto* p = static_cast<uint32_t*>(m->pixels);
        for (size_t i = 0; i < g.pixels.size(); ++i) p[i] = rgb_of(f, g.pixels[i]);
        m->control_points[0] = m->control_points[1] = 0;
        DrawRecord r;
        std::memset(&r, 0, sizeof r);
        r.map = m;
        r.x = x + 1;
        r.y = y + kLabelH + g.y_offset;
        r.size = r.size_x = r.size_y = 100;
        r.alpha = 255;
        r.target = canvas->target;
        gs->draw_plain(&r);
        // The record points at this map, so it is freed only after the draw.
        gs->map_free(m);
    }
    // The result is kept so that the canvas is freed whether or not the save worked.
    bool ok = layer.save_png(canvas, png, &error);
    gs->map_free(canvas);
    return ok;
}

}  // namespace krvfnt
