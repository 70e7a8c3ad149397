// properties_test.cpp: reading and changing text properties, moving, fixing,
// and recolouring: text and font colours, palette conversion, and the
// built-in font following a palette change on an 8-bit screen.
#include "text_fixture.hpp"

namespace {

using TextProperties = TextTest;
using TextProperties8 = TextAtDepth<8>;
using TextProperties16 = TextAtDepth<16>;

// Three kinds of identifier are told apart: the text just written gives its field values, an
// unused slot gives kMinInt silently, and 0, which names no single text for a reader, gives
// kMinInt with error 119.
TEST_F(TextProperties, ReadersGiveTheFieldsAndCheckTheIdentifier) {
    *host.global_int("text_region") = 0;
    *host.global_int("text_size_x") = 150;
    // The two globals are set before this call because the text takes its region and scale from
    // them when written. The width read back below is still 18, three characters of 6 pixels, so
    // the 150 percent scale is kept apart from it.
    int32_t t = i("write", {0, 11, 22, 5, "abc"});
    host.frame();
    const std::vector<std::pair<const char*, int32_t>> fields = {
        {"text_get_align", 5}, {"text_get_alpha", 255}, {"text_get_angle", 0}, {"text_get_flags", 0},
        {"text_get_fnt", 0}, {"text_get_height", 8}, {"text_get_width", 18}, {"text_get_region", 0},
        {"text_get_tfmorder", 0}, {"text_get_type", 1}, {"text_get_visible", 1}, {"text_get_x", 11},
        {"text_get_y", 22}, {"text_get_z", -256}, {"text_is_fixed", 0}, {"text_is_locked", 0}};
    for (auto [name, value] : fields) {
        SCOPED_TRACE(name);
        EXPECT_EQ(i(name, {t}), value);
        EXPECT_EQ(i(name, {2}), kMinInt);  // a free slot: no report
        krv::CallResult r = call(name, {0});
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, 119);
        EXPECT_EQ(r.i, kMinInt);
    }
    // The outputs start at -9, a value no reader below should give, so a call that returns 1
    // without storing anything is caught.
    auto* x = host.new_var<int32_t>(-9);
    auto* y = host.new_var<int32_t>(-9);
    auto* z = host.new_var<int32_t>(-9);
    EXPECT_EQ(i("text_get_pos", {t, x, y}), 1);
    EXPECT_EQ(std::make_pair(*x, *y), std::make_pair(11, 22));
    EXPECT_EQ(i("text_get_size", {t, x, y}), 1);
    EXPECT_EQ(std::make_pair(*x, *y), std::make_pair(150, 100));
    EXPECT_EQ(i("text_get_fx", {t, x, y, z}), 1);
    EXPECT_EQ(*z, 0);
    EXPECT_EQ(report("text_get_shear", {17, x, y}), "119 TEXT_GET_SHEAR");
    // Unlike the readers in the table, this one answers 0 for a free slot, not kMinInt; identifier
    // 0 is still reported.
    EXPECT_EQ(call("text_get_value", {2}).i, 0);
    EXPECT_EQ(report("text_get_value", {0}), "119 TEXT_GET_VALUE");
}

TEST_F(TextProperties, WritersChangeOnlyLockedTexts) {
    int32_t a = i("write", {0, 0, 0, 0, "a"});
    int32_t b = i("write", {0, 0, 9, 0, "b"});
    // From here only b is locked. Writers given identifier 0 go over the texts and change the
    // locked ones, so those calls reach b and leave a alone.
    EXPECT_EQ(i("text_lock", {b}), 1);
    EXPECT_EQ(i("text_set_angle", {0, 5000}), 1);
    EXPECT_EQ(i("text_set_shear", {0, 1, 2}), 1);
    EXPECT_EQ(i("text_set_size", {b, 50, 60}), 1);
    EXPECT_EQ(i("text_set_fx", {0, 3}), 1);
    // The long form replaces the 3 set through identifier 0 just before, which is why 4, 5, 6 are
    // read back later.
    EXPECT_EQ(i("text_set_fx", {b, 4, 5, 6}), 1);
    // Naming an unlocked text is not an error: the writer returns 0 and changes nothing, as the
    // angle of a, still 0 at the end, confirms.
    EXPECT_EQ(i("text_set_angle", {a, 1}), 0);
    EXPECT_EQ(i("text_set_angle", {5, 1}), 0);  // a free slot
    EXPECT_EQ(report("text_set_angle", {17, 1}), "119 TEXT_SET_ANGLE");
    EXPECT_EQ(report("text_set_region", {b, 9999}), "108 TEXT_SET_REGION");
    EXPECT_EQ(report("text_set_destination", {b, -1, 0}), "109 TEXT_SET_DESTINATION");
    EXPECT_EQ(report("text_set_destination", {b, 0, -1}), "110 TEXT_SET_DESTINATION");
    // File 1 passes the range check that -1 failed, so the result is a quiet 0 and not error 109.
    EXPECT_EQ(i("text_set_destination", {b, 1, 0}), 0);
    auto* v1 = host.new_var<int32_t>(0);
    auto* v2 = host.new_var<int32_t>(0);
    auto* v3 = host.new_var<int32_t>(0);
    // A graph that can be drawn into: the locked text is drawn to its target.
    int32_t code = i("write_in_map", {0, "map", 0});
    EXPECT_EQ(i("text_set_destination", {0, 0, code + 1}), 0);  // no map there
    EXPECT_EQ(i("text_set_destination", {0, 0, code}), 1);      // the locked text only
    EXPECT_EQ(i("text_get_destination", {b, v1, v2}), 1);
    EXPECT_EQ(std::make_pair(*v1, *v2), std::make_pair(0, code));
    // Recording has to be set up before the frame, or the draws of a and b would not reach the
    // log.
    record_draws();
    host.frame();
    ASSERT_EQ(DrawLog::entries.size(), 2u);
    // Records hold a zero-based index while identifiers start at 1, hence b - 1. Only b goes to
    // the map's target; a stays on the screen.
    for (const DrawLog::Entry& e : DrawLog::entries)
        EXPECT_EQ(e.record.target, e.record.text_index == b - 1 ? map_of(code)->target : uint32_t(gs()->screen_target));
    EXPECT_EQ(i("text_get_fx", {b, v1, v2, v3}), 1);
    EXPECT_EQ(std::vector<int32_t>({*v1, *v2, *v3}), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(i("text_get_angle", {b}), 5000);
    EXPECT_EQ(i("text_get_shear", {b, v1, v2}), 1);
    EXPECT_EQ(std::make_pair(*v1, *v2), std::make_pair(1, 2));
    EXPECT_EQ(i("text_get_angle", {a}), 0);
    // Moving works on every text, locked or not.
    EXPECT_EQ(i("move_text", {a, 7, 8}), 1);
    EXPECT_EQ(i("text_get_x", {a}), 7);
    EXPECT_EQ(i("text_move", {4, 7, 8}), 0);
    EXPECT_EQ(report("text_move", {0, 7, 8}), "119 TEXT_MOVE");
    // A refused value changes nothing: the next call still finds both texts unfixed and returns 2,
    // and its repeat returns 0 because the count covers texts whose state really changes.
    EXPECT_EQ(i("text_fix", {a, 2}), kMinInt);
    EXPECT_EQ(i("text_fix", {0, 1}), 2);
    EXPECT_EQ(i("text_fix", {0, 1}), 0);
    EXPECT_EQ(i("text_unlock", {0}), 1);
    EXPECT_EQ(i("text_unlock", {0}), 0);
}

// 70000 is above 65535, the largest 16-bit colour. It is refused with kMinInt but without a
// report, whereas the 8-bit screen reports error 154.
TEST_F(TextProperties16, ColourRangesFollowTheDepth) {
    i("write", {0, 0, 0, 0, "a"});
    krv::CallResult r = call("text_set_color", {0, 70000, 1});
    EXPECT_EQ(r.i, kMinInt);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(i("fnt_set_color", {0, 1, 70000, 0}), kMinInt);
    EXPECT_EQ(i("fnt_convert_palette", {99, host.new_var<int32_t>(0), 0}), 0);  // not an 8-bit screen
}

TEST_F(TextProperties8, ColoursAndPaletteConversionOnAnEightBitScreen) {
    int32_t t = i("write", {0, 0, 0, 0, "A"});
    EXPECT_EQ(report("text_set_color", {0, 300, 1}), "154 TEXT_SET_COLOR");
    krv::CallResult r = call("text_set_color", {0, 1, 256});
    ASSERT_EQ(r.errors.size(), 1u);
    // The reported position is that of the offending argument, counted from 1: 256 is the third,
    // one above the largest palette index.
    EXPECT_EQ(r.errors[0].first, 3);
    EXPECT_EQ(i("text_set_color", {t, 15, 40}), 1);  // composes the text first
    EXPECT_EQ(report("fnt_set_color", {3, 1, 2, 0}), "116 FNT_SET_COLOR");
    EXPECT_EQ(i("fnt_set_color", {0, 15, 20, 2}), kMinInt);
    // This edits the font itself, so a map written afterwards shows index 20 where the glyph had
    // 15.
    EXPECT_EQ(i("fnt_set_color", {0, 15, 20, 0}), 1);
    const KrvMap* m = map_of(i("write_in_map", {0, "A", 0}));
    EXPECT_EQ(pixel(m, 1, 0), 20u);
    // A table that is not 256 ints long is refused.
    EXPECT_EQ(i("fnt_convert_palette", {0, host.new_var<int32_t>(0), 0}), kMinInt);
    auto* table = static_cast<int32_t*>(host.arena_alloc(256 * 4));
    // Entry 20 becomes 77 | 0x1200 = 0x124D. Reading 77 back from the new glyph shows that only
    // the low byte of an entry is used.
    for (int k = 0; k < 256; ++k) table[k] = (k == 20 ? 77 : k) | 0x1200;
    EXPECT_EQ(i("fnt_convert_palette", {0, table, 1}), 1);
    EXPECT_EQ(pixel(map_of(i("write_in_map", {0, "A", 0})), 1, 0), 77u);
    EXPECT_EQ(report("fnt_convert_palette", {5, table, 0}), "116 FNT_CONVERT_PALETTE");
}

TEST_F(TextProperties8, BuiltInFontFollowsAPaletteChange) {
    record_draws();
    int32_t t = i("write", {0, 0, 0, 0, "A"});
    host.frame();
    // 256 entries of three bytes, all mid grey except entry 200 (bytes 600 to 602, white) and
    // entry 3 (bytes 9 to 11, black). The font's light and dark pixels therefore have one clear
    // match each.
    std::vector<uint8_t> palette(768, 128);
    for (int c = 0; c < 3; ++c) {
        palette[200 * 3 + size_t(c)] = 255;
        palette[3 * 3 + size_t(c)] = 0;
    }
    host.graphics().set_palette(palette.data());
    ASSERT_NE(*gs()->palette_changed, 0);
    // The first frame already logged a draw; without clearing, the count below would be 2.
    DrawLog::entries.clear();
    host.frame();
    EXPECT_EQ(*gs()->palette_changed, 0);
    ASSERT_EQ(DrawLog::entries.size(), 1u);
    const auto& e = DrawLog::entries[0];
    EXPECT_EQ(e.record.text_index, t - 1);
    EXPECT_EQ(e.pixels[1], 200);  // the text's map, recoloured
    EXPECT_EQ(e.pixels[4], 3);
    const KrvMap* m = map_of(i("write_in_map", {0, "A", 0}));
    // A map written after the change is checked too, since recolouring the waiting text alone
    // would leave the font with stale indices. Pixel 0 must stay 0 and not be matched to a palette
    // colour.
    EXPECT_EQ(pixel(m, 1, 0), 200u);
    EXPECT_EQ(pixel(m, 4, 0), 3u);
    EXPECT_EQ(pixel(m, 0, 0), 0u);
}

}  // namespace
