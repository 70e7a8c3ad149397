// immediate_test.cpp: drawing a string once (map_put_text, ground_put_text,
// screen_draw_text). These functions take their string through an "I"
// parameter, which the reference host's argument stack does not hand to
// pop_string, so the handlers are called here from the module's own code
// (linked in), with an argument stack of the test's own in a copy of the
// host's services record; files, graphics and globals stay the host's.
#include "text_fixture.hpp"

#include "state.hpp"

#include <variant>

namespace {

// The test's argument stack: popped last first, strings by pop_string.
struct Stack {
    static inline std::vector<std::variant<int32_t, const char*>> args;
    static inline int32_t result = 0;
    static inline std::vector<std::pair<int32_t, int32_t>> errors;  // code, position

    static int32_t arg_count() { return int32_t(args.size()); }
    static int32_t pop_int() {
        auto v = args.back();
        args.pop_back();
        return std::holds_alternative<int32_t>(v) ? std::get<int32_t>(v) : krv_raw_from_ptr(std::get<const char*>(v));
    }
    static uint32_t pop_uint() { return uint32_t(pop_int()); }
    static const char* pop_string() {
        auto v = args.back();
        args.pop_back();
        return std::holds_alternative<const char*>(v) ? std::get<const char*>(v) : nullptr;
    }
    static int32_t return_int(int32_t v) { return result = v; }
    static void runtime_error(int32_t code, const char*, int32_t, int32_t first, intptr_t) {
        errors.push_back({code, first});
    }
};

class TextImmediate : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        services = *host.services();
        services.arg_count = Stack::arg_count;
        services.pop_int = Stack::pop_int;
        services.pop_uint = Stack::pop_uint;
        services.pop_string = Stack::pop_string;
        services.return_int = Stack::return_int;
        services.runtime_error = Stack::runtime_error;
        text2d::S.rt = &services;
        text2d::hook_start();
        record_draws();
    }
    void TearDown() override {
        text2d::hook_shutdown();
        TextTest::TearDown();
    }
    // Calls a handler with the arguments in script order.
    int32_t run(int32_t (*handler)(), std::vector<std::variant<int32_t, const char*>> args) {
        Stack::args = std::move(args);
        Stack::errors.clear();
        handler();
        EXPECT_TRUE(Stack::args.empty()) << "arguments left on the stack";
        return Stack::result;
    }
    std::vector<std::pair<int32_t, int32_t>> errors() const { return Stack::errors; }

    RuntimeServices services{};
};

using Errors = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(TextImmediate, GroundPutTextDrawsOnceWithTheControlPointAtTheCentre) {
    int32_t r = run(text2d::h_ground_put_text, {0, "Hi", 4, 160, 100});
    EXPECT_EQ(r, 100 + kPlain);
    ASSERT_EQ(DrawLog::entries.size(), 1u);
    const DrawLog::Entry& e = DrawLog::entries[0];
    EXPECT_EQ(e.w, 12);
    EXPECT_EQ(e.h, 8);
    EXPECT_EQ(std::make_pair(e.cx, e.cy), std::make_pair(6, 4));
    EXPECT_EQ(e.record.x, 160);
    EXPECT_EQ(e.record.y, 100);
    EXPECT_EQ(e.record.alpha, 255);
    EXPECT_EQ(e.record.size, 100);
    EXPECT_EQ(e.record.target, uint32_t(gs()->ground_target));
    // The long form: angle 370000 is drawn as 10000, rotated and scaled.
    DrawLog::entries.clear();
    run(text2d::h_ground_put_text, {0, "Hi", 0, 1, 2, 370000, 150, 100, 0, 0, 0, 0, 0, 128, 0});
    ASSERT_EQ(DrawLog::entries.size(), 1u);
    EXPECT_EQ(DrawLog::entries[0].routine, kRotatedScaled);
    EXPECT_EQ(DrawLog::entries[0].record.angle, 10000);
    EXPECT_EQ(DrawLog::entries[0].record.alpha, 128);
}

TEST_F(TextImmediate, ChecksInOrderAndRegionRules) {
    EXPECT_EQ(run(text2d::h_ground_put_text, {9, "Hi", 0, 0, 0}), kMinInt);
    EXPECT_EQ(errors(), (Errors{{116, 1}}));
    EXPECT_EQ(run(text2d::h_ground_put_text, {0, "", 0, 0, 0}), kMinInt);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(run(text2d::h_ground_put_text, {0, "Hi", 9, 0, 0}), kMinInt);
    EXPECT_EQ(errors(), (Errors{{117, 3}}));
    std::vector<std::variant<int32_t, const char*>> ground = {0, "Hi", 0, 0, 0, 0, 100, 100, 0, 0, 0, 0, -1, 255, 0};
    EXPECT_EQ(run(text2d::h_ground_put_text, ground), kMinInt);
    EXPECT_EQ(errors(), (Errors{{108, 13}}));
    EXPECT_EQ(run(text2d::h_screen_draw_text, {0, "Hi", 0, 0, 0, 0, 0, 100, 100, 0, 0, 0, 0, -1}), kMinInt);
    EXPECT_EQ(errors(), (Errors{{108, 14}}));

    // map_put_text: region -1 (the whole target), then file and graph ranges.
    int32_t code = i("write_in_map", {0, "target", 0});
    std::vector<std::variant<int32_t, const char*>> into = {0, "Hi", 0, 0, code, 1, 1, 0, 100, 100, 0, 0, 0, 0, -1, 255, 0};
    if (gs()->region_defined(-1)) {
        EXPECT_EQ(run(text2d::h_map_put_text, into), 100 + kPlain);
        EXPECT_TRUE(errors().empty());
        ASSERT_FALSE(DrawLog::entries.empty());
        EXPECT_EQ(DrawLog::entries.back().record.target, map_of(code)->target);
    }
    EXPECT_EQ(run(text2d::h_map_put_text, {0, "Hi", 0, 2, 1000, 0, 0}), kMinInt);
    EXPECT_EQ(errors(), (Errors{{110, 5}}));
    EXPECT_EQ(run(text2d::h_map_put_text, {0, "Hi", 0, -1, 1, 0, 0}), kMinInt);
    EXPECT_EQ(errors(), (Errors{{109, 4}}));
    EXPECT_EQ(run(text2d::h_map_put_text, {0, "Hi", 0, 0, gs()->graph_limit(), 0, 0}), kMinInt);
    EXPECT_EQ(errors(), (Errors{{110, 5}}));
}

TEST_F(TextImmediate, ScreenTextsAreComposedInTheirOwnCallbacks) {
    host.graphics().begin_frame();
    EXPECT_EQ(run(text2d::h_screen_draw_text, {0, "", 0, 0, 0, 0}), kMinInt);
    EXPECT_EQ(host.graphics().records_used(), 0);
    EXPECT_EQ(run(text2d::h_screen_draw_text, {0, "One", 0, 5, 6, 7}), 1);
    EXPECT_EQ(run(text2d::h_screen_draw_text, {0, "Second", 4, 8, 9, 10, 0, 200, 100}), 1);
    text2d::hook_frame();  // the frame hook runs between the calls and the drawing
    host.graphics().draw_frame();
    ASSERT_EQ(DrawLog::entries.size(), 2u);
    // Drawn in z order, far first: each composed into the shared map just before.
    const DrawLog::Entry& second = DrawLog::entries[0];
    const DrawLog::Entry& first = DrawLog::entries[1];
    EXPECT_EQ(second.w, 36);
    EXPECT_EQ(second.routine, kScaled);
    EXPECT_EQ(second.record.z, 10);
    EXPECT_EQ(first.w, 18);
    EXPECT_EQ(first.routine, kPlain);
    EXPECT_EQ(first.record.x, 5);
    EXPECT_EQ(first.record.font, 0);
    EXPECT_EQ(first.record.target, uint32_t(gs()->screen_target));
    EXPECT_EQ(first.record.map, second.record.map);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(first.record.reserved_rect[k], -1);
    // Texts queued for a frame that is never drawn are released with the frames after it.
    run(text2d::h_screen_draw_text, {0, "dropped", 0, 0, 0, 0});
    text2d::hook_frame();
    text2d::hook_frame();
}

// What a drawing routine finds at byte 164 of the records it is handed.
struct CopySeen {
    static inline std::vector<std::pair<DrawRecord*, std::string>> seen;
    static int32_t routine(DrawRecord* r) {
        seen.push_back({r, r->string_copy ? r->string_copy : "<cleared>"});
        return 1;
    }
};

// Issue 15, fault 6: the routine was handed the record with the string copy
// already cleared, though the record's table has it there while it draws.
TEST_F(TextImmediate, TheRoutineFindsTheStringCopyInTheRecordAndItIsReleasedAfter) {
    gs()->draw_plain = CopySeen::routine;
    gs()->draw_scaled = CopySeen::routine;
    CopySeen::seen.clear();
    host.graphics().begin_frame();
    EXPECT_EQ(run(text2d::h_screen_draw_text, {0, "One", 0, 5, 6, 7}), 1);
    EXPECT_EQ(run(text2d::h_screen_draw_text, {0, "Second", 4, 8, 9, 10, 0, 200, 100}), 1);
    text2d::hook_frame();
    host.graphics().draw_frame();
    ASSERT_EQ(CopySeen::seen.size(), 2u);
    EXPECT_EQ(CopySeen::seen[0].second, "Second");  // far first
    EXPECT_EQ(CopySeen::seen[1].second, "One");
    for (const auto& [record, text] : CopySeen::seen) EXPECT_EQ(record->string_copy, nullptr) << text;
    text2d::hook_frame();  // the copies go with their frame
}

}  // namespace
