// compose_test.cpp: measuring and composing strings: the built-in font's
// pixels, glyph placement and y offsets, control points by alignment, both
// glyph copy routines at every depth, and the measuring functions.
#include "text_fixture.hpp"

#include "state.hpp"

namespace {

using Text8 = TextAtDepth<8>;
using Text16 = TextAtDepth<16>;
using Text32 = TextAtDepth<32>;

constexpr const char* kLetterA = "011120120012120012111112120012120012120012000000";

TEST_F(Text32, BuiltInFontDrawsInkShadowAndBackground) {
    const KrvMap* m = map_of(i("write_in_map", {0, "A", 0}));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->width, 6);
    ASSERT_EQ(m->height, 8);
    const uint32_t colour[3] = {gs()->rgb_to_pixel(0, 0, 0), gs()->rgb_to_pixel(255, 255, 255), gs()->rgb_to_pixel(4, 4, 4)};
    for (int p = 0; p < 48; ++p) EXPECT_EQ(pixel(m, p % 6, p / 6), colour[kLetterA[p] - '0']) << p;
    // Codes 32 and 127 are blank (code 0 is the empty string); every printable code has ink.
    for (int code : {32, 127}) {
        const KrvMap* blank = map_of(i("write_in_map", {0, krv::RawValue{code}, 0}));
        for (int p = 0; p < 48; ++p) EXPECT_EQ(pixel(blank, p % 6, p / 6), colour[0]) << code;
    }
    for (int code = 33; code < 127; ++code) {
        const KrvMap* g = map_of(i("write_in_map", {0, krv::RawValue{code}, 0}));
        int ink = 0;
        for (int p = 0; p < 48; ++p) ink += pixel(g, p % 6, p / 6) == colour[1];
        EXPECT_GT(ink, 0) << "code " << code;
    }
}

TEST_F(Text8, BuiltInFontUsesIndexes15And1UntilThePaletteChanges) {
    const KrvMap* m = map_of(i("write_in_map", {0, "A", 0}));
    for (int p = 0; p < 48; ++p) EXPECT_EQ(pixel(m, p % 6, p / 6), uint32_t("\x00\x0f\x01"[kLetterA[p] - '0'])) << p;
}

TEST_F(Text32, ControlPointFollowsTheAlignment) {
    // "Hi" in the built-in font is 12 by 8.
    const int expected[9][2] = {{0, 0}, {6, 0}, {11, 0}, {0, 4}, {6, 4}, {11, 4}, {0, 7}, {6, 7}, {11, 7}};
    for (int align = 0; align <= 8; ++align) {
        const KrvMap* m = map_of(i("write_in_map", {0, "Hi", align}));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->control_points[0], expected[align][0]) << align;
        EXPECT_EQ(m->control_points[1], expected[align][1]) << align;
    }
    EXPECT_EQ(report("write_in_map", {0, "Hi", 9}), "117 WRITE_IN_MAP");
    EXPECT_EQ(report("write_in_map", {3, "Hi", 0}), "116 WRITE_IN_MAP");
    EXPECT_EQ(i("write_in_map", {0, "", 0}), kMinInt);
    // A value above 255 that is no text (an int handed to the "V" parameter)
    // is refused, never read as an address.
    EXPECT_EQ(i("write_in_map", {0, krv::RawValue{5000}, 0}), kMinInt);
    EXPECT_EQ(i("write_in_map", {0, 5000, 0}), kMinInt);
}

// Glyphs of 1 to 19 pixels whose every pixel differs, so that every block
// size of both copy routines is seen, some a row lower than the others;
// the composed map must hold each glyph at its pen position and y offset.
template <class Fixture>
void check_composition(Fixture& t, int depth) {
    uint32_t mask = depth == 8 ? 0xFF : depth == 16 ? 0xFFFF : 0xFFFFFF;
    auto pattern = [mask](int n, uint32_t base) {
        std::vector<uint32_t> v;
        for (int k = 0; k < n; ++k) v.push_back(((base + uint32_t(k) * 37u) & mask) | 1u);
        return v;
    };
    t.host.graphics().set_palette_remap_active(false);  // the indexes as the file gives them
    Fnt variant = depth == 8 ? Fnt::Bits8 : depth == 16 ? Fnt::Bits16 : Fnt::Bits32;
    std::vector<TestGlyph> glyphs;
    const int widths[] = {1, 2, 3, 5, 7, 8, 9, 11, 16, 17, 19};
    const std::string text = "abcdefghijk";
    for (size_t k = 0; k < text.size(); ++k) {
        int w = widths[k], h = 2 + int(k % 2), y = int(k % 3 == 0);
        glyphs.push_back({text[k], w, h, y, pattern(w * h, uint32_t(5 + 40 * k))});
    }
    // append, not "w" + string: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter
    int32_t f = t.load(make_fnt(variant, glyphs), std::string("w").append(std::to_string(depth)).append(".fnt"));
    ASSERT_GT(f, 0);
    const std::string shown = text + "ka";  // glyphs again at other places
    std::vector<std::vector<uint8_t>> results;
    for (int mode : {0, 2}) {
        *t.gs()->copy_mode = mode;
        t.host.screen_changed();  // picks the copy routines again
        const KrvMap* m = t.map_of(t.i("write_in_map", {f, shown.c_str(), 0}));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->height, 4);
        int pen = 0;
        for (char c : shown) {
            const TestGlyph& g = glyphs[size_t(c - 'a')];
            for (int y = 0; y < m->height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    bool inside = y >= g.y_offset && y < g.y_offset + g.height;
                    uint32_t want = inside ? g.pixels[size_t((y - g.y_offset) * g.width + x)] : 0;
                    EXPECT_EQ(TextTest::pixel(m, pen + x, y), want) << c << " " << x << "," << y << " mode " << mode;
                }
            pen += g.width;
        }
        ASSERT_EQ(m->width, pen);
        const uint8_t* p = static_cast<const uint8_t*>(m->pixels);
        results.emplace_back(p, p + m->byte_size);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(Text8, BothCopyRoutinesComposeTheSamePixels) { check_composition(*this, 8); }
TEST_F(Text16, BothCopyRoutinesComposeTheSamePixels) { check_composition(*this, 16); }
TEST_F(Text32, BothCopyRoutinesComposeTheSamePixels) { check_composition(*this, 32); }

// A glyph's border of 0 pixels is left out of its copy (every map comes
// cleared), yet it shows once the font recolours 0, and where a negative
// space width makes glyphs overlap, a later glyph's 0 pixels still cover an
// earlier one's ink.
TEST_F(Text32, ZeroBordersComposeAsZeroFollowRecolouringAndCoverWhenGlyphsOverlap) {
    std::vector<uint32_t> o(12, 0);  // 'o': 4 x 3, ink at (1,1) and (2,1) only
    o[5] = o[6] = 0x00AA00;
    std::vector<TestGlyph> glyphs = {{'o', 4, 3, 0, o}, {'b', 4, 3, 0, {}, 0x0000BB}};
    auto shows = [&](const KrvMap* m, const std::vector<uint32_t>& want) {
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(size_t(m->width) * size_t(m->height), want.size());
        for (size_t p = 0; p < want.size(); ++p)
            EXPECT_EQ(pixel(m, int(p % size_t(m->width)), int(p / size_t(m->width))), want[p]) << p;
    };
    int32_t f = load(make_fnt(Fnt::Bits32, glyphs), "borders.fnt");
    const uint32_t A = 0x00AA00, B = 0x0000BB, R = 0x123456;
    shows(map_of(i("write_in_map", {f, "ob", 0})), {0, 0, 0, 0, B, B, B, B,  //
                                                    0, A, A, 0, B, B, B, B,  //
                                                    0, 0, 0, 0, B, B, B, B});
    EXPECT_EQ(i("fnt_set_color", {f, 0, int32_t(R), 0}), 1);
    shows(map_of(i("write_in_map", {f, "o", 0})), {R, R, R, R, R, A, A, R, R, R, R, R});

    // Widths 4, 4 and -16: the space steps back one pixel, so 'o' starts on
    // the last column of 'b'.
    glyphs.push_back({'<', -16, 0, 0, {}, 0});
    int32_t back = load(make_fnt(Fnt::Bits32, glyphs), "back.fnt");
    shows(map_of(i("write_in_map", {back, "b o", 0})), {B, B, B, 0, 0, 0, 0,  //
                                                        B, B, B, 0, A, A, 0,  //
                                                        B, B, B, 0, 0, 0, 0});
}

TEST_F(Text32, GlyphsOutsideTheLineAreClippedAndZeroWidthsAddNothing) {
    // 'u' sits two rows above the line, 'z' has no width; 'd' sets the height.
    std::vector<TestGlyph> g = {{'u', 2, 3, -2, {}, 0x00AA00}, {'d', 1, 4, 0, {}, 0x0000BB}, {'z', 0, 4, 0, {}, 7}};
    int32_t f = load(make_fnt(Fnt::Bits32, g));
    EXPECT_EQ(i("fnt_get_strwidth", {f, "uzd"}), 3);
    const KrvMap* m = map_of(i("write_in_map", {f, "uzd", 0}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->height, 4);
    EXPECT_EQ(pixel(m, 0, 0), 0x00AA00u);  // the glyph's last row is the map's first
    EXPECT_EQ(pixel(m, 0, 1), 0u);
    EXPECT_EQ(pixel(m, 2, 3), 0x0000BBu);
}

// The module's walks called directly (the test links the composing code):
// 16-byte groups, 8 bytes at a time and 32-byte groups where the processor
// has them, at every depth, against a pixel-by-pixel copy. Glyphs of 1 to 70
// pixels give every block pattern, some of them cut to their ink; '^' reaches a row above the line, and '<'
// has a negative width, so the pen does not move and the last glyph runs past
// the map's right edge and is cut there; a map a row short cuts the bottom.
TEST(ComposeWalks, EveryWalkComposesWhatAPixelCopyDoes) {
    const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 47, 48, 49, 56, 63, 64, 65, 70};
    for (int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        krv::Host host(krv::HostOptions{"", 320, 240, depth});
        host.start();
        host.graphics().set_palette_remap_active(false);
        using namespace text2d;
        S.rt = host.services();
        S.screen_depth = depth;
        font_table_create();
        system_font_build();
        uint32_t mask = depth == 8 ? 0xFF : depth == 16 ? 0xFFFF : 0xFFFFFF;
        std::vector<TestGlyph> glyphs;
        std::string text;
        for (size_t k = 0; k < std::size(widths); ++k) {
            char code = char('A' + k);
            int w = widths[k], h = 2 + int(k % 2);
            // Every fourth glyph has a border of 0 pixels (left, right and top),
            // which is not copied; glyph 'F' is 0 all over.
            std::vector<uint32_t> px;
            for (int p = 0; p < w * h; ++p) {
                int x = p % w, y = p / w;
                bool zero = k == 5 || (k % 4 == 1 && (x == 0 || x == w - 1 || y == 0));
                px.push_back(zero ? 0 : ((uint32_t(k) * 101u + uint32_t(p) * 37u) & mask) | 1u);
            }
            glyphs.push_back({code, w, h, int(k % 3 == 0), px});
            text += code;
        }
        glyphs.push_back({'^', 3, 3, -1, {}, 5});
        glyphs.push_back({'<', -6, 0, 0, {}, 0});
        text += "^AB<X";
        Fnt variant = depth == 8 ? Fnt::Bits8 : depth == 16 ? Fnt::Bits16 : Fnt::Bits32;
        std::vector<uint8_t> bytes = make_fnt(variant, glyphs);
        std::string path = (std::filesystem::path(::testing::TempDir()) / "walks.fnt").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        int32_t id = font_load(path.c_str(), nullptr);
        std::filesystem::remove(path);
        ASSERT_GT(id, 0);
        const FontRecord& f = S.fonts[id];
        int32_t width = measure_string(f, text.c_str()), bpp = depth / 8;
        ASSERT_GT(width, 6);
        // The reference: every glyph pixel inside the map, glyph after glyph.
        std::vector<uint8_t> want(size_t(width) * size_t(f.height) * size_t(bpp), 0);
        int32_t pen = 0;
        for (unsigned char c : text) {
            const GlyphEntry& g = f.glyphs[c];
            const KrvMap* m = f.glyph_maps[c];
            if (g.width <= 0 || !m) continue;
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    int tx = pen + x, ty = g.y_offset + y;
                    if (tx < 0 || tx >= width || ty < 0 || ty >= f.height) continue;
                    std::memcpy(&want[(size_t(ty) * size_t(width) + size_t(tx)) * size_t(bpp)],
                                static_cast<const uint8_t*>(m->pixels) + (y * m->width + x) * bpp, size_t(bpp));
                }
            pen += g.width;
        }
        ComposeLoop walks[3];
        int32_t count = glyph_copy_routines(depth, walks);
        ASSERT_GE(count, 2);
        GraphicsServices* gs = host.graphics().services();
        // Also into a map a row lower than the font, which cuts the glyphs
        // that reach its last row.
        for (int32_t k = 0; k < count; ++k)
            for (int32_t height : {f.height, f.height - 1}) {
                KrvMap* map = gs->map_new(width, height, depth, 1);
                ASSERT_NE(map, nullptr);
                walks[k](f, text.c_str(), map);
                const uint8_t* got = static_cast<const uint8_t*>(map->pixels);
                EXPECT_EQ(std::vector<uint8_t>(got, got + map->byte_size),
                          std::vector<uint8_t>(want.begin(), want.begin() + map->byte_size))
                    << "walk " << k << ", " << height << " rows";
                gs->map_free(map);
            }
        system_font_release();
        font_table_release();
        host.shutdown();
    }
}

TEST_F(TextTest, MeasuringFunctions) {
    int32_t f = load(make_fnt(Fnt::Bits32, small_glyphs()));
    EXPECT_EQ(i("fnt_get_strwidth", {f, "ab a"}), 4 + 2 + 3 + 4);
    EXPECT_EQ(i("fnt_get_strwidth", {f, "xyz"}), 0);
    EXPECT_EQ(i("fnt_get_strheight", {f, "xyz"}), 6);
    EXPECT_EQ(i("fnt_get_strheight", {0, "\x01"}), 8);
    EXPECT_EQ(i("fnt_get_strwidth", {0, "Hello"}), 30);
    for (const char* fn : {"fnt_get_strwidth", "fnt_get_strheight"}) {
        krv::CallResult r = call(fn, {f, ""});
        EXPECT_EQ(r.i, kMinInt);
        EXPECT_TRUE(r.errors.empty());
        r = call(fn, {7, "a"});
        EXPECT_EQ(r.i, kMinInt);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, 116);
        EXPECT_EQ(r.errors[0].second, 7);
    }
    EXPECT_EQ(report("fnt_get_strwidth", {-1, "a"}), "116 FNT_GET_STRWIDTH");
    EXPECT_EQ(report("fnt_get_strheight", {5, "a"}), "116 FNT_GET_STRHEIGHT");
}

}  // namespace
