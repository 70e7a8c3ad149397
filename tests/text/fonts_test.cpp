// fonts_test.cpp: loading FNT fonts of every variant at every screen depth,
// conversion to the screen depth, both containers and their keys, the
// space-width rule, hostile files, and the font table's growth, cloning and
// unloading.
#include "text_fixture.hpp"

#include <krv/containers.hpp>

namespace {

using Text8 = TextAtDepth<8>;
using Text16 = TextAtDepth<16>;
using Text32 = TextAtDepth<32>;

// One glyph 'a' of 2x1 pixels in the file's depth, drawn with write_in_map.
struct VariantCase { Fnt variant; uint32_t file_pixel; uint32_t screen_pixel; };

// Loads each variant and checks the converted pixel, or the 115 refusal.
void check_variants(TextTest& t, int32_t depth, const std::vector<VariantCase>& cases,
                    const std::vector<Fnt>& refused) {
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(int(c.variant));
        // append, not "v" + string: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter
        int32_t id = t.load(make_fnt(c.variant, {{'a', 2, 1, 0, {}, c.file_pixel}}), std::string("v").append(std::to_string(int(c.variant))));
        ASSERT_GT(id, 0);
        int32_t code = t.i("write_in_map", {id, "a", 0});
        ASSERT_GT(code, 0);
        const KrvMap* m = t.map_of(code);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->byte_size / m->pixel_count, depth / 8);
        EXPECT_EQ(TextTest::pixel(m, 1, 0), c.screen_pixel);
    }
    for (Fnt v : refused) {
        SCOPED_TRACE(int(v));
        std::string path = t.write_file("deep.fnt", make_fnt(v, small_glyphs()));
        EXPECT_EQ(t.report("load_fnt", {path.c_str()}), "115 FNT_LOAD");
    }
}

// The test palette gives index i the colour (i, 2i, 3i) modulo the component range.
TEST_F(Text8, VariantsKeepPaletteIndexesAndRefuseDeeperFonts) {
    host.graphics().set_palette_remap_active(false);
    check_variants(*this, 8, {{Fnt::Classic, 5, 5}, {Fnt::Bits8, 7, 7}}, {Fnt::Bits16, Fnt::Bits32});
}

TEST_F(Text8, EightBitFontsAreRemappedToTheScreenPalette) {
    // The screen holds the font's colour of index 7 at index 99 instead.
    std::vector<uint8_t> palette(768, 0);
    for (int k = 0; k < 256; ++k) {
        palette[size_t(k) * 3] = uint8_t(k == 7 ? 250 : k == 99 ? 7 : k);
        palette[size_t(k) * 3 + 1] = uint8_t(k == 99 ? 14 : (2 * k) % 256);
        palette[size_t(k) * 3 + 2] = uint8_t(k == 99 ? 21 : (3 * k) % 256);
    }
    host.graphics().set_palette(palette.data());
    host.graphics().set_palette_remap_active(true);
    int32_t f = load(make_fnt(Fnt::Bits8, {{'a', 2, 1, 0, {}, 7}, {'b', 1, 1, 0, {}, 40}}));
    const KrvMap* m = map_of(i("write_in_map", {f, "ab", 0}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pixel(m, 0, 0), 99u);
    EXPECT_EQ(pixel(m, 2, 0), 40u);
}

TEST_F(Text16, VariantsConvertToRgb565) {
    // Classic components are 6-bit and scaled by 4: (5, 10, 15) -> (20, 40, 60).
    uint16_t classic = uint16_t((20 & 0xF8) << 8 | (40 & 0xFC) << 3 | 60 >> 3);
    uint16_t bits8 = uint16_t((100 & 0xF8) << 8 | (200 & 0xFC) << 3 | (300 % 256) >> 3);
    check_variants(*this, 16, {{Fnt::Classic, 5, classic}, {Fnt::Bits8, 100, bits8}, {Fnt::Bits16, 0xF81F, 0xF81F}},
                   {Fnt::Bits32});
}

TEST_F(Text32, VariantsConvertToRgb888) {
    check_variants(*this, 32,
                   {{Fnt::Classic, 5, 20u << 16 | 40u << 8 | 60u},
                    {Fnt::Bits8, 100, 100u << 16 | 200u << 8 | (300u % 256)},
                    {Fnt::Bits16, 0xF81F, 0xF800F8},
                    {Fnt::Bits32, 0x123456, 0x123456}},
                   {});
}

TEST_F(TextTest, FirstFontIsOneAndTheFifthGrowsTheTable) {
    auto bytes = make_fnt(Fnt::Bits32, small_glyphs());
    for (int32_t id = 1; id <= 5; ++id) EXPECT_EQ(load(bytes, std::string("f").append(std::to_string(id))), id);
    EXPECT_EQ(i("textlib_get_fntsloaded"), 5);
    EXPECT_EQ(i("unload_fnt", {2}), 1);
    EXPECT_EQ(load(bytes), 2);  // the freed slot is taken first
    EXPECT_EQ(i("unload_fnt", {8}), 0);   // a free slot of the grown table
    EXPECT_EQ(report("unload_fnt", {9}), "116 FNT_UNLOAD");
    EXPECT_EQ(report("unload_fnt", {-1}), "116 FNT_UNLOAD");
}

TEST_F(TextTest, LongNamesAndAnyEighthHeaderByteLoad) {
    std::string long_name(90, 'n');
    EXPECT_EQ(load(make_fnt(Fnt::Bits32, small_glyphs()), long_name + ".fnt"), 1);
    EXPECT_EQ(load(make_fnt(Fnt::Classic, small_glyphs(), 0, 0x7F), "eighth.fnt"), 2);
    EXPECT_EQ(i("fnt_get_strwidth", {2, "ab"}), 6);
}

TEST_F(TextTest, SpaceWidthIsHalfTheAverageWidthWhenGlyph32HasNone) {
    // Widths 4 and 2 average 3, halved to 1; glyph 32 is present with width 0.
    std::vector<TestGlyph> g = {{'a', 4, 6, 0, {}, 1}, {'b', 2, 5, 1, {}, 2}, {' ', 0, 6, 0, {}, 0}};
    int32_t f = load(make_fnt(Fnt::Bits32, g), "space.fnt");
    EXPECT_EQ(i("fnt_get_strwidth", {f, "a b"}), 4 + 1 + 2);
    EXPECT_EQ(i("fnt_get_strwidth", {f, "  "}), 2);
    // Composing leaves the gap: 'b' (one row lower) starts after it.
    const KrvMap* m = map_of(i("write_in_map", {f, "a b", 0}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pixel(m, 3, 0), 1u);
    EXPECT_EQ(pixel(m, 4, 1), 0u);
    EXPECT_EQ(pixel(m, 5, 1), 2u);
    // Without any width there is no space width either.
    int32_t none = load(make_fnt(Fnt::Bits32, {{' ', 0, 6, 0, {}, 0}}), "none.fnt");
    EXPECT_EQ(i("fnt_get_strwidth", {none, "   "}), 0);
    // A space glyph of its own width is measured by it.
    int32_t own = load(make_fnt(Fnt::Bits32, small_glyphs()), "own.fnt");
    EXPECT_EQ(i("fnt_get_strwidth", {own, "a b"}), 4 + 3 + 2);
}

TEST_F(TextTest, ClassicFontsGoThroughTheCodePageMap) {
    std::vector<TestGlyph> g = {{0x82, 5, 6, 0, {}, 1}, {0xE9, 2, 6, 0, {}, 1}, {0xD5, 3, 6, 0, {}, 1}};
    int32_t classic = load(make_fnt(Fnt::Classic, g), "classic.fnt");
    int32_t direct = load(make_fnt(Fnt::Bits8, g), "direct.fnt");
    EXPECT_EQ(i("fnt_get_strwidth", {classic, "\xE9"}), 5);  // e acute is 0x82 in code page 858
    EXPECT_EQ(i("fnt_get_strwidth", {direct, "\xE9"}), 2);
    EXPECT_EQ(i("fnt_get_strwidth", {classic, "\x80"}), 3);  // the euro sign
    EXPECT_EQ(i("fnt_get_strwidth", {classic, "\x81\x9F"}), 0);
}

// Files cut short or lying about their glyphs: refused, nothing kept.
TEST_F(TextTest, HostileFilesAreRefusedWithoutLeavingAFont) {
    auto good = make_fnt(Fnt::Bits32, small_glyphs());
    auto classic = make_fnt(Fnt::Classic, small_glyphs());
    auto cut = [](std::vector<uint8_t> b, size_t n) { b.resize(n); return b; };
    auto entry = [](std::vector<uint8_t> b, int code, int field, uint32_t value, size_t table = 12) {
        std::memcpy(b.data() + table + size_t(code) * 16 + size_t(field) * 4, &value, 4);
        return b;
    };
    size_t table8 = 8 + 768 + 576 + 4;
    struct Case { const char* what; std::vector<uint8_t> bytes; int code; };
    const std::vector<Case> cases = {
        {"empty", {}, 115},
        {"header cut", cut(good, 5), 115},
        {"unknown magic", entry(good, 0, 0, 0, 0), 115},
        {"flags cut", cut(good, 10), 115},
        {"table cut", cut(good, 12 + 4000), 115},
        {"pixels cut", cut(good, good.size() - 3), 115},
        {"classic palette cut", cut(classic, 300), 115},
        {"classic pixels cut", cut(classic, classic.size() - 1), 115},
        {"classic offset past the end", entry(classic, 'a', 3, 0x7FFFFFF0, table8), 115},
        {"huge width", entry(good, 'a', 0, 1u << 30), 115},
        {"huge height", entry(good, 'a', 1, 0x7FFFFFFF), 115},
        {"negative height", entry(good, 'a', 1, uint32_t(-6)), 115},
        {"huge y offset", entry(good, 'b', 2, 0x7FFFFFFF), 115},
        {"width times height overflows", entry(entry(good, 'a', 0, 65536), 'a', 1, 65536), 115},
        // The file opens in both modes; what it holds is too short to be a font.
        {"compressed container without content", cut(krv::make_compressed_container(good), 16), 115},
        {"compressed container cut in its length", cut(krv::make_compressed_container(good), 24), 115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_file("bad.fnt", c.bytes);
        krv::CallResult r = call("load_fnt", {path.c_str()});
        EXPECT_EQ(r.i, kMinInt);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, c.code);
        EXPECT_EQ(r.errors[0].function, "FNT_LOAD");
        EXPECT_EQ(r.errors[0].first, 1);
        EXPECT_EQ(r.errors[0].second_text, path);
    }
    EXPECT_EQ(i("textlib_get_fntsloaded"), 0);
    EXPECT_EQ(report("load_fnt", {(dir / "missing.fnt").string().c_str()}), "114 FNT_LOAD");
    EXPECT_EQ(load(good), 1);  // every refusal left slot 1 free
}

// The encrypted container as its format has it: the check block and the
// glyph pixels enciphered with the key at their file positions.
std::vector<uint8_t> encrypted(const std::vector<uint8_t>& font, const std::string& key, size_t pixels_at) {
    std::vector<uint8_t> out = krv::make_encrypted_container(font, key);
    size_t at = 8 + krv::kCheckSize + pixels_at;
    if (!key.empty()) krv::encipher_at(key, at, out.data() + at, out.size() - at);
    return out;
}

TEST_F(TextTest, ContainersWithRightWrongAndMissingKeys) {
    std::vector<TestGlyph> g = {{'a', 3, 2, 0, {}, 0x00ABCDEF}};
    auto font = make_fnt(Fnt::Bits32, g);
    size_t pixels_at = 8 + 4 + 4096;
    std::string gz = write_file("gz.fnt", krv::make_compressed_container(font));
    std::string keyed = write_file("key.fnt", encrypted(font, "sesame", pixels_at));
    std::string empty = write_file("empty.fnt", encrypted(font, "", pixels_at));
    auto pixel_of = [&](int32_t id) {
        int32_t code = i("write_in_map", {id, "a", 0});
        return code > 0 ? pixel(map_of(code), 2, 1) : 0xDEADu;
    };
    int32_t a = i("load_fnt", {gz.c_str()});
    EXPECT_EQ(pixel_of(a), 0x00ABCDEFu);
    int32_t b = i("fnt_load", {keyed.c_str(), "sesame"});
    EXPECT_EQ(pixel_of(b), 0x00ABCDEFu);
    int32_t c = i("load_fnt", {empty.c_str(), ""});
    EXPECT_EQ(pixel_of(c), 0x00ABCDEFu);

    struct Refusal { std::string path; const char* key; };
    for (const Refusal& r : std::vector<Refusal>{{keyed, nullptr}, {keyed, ""}, {keyed, "open"}, {empty, nullptr},
                                                 {empty, "sesame"}}) {
        SCOPED_TRACE(r.path + " / " + (r.key ? r.key : "(none)"));
        krv::CallResult res = r.key ? call("load_fnt", {r.path.c_str(), r.key}) : call("load_fnt", {r.path.c_str()});
        EXPECT_EQ(res.i, kMinInt);
        ASSERT_EQ(res.errors.size(), 1u);
        EXPECT_EQ(res.errors[0].code, 204);
        EXPECT_EQ(res.errors[0].first, 2);
    }
    EXPECT_EQ(i("textlib_get_fntsloaded"), 3);
}

TEST_F(TextTest, CloneCopiesGlyphsAndUnloadDeletesTheFontsTexts) {
    int32_t f = load(make_fnt(Fnt::Bits32, small_glyphs(0x111111, 0x222222)));
    int32_t copy = i("fnt_clone", {f});
    int32_t sys = i("fnt_clone", {0});
    EXPECT_EQ(copy, 2);
    EXPECT_EQ(sys, 3);
    EXPECT_EQ(i("fnt_get_strwidth", {copy, "ab a"}), i("fnt_get_strwidth", {f, "ab a"}));
    EXPECT_EQ(i("fnt_get_strwidth", {sys, "Hello"}), 30);
    EXPECT_EQ(pixel(map_of(i("write_in_map", {copy, "b", 0})), 1, 1), 0x222222u);
    EXPECT_EQ(report("fnt_clone", {9}), "116 FNT_CLONE");
    EXPECT_EQ(i("textlib_get_fntsloaded"), 3);

    int32_t t1 = i("write", {f, 0, 0, 0, "a"});
    int32_t t2 = i("write", {copy, 0, 10, 0, "b"});
    int32_t t3 = i("write", {0, 0, 20, 0, "c"});
    EXPECT_EQ(i("text_fix", {t1, 1}), 1);  // fixed texts go with their font too
    EXPECT_EQ(i("unload_fnt", {f}), 1);
    EXPECT_EQ(i("text_exists", {t1}), 0);
    EXPECT_EQ(i("textlib_get_textsfixed"), 0);
    EXPECT_EQ(i("unload_fnt", {0}), 2);  // all_fnt: every loaded font, never the built-in one
    EXPECT_EQ(i("text_exists", {t2}), 0);
    EXPECT_EQ(i("text_exists", {t3}), 1);
    EXPECT_EQ(i("textlib_get_textswritten"), 1);
    EXPECT_EQ(i("textlib_get_fntsloaded"), 0);
    EXPECT_EQ(i("fnt_get_strheight", {0, "x"}), 8);
    EXPECT_EQ(i("unload_fnt", {0}), 0);
}

}  // namespace
