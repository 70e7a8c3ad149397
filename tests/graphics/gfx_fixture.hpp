// gfx_fixture.hpp: a small graphics layer and helpers to build maps from
// pixel lists, queue draw records and read target pixels back.
#pragma once

#include <krv/graphics_layer.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace krv::test {

class Gfx : public ::testing::Test {
protected:
    Gfx() : layer(16, 12, 32), gs(layer.services()) {}

    void screen(int32_t w, int32_t h, int32_t depth) {
        layer.set_screen(w, h, depth);
        gs = layer.services();
    }

    // A map of the given depth filled row by row from `pixels`.
    KrvMap* map(int32_t w, int32_t h, int32_t depth, const std::vector<uint32_t>& pixels) {
        KrvMap* m = gs->map_new(w, h, depth, 1);
        EXPECT_NE(m, nullptr);
        for (int32_t i = 0; i < w * h && i < int32_t(pixels.size()); ++i) set(m, i % w, i / w, pixels[size_t(i)]);
        return m;
    }

    static uint32_t get(const KrvMap* m, int32_t x, int32_t y) {
        int32_t bpp = m->byte_size / m->pixel_count;
        size_t i = size_t(y) * size_t(m->width) + size_t(x);
        if (bpp == 1) return static_cast<const uint8_t*>(m->pixels)[i];
        if (bpp == 2) return static_cast<const uint16_t*>(m->pixels)[i];
        return static_cast<const uint32_t*>(m->pixels)[i];
    }
    static void set(KrvMap* m, int32_t x, int32_t y, uint32_t v) {
        int32_t bpp = m->byte_size / m->pixel_count;
        size_t i = size_t(y) * size_t(m->width) + size_t(x);
        if (bpp == 1) static_cast<uint8_t*>(m->pixels)[i] = uint8_t(v);
        else if (bpp == 2) static_cast<uint16_t*>(m->pixels)[i] = uint16_t(v);
        else static_cast<uint32_t*>(m->pixels)[i] = v;
    }

    // A record that draws `m` at (x, y) onto the screen, opaque, at 100%.
    DrawRecord record(KrvMap* m, int32_t x, int32_t y) {
        DrawRecord r;
        std::memset(&r, 0, sizeof r);
        r.map = m;
        r.x = x;
        r.y = y;
        r.size = r.size_x = r.size_y = 100;
        r.alpha = 255;
        r.target = uint32_t(gs->screen_target);
        return r;
    }

    // The screen's pixels as a flat list, for whole-image comparisons.
    std::vector<uint32_t> pixels(const KrvMap* m) {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < m->height; ++y)
            for (int32_t x = 0; x < m->width; ++x) out.push_back(get(m, x, y));
        return out;
    }

    GraphicsLayer layer;
    GraphicsServices* gs;
};

}  // namespace krv::test
