// raster_test.cpp: golden images of the six drawing routines on small maps.
// Each test states where every source pixel must land and checks the whole
// target, so stray or missing pixels both fail.
#include "gfx_fixture.hpp"

#include <cmath>
#include <map>
#include <utility>

namespace krv::test {
namespace {

using Expected = std::map<std::pair<int32_t, int32_t>, uint32_t>;

class Raster : public Gfx {
protected:
    // The 3x2 map 1 2 3 / 4 5 6 (as 0x00RRGGBB-ish values) with point 0 at (0, 0).
    KrvMap* six(int32_t depth = 32) {
        KrvMap* m = map(3, 2, depth, {1, 2, 3, 4, 5, 6});
        m->control_points[0] = 0;
        m->control_points[1] = 0;
        return m;
    }
    // Every pixel of the target is its expected value or `rest`.
    void expect_image(const KrvMap* t, const Expected& want, uint32_t rest = 0) {
        for (int32_t y = 0; y < t->height; ++y)
            for (int32_t x = 0; x < t->width; ++x) {
                auto it = want.find({x, y});
                uint32_t e = it == want.end() ? rest : it->second;
                ASSERT_EQ(get(t, x, y), e) << "at (" << x << ", " << y << ")";
            }
    }
};

TEST_F(Raster, PlainPlacesControlPointAtXY) {
    KrvMap* m = six();
    m->control_points[0] = 1;
    m->control_points[1] = 1;
    DrawRecord r = record(m, 5, 5);
    EXPECT_EQ(gs->draw_plain(&r), 1);
    expect_image(layer.screen_map(), {{{4, 4}, 1}, {{5, 4}, 2}, {{6, 4}, 3},
                                      {{4, 5}, 4}, {{5, 5}, 5}, {{6, 5}, 6}});
}

TEST_F(Raster, MapWithoutControlPointIsCentred) {
    KrvMap* m = map(3, 2, 32, {1, 2, 3, 4, 5, 6});   // centre (1, 1)
    DrawRecord r = record(m, 5, 5);
    EXPECT_EQ(gs->draw_plain(&r), 1);
    expect_image(layer.screen_map(), {{{4, 4}, 1}, {{5, 4}, 2}, {{6, 4}, 3},
                                      {{4, 5}, 4}, {{5, 5}, 5}, {{6, 5}, 6}});
}

TEST_F(Raster, ColourZeroIsTransparentUnlessFlag8) {
    KrvMap* m = map(2, 1, 32, {0, 7});
    m->control_points[0] = m->control_points[1] = 0;
    std::fill_n(static_cast<uint32_t*>(layer.screen_map()->pixels), 16 * 12, 9u);
    DrawRecord r = record(m, 0, 0);
    gs->draw_plain(&r);
    EXPECT_EQ(get(layer.screen_map(), 0, 0), 9u);
    EXPECT_EQ(get(layer.screen_map(), 1, 0), 7u);
    r.flags = 8;
    gs->draw_plain(&r);
    EXPECT_EQ(get(layer.screen_map(), 0, 0), 0u);
    // The same rule on the transformed path.
    std::fill_n(static_cast<uint32_t*>(layer.screen_map()->pixels), 16 * 12, 9u);
    r = record(m, 0, 0);
    r.size = 200;
    gs->draw_scaled(&r);
    EXPECT_EQ(get(layer.screen_map(), 1, 1), 9u);
    EXPECT_EQ(get(layer.screen_map(), 2, 1), 7u);
}

TEST_F(Raster, WideRowsKeepTheColourKeyAtEveryDepth) {
    // Rows long enough for the vector copies, with transparent pixels in runs
    // and alone, at odd positions, so that each kind of step is crossed.
    for (int32_t depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        screen(160, 4, depth);
        const uint32_t under = 0x55;
        gs->map_clear(layer.screen_map(), under);
        std::vector<uint32_t> px(150 * 2);
        for (size_t i = 0; i < px.size(); ++i) {
            bool clear = i % 7 == 0 || (i >= 40 && i < 75) || i == 149;
            px[i] = clear ? 0 : uint32_t(1 + i % 200);
        }
        KrvMap* m = map(150, 2, depth, px);
        m->control_points[0] = m->control_points[1] = 0;
        DrawRecord r = record(m, 3, 1);
        ASSERT_EQ(gs->draw_plain(&r), 1);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                bool inside = x >= 3 && x < 153 && y >= 1 && y < 3;
                uint32_t src = inside ? px[size_t(y - 1) * 150 + size_t(x - 3)] : 0;
                ASSERT_EQ(get(layer.screen_map(), x, y), src ? src : under) << x << "," << y;
            }
    }
}

TEST_F(Raster, QuarterTurnCounterClockwise) {
    // Turning counter-clockwise about the corner of point 0 sends source
    // pixel (u, v) to (x + v, y - u - 1): the right end goes up.
    DrawRecord r = record(six(), 5, 5);
    r.angle = 90000;
    EXPECT_EQ(gs->draw_rotated(&r), 1);
    expect_image(layer.screen_map(), {{{5, 4}, 1}, {{5, 3}, 2}, {{5, 2}, 3},
                                      {{6, 4}, 4}, {{6, 3}, 5}, {{6, 2}, 6}});
    // A full extra turn and a negative three-quarter turn are the same drawing.
    for (int32_t angle : {450000, -270000}) {
        layer.set_screen(16, 12, 32);
        r.angle = angle;
        EXPECT_EQ(gs->draw_rotated(&r), 1);
        EXPECT_EQ(get(layer.screen_map(), 5, 2), 3u) << angle;
        EXPECT_EQ(get(layer.screen_map(), 6, 4), 4u) << angle;
    }
}

TEST_F(Raster, HalfTurn) {
    DrawRecord r = record(six(), 5, 5);
    r.angle = 180000;   // (u, v) -> (x - u - 1, y - v - 1)
    EXPECT_EQ(gs->draw_rotated(&r), 1);
    expect_image(layer.screen_map(), {{{4, 4}, 1}, {{3, 4}, 2}, {{2, 4}, 3},
                                      {{4, 3}, 4}, {{3, 3}, 5}, {{2, 3}, 6}});
}

TEST_F(Raster, ScaleTwoHundredPercentMakesBlocks) {
    DrawRecord r = record(six(), 2, 1);
    r.size = 200;
    EXPECT_EQ(gs->draw_scaled(&r), 1);
    Expected want;
    for (int32_t v = 0; v < 2; ++v)
        for (int32_t u = 0; u < 3; ++u)
            for (int32_t k = 0; k < 4; ++k) want[{2 + 2 * u + k % 2, 1 + 2 * v + k / 2}] = uint32_t(1 + u + 3 * v);
    expect_image(layer.screen_map(), want);
}

TEST_F(Raster, SizeCombinesWithSizeXY) {
    // size 200 with size_x 50 is 100% across and 200% down.
    DrawRecord r = record(six(), 0, 0);
    r.size = 200;
    r.size_x = 50;
    EXPECT_EQ(gs->draw_scaled(&r), 1);
    Expected want;
    for (int32_t v = 0; v < 2; ++v)
        for (int32_t u = 0; u < 3; ++u)
            for (int32_t k = 0; k < 2; ++k) want[{u, 2 * v + k}] = uint32_t(1 + u + 3 * v);
    expect_image(layer.screen_map(), want);
    r.size = 0;
    EXPECT_EQ(gs->draw_scaled(&r), 0);
}

TEST_F(Raster, MirrorsAboutControlPoint) {
    struct Case { int32_t flags; Expected want; };
    const Case cases[] = {
        {1, {{{5, 5}, 1}, {{4, 5}, 2}, {{3, 5}, 3}, {{5, 6}, 4}, {{4, 6}, 5}, {{3, 6}, 6}}},
        {2, {{{5, 5}, 1}, {{6, 5}, 2}, {{7, 5}, 3}, {{5, 4}, 4}, {{6, 4}, 5}, {{7, 4}, 6}}},
        {3, {{{5, 5}, 1}, {{4, 5}, 2}, {{3, 5}, 3}, {{5, 4}, 4}, {{4, 4}, 5}, {{3, 4}, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        layer.set_screen(16, 12, 32);
        DrawRecord r = record(six(), 5, 5);
        r.flags = c.flags;
        EXPECT_EQ(gs->draw_plain(&r), 1);
        expect_image(layer.screen_map(), c.want);
        // Scaled by 100% the general path agrees with the plain one.
        layer.set_screen(16, 12, 32);
        EXPECT_EQ(gs->draw_scaled(&r), 1);
        expect_image(layer.screen_map(), c.want);
    }
}

TEST_F(Raster, ShearShiftsRows) {
    // A 100% horizontal shear moves row v right by v; a vertical one moves column u down by u.
    KrvMap* bar = map(1, 3, 32, {1, 2, 3});
    bar->control_points[0] = bar->control_points[1] = 0;
    DrawRecord r = record(bar, 2, 2);
    r.shear_x = 100;
    EXPECT_EQ(gs->draw_sheared(&r), 1);
    expect_image(layer.screen_map(), {{{2, 2}, 1}, {{3, 3}, 2}, {{4, 4}, 3}});
    layer.set_screen(16, 12, 32);
    KrvMap* row = map(3, 1, 32, {1, 2, 3});
    row->control_points[0] = row->control_points[1] = 0;
    r = record(row, 2, 2);
    r.shear_y = 100;
    EXPECT_EQ(gs->draw_transformed(&r), 1);
    expect_image(layer.screen_map(), {{{2, 2}, 1}, {{3, 3}, 2}, {{4, 4}, 3}});
}

TEST_F(Raster, AlphaBlendsOverBackground) {
    uint32_t* px = static_cast<uint32_t*>(layer.screen_map()->pixels);
    std::fill_n(px, 16 * 12, 0x00204060u);
    KrvMap* m = map(1, 1, 32, {0x00FF8000});
    m->control_points[0] = m->control_points[1] = 0;
    DrawRecord r = record(m, 3, 3);
    r.alpha = 128;
    EXPECT_EQ(gs->draw_plain(&r), 1);
    auto mix = [](int s, int d) { return (s * 128 + d * 127) / 255.0; };
    uint32_t got = get(layer.screen_map(), 3, 3);
    EXPECT_NEAR(double(got >> 16 & 0xFF), mix(0xFF, 0x20), 1.0);
    EXPECT_NEAR(double(got >> 8 & 0xFF), mix(0x80, 0x40), 1.0);
    EXPECT_NEAR(double(got & 0xFF), mix(0x00, 0x60), 1.0);
    EXPECT_EQ(get(layer.screen_map(), 4, 3), 0x00204060u);
    r.alpha = 0;
    EXPECT_EQ(gs->draw_plain(&r), 0);
}

TEST_F(Raster, TintAndAdditiveEffects) {
    KrvMap* m = map(1, 1, 32, {0x00000080});
    m->control_points[0] = m->control_points[1] = 0;
    DrawRecord r = record(m, 0, 0);
    r.fx_mode = 1;
    r.fx_color = 0x00FF0000;
    r.fx_intensity = 255;   // fully toward the tint colour
    gs->draw_plain(&r);
    EXPECT_EQ(get(layer.screen_map(), 0, 0), 0x00FF0000u);
    r.fx_intensity = 0;     // no tint at all
    gs->draw_plain(&r);
    EXPECT_EQ(get(layer.screen_map(), 0, 0), 0x00000080u);
    // Toward grey: pure red becomes its luma, about 0.299 of full.
    KrvMap* red = map(1, 1, 32, {0x00FF0000});
    red->control_points[0] = red->control_points[1] = 0;
    r = record(red, 1, 0);
    r.fx_mode = 2;
    r.fx_intensity = 255;
    gs->draw_plain(&r);
    uint32_t grey = get(layer.screen_map(), 1, 0);
    EXPECT_EQ(grey >> 16 & 0xFF, grey & 0xFF);
    EXPECT_NEAR(double(grey & 0xFF), 0.299 * 255, 1.5);
    r = record(m, 0, 0);
    r.flags = 4;            // additive: 0x80 + 0x80 saturates below 0x100
    gs->draw_plain(&r);
    EXPECT_EQ(get(layer.screen_map(), 0, 0), 0x000000FFu);
}

TEST_F(Raster, RegionClipsAtItsEdge) {
    ASSERT_TRUE(layer.define_region(1, 4, 4, 2, 1));   // pixels (4..5, 4)
    DrawRecord r = record(six(), 3, 3);
    r.region = 1;
    EXPECT_EQ(gs->draw_plain(&r), 1);
    expect_image(layer.screen_map(), {{{4, 4}, 5}, {{5, 4}, 6}});
    layer.set_screen(16, 12, 32);
    r.size = 200;
    EXPECT_EQ(gs->draw_scaled(&r), 1);   // (3..8, 3..6) in blocks, clipped to the region
    expect_image(layer.screen_map(), {{{4, 4}, 1}, {{5, 4}, 2}});
    // A region that misses the map, an undefined one and ones out of range draw nothing.
    ASSERT_TRUE(layer.define_region(2, 12, 0, 2, 2));
    for (int32_t region : {2, 3, -2, 32}) {
        r.region = region;
        EXPECT_EQ(gs->draw_plain(&r), 0) << region;
    }
    // Region -1 is no region: the whole target.
    layer.set_screen(16, 12, 32);
    r = record(six(), 14, 11);
    r.region = -1;
    EXPECT_EQ(gs->draw_plain(&r), 1);
    expect_image(layer.screen_map(), {{{14, 11}, 1}, {{15, 11}, 2}});
    // Off the target altogether.
    r = record(six(), -10, -10);
    EXPECT_EQ(gs->draw_plain(&r), 0);
    EXPECT_EQ(gs->draw_rotated(&r), 0);
}

TEST_F(Raster, EightBitTargetsUsePaletteIndexes) {
    screen(8, 8, 8);
    KrvMap* m = six(8);
    DrawRecord r = record(m, 1, 1);
    r.angle = 90000;
    EXPECT_EQ(gs->draw_rotated(&r), 1);
    expect_image(layer.screen_map(), {{{1, 0}, 1}, {{2, 0}, 4}});   // the rest is above the top edge
    // Alpha on an 8-bit target answers the palette colour nearest the blend.
    std::vector<uint8_t> pal(768, 0);
    pal[3 * 1 + 0] = 200;                        // 1: red
    pal[3 * 2 + 2] = 200;                        // 2: blue
    pal[3 * 3 + 0] = 100, pal[3 * 3 + 2] = 100;  // 3: purple, the half-way colour
    layer.set_palette(pal.data());
    KrvMap* red = map(1, 1, 8, {1});
    red->control_points[0] = red->control_points[1] = 0;
    std::memset(layer.screen_map()->pixels, 2, 64);
    r = record(red, 4, 4);
    r.alpha = 128;
    gs->draw_plain(&r);
    EXPECT_EQ(get(layer.screen_map(), 4, 4), 3u);
}

TEST_F(Raster, SixteenBitTargets) {
    screen(8, 8, 16);
    KrvMap* m = map(2, 1, 16, {0xF800, 0x07E0});
    m->control_points[0] = m->control_points[1] = 0;
    DrawRecord r = record(m, 0, 0);
    r.size = 200;
    EXPECT_EQ(gs->draw_scaled(&r), 1);
    expect_image(layer.screen_map(), {{{0, 0}, 0xF800}, {{1, 0}, 0xF800}, {{0, 1}, 0xF800}, {{1, 1}, 0xF800},
                                      {{2, 0}, 0x07E0}, {{3, 0}, 0x07E0}, {{2, 1}, 0x07E0}, {{3, 1}, 0x07E0}});
    // A 32-bit map drawn on a 16-bit target is converted to RGB565.
    KrvMap* c = map(1, 1, 32, {0x00FF00FF});
    c->control_points[0] = c->control_points[1] = 0;
    r = record(c, 6, 6);
    EXPECT_EQ(gs->draw_plain(&r), 1);
    EXPECT_EQ(get(layer.screen_map(), 6, 6), 0xF81Fu);
}

TEST_F(Raster, TurnedAndScaledMapsHaveNoHoles) {
    screen(64, 64, 32);
    std::vector<uint32_t> solid(20 * 20, 0x00FFFFFF);
    KrvMap* m = map(20, 20, 32, solid);   // centred
    DrawRecord r = record(m, 32, 32);
    r.angle = 30000;
    r.size = 150;
    EXPECT_EQ(gs->draw_rotated_scaled(&r), 1);
    int32_t count = 0;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            bool lit = get(layer.screen_map(), x, y) != 0;
            count += lit;
            // Everything within the inscribed circle of the turned 30x30 square is covered.
            if (std::hypot(x + 0.5 - 32, y + 0.5 - 32) < 14.0) {
                ASSERT_TRUE(lit) << x << "," << y;
            }
        }
    EXPECT_NEAR(count, 900, 900 * 0.05);
}

TEST_F(Raster, ExtremeRecordsDrawNothingAndStayInBounds) {
    using R = int32_t (*)(DrawRecord*);
    const R routines[] = {gs->draw_plain, gs->draw_scaled, gs->draw_rotated,
                          gs->draw_rotated_scaled, gs->draw_sheared, gs->draw_transformed};
    const int32_t far[] = {INT32_MIN, INT32_MIN + 1, -100000, 100000, INT32_MAX};
    KrvMap* m = six();
    for (R draw : routines)
        for (int32_t v : far) {
            DrawRecord r = record(m, v, v);
            r.angle = 45000;
            r.shear_x = 50;
            EXPECT_EQ(draw(&r), 0) << v;
            if (v != INT32_MIN) {   // INT32_MIN is "not set": the map is centred
                r = record(m, 4, 4);
                m->control_points[0] = m->control_points[1] = v;
                r.flags = 3;
                EXPECT_EQ(draw(&r), 0) << v;
            }
            m->control_points[0] = m->control_points[1] = 0;
            r = record(m, 4, 4);
            r.size = v;   // huge, negative or tiny scales
            r.size_x = 1;
            draw(&r);
        }
    // A map shrunk to nothing draws nothing.
    DrawRecord r = record(m, 4, 4);
    r.size = 1;
    r.size_x = r.size_y = 1;
    r.shear_x = INT32_MAX;
    EXPECT_EQ(gs->draw_transformed(&r), 0);
}

TEST_F(Raster, DrawsIntoFiledMapsByTarget) {
    KrvMap* canvas = gs->map_new(4, 4, 32, 1);
    ASSERT_EQ(gs->map_add(0, 1, canvas), 1);
    DrawRecord r = record(six(), 0, 0);
    r.target = canvas->target;
    EXPECT_EQ(gs->draw_plain(&r), 1);
    EXPECT_EQ(get(canvas, 2, 1), 6u);
    EXPECT_EQ(get(layer.screen_map(), 2, 1), 0u);
    r.target = 0xDEAD;   // no such target
    EXPECT_EQ(gs->draw_plain(&r), 0);
    r.target = uint32_t(gs->screen_target);
    r.map = nullptr;
    EXPECT_EQ(gs->draw_plain(&r), 0);
    // A record that still names a freed map, or one the layer never made.
    KrvMap* gone = six();
    gs->map_free(gone);
    r.map = gone;
    EXPECT_EQ(gs->draw_rotated(&r), 0);
    KrvMap stranger{};
    r.map = &stranger;
    EXPECT_EQ(gs->draw_plain(&r), 0);
}

}  // namespace
}  // namespace krv::test
