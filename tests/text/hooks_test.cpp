// hooks_test.cpp: the per-frame life of texts: followed values recomposed on
// the next frame and only on change, the draw records the frame hook queues
// and the callback fills, the routine chosen by the transform, visibility,
// destinations, locking, the screen-change hook and shutdown.
#include "text_fixture.hpp"

#include <cstring>
#include <functional>

namespace {

using TextHooks = TextTest;

// The recorded draws of the last frame for one text.
std::vector<DrawLog::Entry> draws_of(int32_t id) {
    // Ids start at 1 and the record's text_index at 0, hence id - 1. Entries are copied in the
    // order they were logged, so back() is the newest draw and the result outlives a later clear.
    // Nothing is cleared here: tests that expect an exact count empty DrawLog::entries before the
    // frame.
    std::vector<DrawLog::Entry> out;
    for (const auto& e : DrawLog::entries)
        if (e.record.text_index == id - 1) out.push_back(e);
    return out;
}

TEST_F(TextHooks, FollowedValuesChangeOnTheNextFrameAndNotBefore) {
    record_draws();
    auto* sb = host.new_var<int8_t>(-1);
    auto* b = host.new_var<uint8_t>(1);
    auto* sw = host.new_var<int16_t>(-2);
    auto* w = host.new_var<uint16_t>(2);
    auto* n = host.new_var<int32_t>(3);
    auto* dw = host.new_var<uint32_t>(3);
    auto* fl = host.new_var<float>(0.5f);
    auto* d = host.new_var<double>(0.25);
    krv::StringVar s = host.new_string(16, "abc");
    struct Case { const char* what; krv::Arg var; std::function<void()> change; std::string before, after; };
    const std::vector<Case> cases = {
        {"sbyte", sb, [&] { *sb = -128; }, "-1", "-128"},
        {"byte", b, [&] { *b = 255; }, "1", "255"},
        {"sword", sw, [&] { *sw = -32768; }, "-2", "-32768"},
        {"word", w, [&] { *w = 65535; }, "2", "65535"},
        {"int", n, [&] { *n = -2147483647; }, "3", "-2147483647"},
        {"dword", dw, [&] { *dw = 4294967295u; }, "3", "4294967295"},
        {"float", fl, [&] { *fl = -1.25f; }, "0.50", "-1.25"},
        {"double", d, [&] { *d = 1e10; }, "0.25", "10000000000.00"},
        {"string", s, [&] { std::strcpy(s.text, "longer text"); }, "abc", "longer text"},
    };
    // Each round writes one text that follows its variable, and changes the variable through the
    // case's closure between two frames. The integer cases mostly go to the end of their type's
    // range, where a wrong width or sign would show, such as 255 read as -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<krv::Arg> args = {0, 0, 0, 0, c.var};
        bool floating = std::string(c.what) == "float" || std::string(c.what) == "double";
        // The float and double cases take two more arguments, and their expected strings have two
        // decimals: 0.5 shows as "0.50".
        if (floating) { args.push_back(1); args.push_back(2); }
        int32_t t = i("write", args);
        host.frame();
        EXPECT_EQ(call("text_get_value", {t}).s, c.before);
        c.change();
        // The getter gives the string taken at the last frame; it does not format the variable
        // when called.
        EXPECT_EQ(call("text_get_value", {t}).s, c.before);  // not before the frame
        host.frame();
        EXPECT_EQ(call("text_get_value", {t}).s, c.after);
        // Built-in glyphs are 6 pixels wide, so "-128" measures 24 and "10000000000.00", with 14
        // characters, 84. The drawn map must agree with the measured width.
        EXPECT_EQ(i("text_get_width", {t}), int32_t(c.after.size()) * 6);
        ASSERT_FALSE(draws_of(t).empty());
        EXPECT_EQ(draws_of(t).back().w, int32_t(c.after.size()) * 6);
        // Removes the text before the next case, so that each round has a single text following a
        // variable.
        EXPECT_EQ(i("delete_text", {t}), 1);
    }
}

TEST_F(TextHooks, ATextIsComposedOnlyWhenItsValueChanges) {
    record_draws();
    auto* n = host.new_var<int32_t>(7);
    int32_t t = i("write", {0, 0, 0, 0, n});
    host.frame();
    // White is the built-in font's ink. Recolouring it marks the composed map: as long as the
    // marker colour is drawn, the map has not been built again.
    uint32_t ink = gs()->rgb_to_pixel(255, 255, 255);
    // A recolouring lasts until the text is composed again.
    EXPECT_EQ(i("text_set_color", {t, int32_t(ink), 0x123456}), 1);
    host.frame(3);
    // Steps four bytes at a time, so it is meant for 32-bit maps. With no pixels the loop does not
    // run and the answer is false.
    auto has = [](const DrawLog::Entry& e, uint32_t colour) {
        for (size_t p = 0; p + 4 <= e.pixels.size(); p += 4)
            if (*reinterpret_cast<const uint32_t*>(&e.pixels[p]) == colour) return true;
        return false;
    };
    EXPECT_TRUE(has(draws_of(t).back(), 0x123456));
    *n = 8;
    // The new value forces a fresh map from the font's glyphs, which brings the white ink back and
    // drops the marker.
    host.frame();
    EXPECT_FALSE(has(draws_of(t).back(), 0x123456));
    EXPECT_TRUE(has(draws_of(t).back(), ink));
}

TEST_F(TextHooks, DrawRecordsCarryTheTextsFieldsAndTheRoutineFollowsTheTransform) {
    record_draws();
    int32_t t = i("write", {0, 30, 40, 4, "Hi"});
    *host.global_int("text_z") = 12;
    *host.global_int("text_alpha") = 128;
    *host.global_int("text_flags") = 3;
    *host.global_int("text_fxmode") = 5;
    *host.global_int("text_fxcolor") = 6;
    *host.global_int("text_fxintensity") = 7;
    *host.global_int("text_tfmorder") = 2;
    // The globals were set after the text was written. Being unlocked, the text takes them at this
    // frame, not at the time of the write.
    host.frame();
    // Kept as a copy, because r refers into it and the loop below empties the log.
    const auto first = draws_of(t);
    ASSERT_EQ(first.size(), 1u);
    const DrawRecord& r = first[0].record;
    EXPECT_EQ(first[0].routine, kPlain);
    EXPECT_EQ(r.cleared4, 0);
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.z, 12);
    EXPECT_EQ(r.alpha, 128);
    EXPECT_EQ(r.flags, 3);
    EXPECT_EQ(r.fx_mode, 5);
    EXPECT_EQ(r.fx_color, 6);
    EXPECT_EQ(r.fx_intensity, 7);
    EXPECT_EQ(r.transform_order, 2);
    EXPECT_EQ(r.size, 100);
    EXPECT_EQ(r.spare_a, 0);
    EXPECT_EQ(r.spare_b, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.reserved_rect[k], -1);
    // No destination was set, so the record falls back to the screen's target.
    EXPECT_EQ(r.target, uint32_t(gs()->screen_target));
    ASSERT_NE(r.map, nullptr);
    EXPECT_EQ(first[0].w, 12);
    // "Hi" is 12 by 8 and alignment 4 is the centre, which gives the control point (6, 4).
    EXPECT_EQ(r.map->control_points[0], 6);
    EXPECT_EQ(r.map->control_points[1], 4);

    // The routine follows from angle, size and shear together. Without an angle, shear wins over
    // scale: size 300 with shear 2 is kSheared. With an angle, shear asks for kTransformed, and a
    // size other than 100 on either axis for kRotatedScaled. The angle is first reduced by full
    // turns of 360000 with its sign kept: 370000 draws as 10000, -370000 as -10000, and 360000
    // becomes 0 and therefore kPlain.
    struct Case { int32_t angle, size_x, size_y, shear_x, shear_y; int routine; int32_t angle_drawn; };
    const std::vector<Case> cases = {
        {0, 100, 100, 0, 0, kPlain, 0},         {0, 200, 100, 0, 0, kScaled, 0},
        {0, 100, 50, 0, 0, kScaled, 0},         {0, 100, 100, 1, 0, kSheared, 0},
        {0, 300, 100, 0, 2, kSheared, 0},       {9000, 100, 100, 0, 0, kRotated, 9000},
        {9000, 100, 120, 0, 0, kRotatedScaled, 9000}, {9000, 100, 100, 0, 3, kTransformed, 9000},
        {370000, 100, 100, 0, 0, kRotated, 10000},    {-370000, 100, 100, 0, 0, kRotated, -10000},
        {360000, 100, 100, 0, 0, kPlain, 0},
    };
    // The globals keep their values between rounds, so every case sets all five of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        *host.global_int("text_angle") = c.angle;
        *host.global_int("text_size_x") = c.size_x;
        *host.global_int("text_size_y") = c.size_y;
        *host.global_int("text_shear_x") = c.shear_x;
        *host.global_int("text_shear_y") = c.shear_y;
        DrawLog::entries.clear();
        host.frame();
        ASSERT_EQ(draws_of(t).size(), 1u);
        EXPECT_EQ(draws_of(t)[0].routine, c.routine);
        EXPECT_EQ(draws_of(t)[0].record.angle, c.angle_drawn);
        EXPECT_EQ(draws_of(t)[0].record.size_x, c.size_x);
        EXPECT_EQ(draws_of(t)[0].record.shear_y, c.shear_y);
    }
}

// A host without the routine a text asks for draws nothing of it, on the
// frame that composes it and on the frames that take their fields as they
// stand, and draws it again once the routine is there.
TEST_F(TextHooks, ARoutineTheHostDoesNotHaveDrawsNothing) {
    record_draws();
    int32_t plain = i("write", {0, 10, 10, 0, "plain"});
    i("text_lock", {plain});  // keeps its own (plain) fields
    int32_t scaled = i("write", {0, 10, 30, 0, "scaled"});
    *host.global_int("text_size_x") = 200;
    // A null pointer in the services table stands for a routine the host does not have.
    gs()->draw_scaled = nullptr;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        DrawLog::entries.clear();
        host.frame();
        EXPECT_TRUE(draws_of(scaled).empty());
        // The skipped text must not hold back the other one in the same frame.
        EXPECT_EQ(draws_of(plain).size(), 1u);
    }
    // Puts the recording routine back. Neither the text nor the globals are touched, so the next
    // frame has to notice the pointer by itself.
    gs()->draw_scaled = DrawLog::routine<kScaled>;
    DrawLog::entries.clear();
    host.frame();
    ASSERT_EQ(draws_of(scaled).size(), 1u);
    EXPECT_EQ(draws_of(scaled)[0].routine, kScaled);
}

TEST_F(TextHooks, VisibilityAndDestinationsDecideWhatIsQueued) {
    record_draws();
    int32_t unlocked = i("write", {0, 0, 0, 0, "u"});
    int32_t locked = i("write", {0, 0, 10, 0, "l"});
    EXPECT_EQ(i("text_lock", {locked}), 1);
    // Each call runs one whole frame and returns the number of draws as (unlocked, locked). The
    // log is cleared first, so the counts belong to that frame alone.
    auto drawn = [&] {
        DrawLog::entries.clear();
        host.frame();
        return std::make_pair(draws_of(unlocked).size(), draws_of(locked).size());
    };
    EXPECT_EQ(drawn(), std::make_pair(size_t(1), size_t(1)));
    *host.global_int("text_visible") = 0;
    // The global hides just the unlocked text; the locked one goes by its own setting, which
    // text_set_visible changes below.
    EXPECT_EQ(drawn(), std::make_pair(size_t(0), size_t(1)));
    *host.global_int("text_visible") = 1;
    EXPECT_EQ(i("text_set_visible", {locked, 0}), 1);
    EXPECT_EQ(drawn(), std::make_pair(size_t(1), size_t(0)));
    EXPECT_EQ(i("text_set_visible", {locked, 1}), 1);

    // A file without a graph, or out of range, keeps unlocked texts off the queue.
    const std::vector<std::pair<int32_t, int32_t>> refused = {
        {3, 0}, {-1, 0}, {0, -1}, {gs()->file_limit(), 1}, {0, gs()->graph_limit()}, {0, 999}};
    // The limits are exclusive: file_limit() and graph_limit() are themselves refused. The locked
    // text is drawn in each round because the destination globals do not reach it.
    for (auto [file, graph] : refused) {
        SCOPED_TRACE(std::to_string(file) + "/" + std::to_string(graph));
        *host.global_int("text_destination_file") = file;
        *host.global_int("text_destination_graph") = graph;
        EXPECT_EQ(drawn(), std::make_pair(size_t(0), size_t(1)));
    }
    // A map of file 0 that can be drawn into: its target is used.
    int32_t code = i("write_in_map", {0, "Target", 0});
    const KrvMap* m = map_of(code);
    ASSERT_NE(m, nullptr);
    *host.global_int("text_destination_file") = 0;
    *host.global_int("text_destination_graph") = code;
    DrawLog::entries.clear();
    host.frame();
    // The host decides whether a map can be drawn into. With a nonzero target the record must
    // carry it; with 0 the unlocked text must stay off the queue.
    if (m->target) {
        ASSERT_EQ(draws_of(unlocked).size(), 1u);
        EXPECT_EQ(draws_of(unlocked)[0].record.target, m->target);
    } else {
        EXPECT_TRUE(draws_of(unlocked).empty());
    }
    // The locked text keeps the screen as its destination in either case.
    EXPECT_EQ(draws_of(locked)[0].record.target, uint32_t(gs()->screen_target));
}

TEST_F(TextHooks, LockedTextsKeepTheirPropertiesAndUnlockedOnesFollowTheGlobals) {
    record_draws();
    int32_t t = i("write", {0, 0, 0, 0, "x"});
    EXPECT_EQ(i("text_set_alpha", {t, 128}), 0);  // unlocked: not changed
    // Id 0 stands for all texts. The second call returns 0 because no unlocked text is left.
    EXPECT_EQ(i("text_lock", {0}), 1);
    EXPECT_EQ(i("text_lock", {0}), 0);
    EXPECT_EQ(i("text_set_alpha", {t, 128}), 1);
    // The next three values are out of range and refused with kMinInt. The alpha of 128 set before
    // them must survive, as the draw below shows.
    EXPECT_EQ(i("text_set_alpha", {0, 300}), kMinInt);
    EXPECT_EQ(i("text_set_flags", {0, 12}), kMinInt);
    EXPECT_EQ(i("text_set_tfmorder", {0, 6}), kMinInt);
    EXPECT_EQ(i("text_set_z", {t, -5}), 1);
    *host.global_int("text_alpha") = 10;
    *host.global_int("text_z") = 99;
    host.frame();
    EXPECT_EQ(draws_of(t)[0].record.alpha, 128);
    EXPECT_EQ(draws_of(t)[0].record.z, -5);
    EXPECT_EQ(i("text_unlock", {t}), 1);
    EXPECT_EQ(i("textlib_get_textslocked"), 0);
    // Without this, index 0 would still be the draw from the locked frame.
    DrawLog::entries.clear();
    host.frame();
    EXPECT_EQ(draws_of(t)[0].record.alpha, 10);
    EXPECT_EQ(draws_of(t)[0].record.z, 99);
    // Locking and unlocking accept 0 for all texts, but a getter has one value to return and needs
    // a single text.
    EXPECT_EQ(report("text_get_z", {0}), "119 GET_TEXT_Z");
}

// Locked between two frames and unlocked again before the next: the text
// must take the globals again, not keep what was set on it while locked.
TEST_F(TextHooks, ATextLockedAndUnlockedBetweenFramesFollowsTheGlobalsAgain) {
    record_draws();
    auto* n = host.new_var<int32_t>(42);  // an unchanged followed int takes the shortest path
    int32_t t = i("write", {0, 0, 0, 0, n});
    *host.global_int("text_alpha") = 200;
    // Composes the text and gives it the global alpha of 200, so that the next frame finds the
    // followed value unchanged.
    host.frame();
    ASSERT_FALSE(draws_of(t).empty());
    EXPECT_EQ(draws_of(t)[0].record.alpha, 200);
    EXPECT_EQ(i("text_lock", {t}), 1);
    EXPECT_EQ(i("text_set_alpha", {t, 7}), 1);
    EXPECT_EQ(i("text_set_angle", {t, 5000}), 1);
    // Unlocking has to make the next frame copy the globals again. Otherwise the unchanged value
    // would let the text through with alpha 7 and angle 5000.
    EXPECT_EQ(i("text_unlock", {t}), 1);
    DrawLog::entries.clear();
    host.frame();
    ASSERT_FALSE(draws_of(t).empty());
    EXPECT_EQ(draws_of(t)[0].record.alpha, 200);
    // text_angle was not set in this test, so 0 is the global's own value.
    EXPECT_EQ(draws_of(t)[0].record.angle, 0);
    EXPECT_EQ(i("text_get_alpha", {t}), 200);  // the text itself holds the globals again
    EXPECT_EQ(i("text_get_angle", {t}), 0);
}

// A change made after the text module's frame hook and before the drawing
// (another module's frame hook writing a followed variable, a move) reaches
// what is drawn: the callback takes the text as it is then.
TEST_F(TextHooks, ChangesBetweenTheFrameHookAndTheDrawingAreDrawn) {
    record_draws();
    auto* n = host.new_var<int32_t>(5);
    int32_t followed = i("write", {0, 0, 0, 0, n});
    int32_t moved = i("write", {0, 10, 10, 0, "m"});
    host.frame();  // composes both: the next hook fills their records whole
    // The hook is looked up to be called by hand, because host.frame() leaves no gap between the
    // hook and the drawing.
    KrvHook frame_hook = nullptr;
    for (const krv::Registration* r : host.registrations_of("text2D"))
        if (r->kind == krv::Registration::Kind::Hook && r->value == KRV_HOOK_FRAME) frame_hook = r->hook;
    ASSERT_NE(frame_hook, nullptr);
    // 5 is the value already composed, so in the first round just the move has to arrive. 123456
    // also needs a new map, 36 pixels wide instead of 6.
    for (int32_t value : {5, 123456}) {
        SCOPED_TRACE(value);
        DrawLog::entries.clear();
        // The order matters: begin the frame, let the hook queue its records, change variable and
        // position, then draw. Changes made before the hook would not test the callback.
        host.graphics().begin_frame();
        frame_hook();
        *n = value;
        // Gives x = 35 in the first round and 34 in the second (123456 % 7 is 4). Both differ from
        // the 10 the text was written with, and from each other, so a stale position is noticed.
        EXPECT_EQ(i("text_move", {moved, 30 + value % 7, 40}), 1);
        host.graphics().draw_frame();
        ASSERT_EQ(draws_of(followed).size(), 1u);
        EXPECT_EQ(draws_of(followed)[0].w, int32_t(std::to_string(value).size()) * 6);
        ASSERT_EQ(draws_of(moved).size(), 1u);
        EXPECT_EQ(draws_of(moved)[0].record.x, 30 + value % 7);
        EXPECT_EQ(draws_of(moved)[0].record.y, 40);
        // The size was not touched and must still be the default, so taking the new position
        // leaves the rest of the record filled.
        EXPECT_EQ(draws_of(moved)[0].record.size, 100);
    }
}

TEST_F(TextHooks, AnEmptyFollowedStringIsNotDrawnUntilItHoldsCharactersAgain) {
    record_draws();
    krv::StringVar s = host.new_string(8, "on");
    int32_t t = i("write", {0, 0, 0, 0, s});
    host.frame();
    EXPECT_EQ(draws_of(t).size(), 1u);
    s.text[0] = 0;
    DrawLog::entries.clear();
    host.frame();
    // An empty string puts no record on the queue, but the text lives on and its id stays valid.
    EXPECT_TRUE(draws_of(t).empty());
    std::strcpy(s.text, "back");
    // No clear is needed here, as the log was just found to hold nothing for this text.
    host.frame();
    ASSERT_EQ(draws_of(t).size(), 1u);
    EXPECT_EQ(draws_of(t)[0].w, 24);
}

TEST_F(TextHooks, AStringThatMeasuresNothingIsDrawnWithoutAMap) {
    record_draws();
    int32_t f = load(make_fnt(Fnt::Bits32, small_glyphs()));
    krv::StringVar s = host.new_string(8, "ab");
    int32_t t = i("write", {f, 0, 0, 0, s});
    host.frame();
    ASSERT_EQ(draws_of(t).size(), 1u);
    EXPECT_NE(draws_of(t)[0].record.map, nullptr);
    std::strcpy(s.text, "xyz");  // no glyphs in this font
    DrawLog::entries.clear();
    host.frame();
    // Unlike an empty string, one whose characters have no glyphs is still queued: its draw is
    // logged, with a null map. Code that handles records must therefore expect a map of null.
    ASSERT_EQ(draws_of(t).size(), 1u);
    EXPECT_EQ(draws_of(t)[0].record.map, nullptr);
    EXPECT_EQ(i("text_get_width", {t}), 0);
    std::strcpy(s.text, "ba");
    DrawLog::entries.clear();
    host.frame();
    ASSERT_EQ(draws_of(t).size(), 1u);
    // 'b' is 2 wide and 'a' 4, so the text has a map again, 6 pixels across.
    EXPECT_EQ(draws_of(t)[0].w, 6);
}

TEST_F(TextHooks, ScreenChangeRebuildsTheBuiltInFontOnly) {
    // A 16-bit font loaded before the change and measured after it, to show that its glyph widths
    // survive.
    int32_t f = load(make_fnt(Fnt::Bits16, {{'a', 2, 2, 0, {}, 0x07E0}}));
    int32_t t = i("write", {0, 0, 0, 0, "A"});
    auto* n = host.new_var<int32_t>(4);
    int32_t followed = i("write", {0, 0, 20, 0, n});
    host.frame();
    host.graphics().set_screen(320, 240, 16);
    // Setting the screen changes the depth; this call then tells the module, which rebuilds the
    // built-in font for it.
    host.screen_changed();
    const KrvMap* m = map_of(i("write_in_map", {0, "A", 0}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->byte_size / m->pixel_count, 2);
    // The second pixel of the top row of "A" is ink, so it must be white as the 16-bit screen
    // encodes it.
    EXPECT_EQ(pixel(m, 1, 0), gs()->rgb_to_pixel(255, 255, 255));
    EXPECT_EQ(i("fnt_get_strwidth", {f, "aa"}), 4);  // loaded fonts stay as they were
    // Both texts were composed at the old depth; a frame after the change must not drop them.
    host.frame();
    EXPECT_EQ(i("text_exists", {t}), 1);
    // A text composed again after the change gets a map of the new depth.
    record_draws();
    *n = 5;
    host.frame();
    ASSERT_EQ(draws_of(followed).size(), 1u);
    // One digit of 6 by 8 pixels at 2 bytes each is 96 bytes; a map of the old depth would have
    // 192.
    EXPECT_EQ(draws_of(followed)[0].pixels.size(), 6u * 8u * 2u);
}

}  // namespace
