// generated_fonts_test.cpp: the fonts the font tool makes at build time,
// loaded at every screen depth, in both containers with their keys, with the
// code page map of the classic format and the space-width rule.
#include "text_fixture.hpp"

namespace {

// Returns a temporary string, so its c_str() is good until the end of the full expression. Callers
// either pass it straight into the call or, like the refusal loop below, keep the string in a
// variable first.
std::string font(const char* name) { return std::string(KRV_FONT_DIR) + "/" + name; }

// Loads every plain variant and expects success or 115 by the screen depth.
void check_depth(TextTest& t, int32_t depth) {
    struct Case { const char* file; int32_t depth; };
    for (Case c : {Case{"dejavu-classic.fnt", 8}, Case{"dejavu-8.fnt", 8}, Case{"dejavu-16.fnt", 16},
                   Case{"dejavu-32.fnt", 32}, Case{"fixed-6x13.fnt", 32}}) {
        SCOPED_TRACE(c.file);
        krv::CallResult r = t.call("load_fnt", {font(c.file).c_str()});
        // A font loads when its depth is at most the screen's. At 16 bits the two 32-bit files are
        // refused and the other three are converted; at 32 bits nothing is refused. A refused load
        // has no id, so the checks below are skipped.
        if (c.depth > depth) {
            EXPECT_EQ(r.i, kMinInt);
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0].code, 115);
            continue;
        }
        ASSERT_GT(r.i, 0);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_GT(t.i("fnt_get_strwidth", {r.i, "Hello"}), 20);
        EXPECT_GE(t.i("fnt_get_strheight", {r.i, "Hello"}), 13);
        const KrvMap* m = t.map_of(t.i("write_in_map", {r.i, "Hello", 4}));
        ASSERT_NE(m, nullptr);
        // Bytes per pixel of the composed map: 1, 2 or 4 by the screen, whatever depth the file
        // had.
        EXPECT_EQ(m->byte_size / m->pixel_count, depth / 8);
        int inked = 0;
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x) inked += TextTest::pixel(m, x, y) != 0;
        EXPECT_GT(inked, 30);
    }
}

using TextGenerated8 = TextAtDepth<8>;
using TextGenerated16 = TextAtDepth<16>;
using TextGenerated32 = TextAtDepth<32>;
// The number must match the fixture's depth, because check_depth derives both the refusals and the
// bytes per pixel from it.
TEST_F(TextGenerated8, GeneratedFontsByDepth) { check_depth(*this, 8); }
TEST_F(TextGenerated16, GeneratedFontsByDepth) { check_depth(*this, 16); }
TEST_F(TextGenerated32, GeneratedFontsByDepth) { check_depth(*this, 32); }

TEST_F(TextTest, GeneratedContainersAndKeys) {
    // Copies the pixels out, so that the comparison does not depend on two maps living at once. It
    // needs a loaded id, as the map is dereferenced without a check.
    auto bytes_of = [&](int32_t id) {
        const KrvMap* m = map_of(i("write_in_map", {id, "Sesame 42", 0}));
        const uint8_t* p = static_cast<const uint8_t*>(m->pixels);
        return std::vector<uint8_t>(p, p + m->byte_size);
    };
    int32_t plain = i("load_fnt", {font("dejavu-32.fnt").c_str()});
    int32_t gz = i("load_fnt", {font("dejavu-32-gz.fnt").c_str()});
    int32_t keyed = i("load_fnt", {font("dejavu-32-key.fnt").c_str(), "sesame"});
    int32_t empty = i("fnt_load", {font("dejavu-32-emptykey.fnt").c_str(), ""});
    for (int32_t id : {gz, keyed, empty}) {
        ASSERT_GT(id, 0);
        EXPECT_EQ(bytes_of(id), bytes_of(plain)) << id;
    }
    struct Refusal { const char* file; const char* key; };
    for (Refusal r : {Refusal{"dejavu-32-key.fnt", nullptr}, Refusal{"dejavu-32-key.fnt", ""},
                      Refusal{"dejavu-32-key.fnt", "sesam"}, Refusal{"dejavu-32-emptykey.fnt", nullptr}}) {
        SCOPED_TRACE(std::string(r.file) + " / " + (r.key ? r.key : "(none)"));
        std::string path = font(r.file);
        // A null key makes the call with the path alone, so a missing key is tested as an omitted
        // parameter.
        krv::CallResult res = r.key ? call("load_fnt", {path.c_str(), r.key}) : call("load_fnt", {path.c_str()});
        EXPECT_EQ(res.i, kMinInt);
        ASSERT_EQ(res.errors.size(), 1u);
        EXPECT_EQ(res.errors[0].code, 204);
        EXPECT_EQ(res.errors[0].function, "FNT_LOAD");
        EXPECT_EQ(res.errors[0].first, 2);
    }
    // The four fonts loaded above; the refusals added nothing to the count.
    EXPECT_EQ(i("textlib_get_fntsloaded"), 4);
}

TEST_F(TextTest, GeneratedClassicFontMapsCodePage1252AndTheSpaceRuleApplies) {
    int32_t classic = i("load_fnt", {font("dejavu-classic.fnt").c_str()});
    int32_t latin = i("load_fnt", {font("dejavu-8.fnt").c_str()});
    int32_t nospace = i("load_fnt", {font("dejavu-8-nospace.fnt").c_str()});
    // e acute and the euro sign: 0xE9 and 0x80 in code page 1252.
    for (const char* s : {"\xE9", "\x80", "\xC7", "\xFC"}) {
        EXPECT_GT(i("fnt_get_strwidth", {classic, s}), 0) << int(uint8_t(s[0]));
        // From 0xA0 up, code page 1252 agrees with ISO 8859-1, so both fonts must give the same
        // width. 0x80 lies below that range and is just required to have some width.
        if (uint8_t(s[0]) >= 0xA0) {
            EXPECT_EQ(i("fnt_get_strwidth", {classic, s}), i("fnt_get_strwidth", {latin, s}));
        }
    }
    int32_t space = i("fnt_get_strwidth", {nospace, " "});
    EXPECT_GT(space, 0);
    // The space must measure the same between letters as it does alone.
    EXPECT_EQ(i("fnt_get_strwidth", {nospace, "a b"}), i("fnt_get_strwidth", {nospace, "ab"}) + space);
    const KrvMap* m = map_of(i("write_in_map", {nospace, " ", 0}));
    ASSERT_NE(m, nullptr);
    // Composing must use the same space width as measuring, even where the text has no other
    // glyph.
    EXPECT_EQ(m->width, space);
}

}  // namespace
