// texts_test.cpp: text objects: identifiers, reuse and growth, the writer
// behaviours, every write form's kind and formatting, argument checks,
// buffers that must cut long values, deletion and the counters.
#include "text_fixture.hpp"

#include <cmath>

namespace {

using TextObjects = TextTest;

TEST_F(TextObjects, IdentifiersAreSlotsPlusOneReusedAndGrownBySixteen) {
    EXPECT_EQ(i("write", {0, 10, 20, 0, "Hi"}), 1);
    EXPECT_EQ(i("write", {0, 10, 30, 0, "Hi"}), 2);
    EXPECT_EQ(i("delete_text", {1}), 1);
    EXPECT_EQ(i("write", {0, 10, 40, 0, "Hi"}), 1);
    for (int32_t id = 3; id <= 16; ++id) ASSERT_EQ(i("write", {0, 0, id, 0, "x"}), id);
    EXPECT_EQ(report("delete_text", {17}), "119 TEXT_DELETE");  // capacity is still 16
    EXPECT_EQ(i("write", {0, 0, 0, 0, "x"}), 17);
    EXPECT_EQ(i("delete_text", {32}), 0);  // in the grown table, free
    EXPECT_EQ(report("text_delete", {33}), "119 TEXT_DELETE");
    EXPECT_EQ(report("text_delete", {-1}), "119 TEXT_DELETE");
    EXPECT_EQ(i("textlib_get_textswritten"), 17);
    EXPECT_EQ(i("text_exists", {17}), 1);
    EXPECT_EQ(i("text_exists", {0}), 0);
    EXPECT_EQ(i("text_exists", {18}), 0);
    EXPECT_EQ(i("text_exists", {100000}), 0);
}

// A write takes the lowest free slot, however the slots were freed, and in
// the overwrite behaviour a free slot before the text at the same place wins.
TEST_F(TextObjects, WritesTakeTheLowestFreeSlotAfterDeletesAndGrowth) {
    for (int32_t id = 1; id <= 40; ++id) ASSERT_EQ(i("write", {0, id, 0, 0, "x"}), id);
    EXPECT_EQ(report("delete_text", {49}), "119 TEXT_DELETE");  // capacity 48
    for (int32_t id : {30, 5, 17}) EXPECT_EQ(i("delete_text", {id}), 1);
    for (int32_t id : {5, 17, 30, 41}) EXPECT_EQ(i("write", {0, 0, 1, 0, "y"}), id);
    EXPECT_EQ(i("delete_text", {0}), 41);
    EXPECT_EQ(i("write", {0, 0, 0, 0, "z"}), 1);
    EXPECT_EQ(i("writer_set_behaviour", {2}), 1);
    EXPECT_EQ(i("write", {0, 7, 7, 0, "a"}), 2);
    EXPECT_EQ(i("write", {0, 7, 7, 0, "b"}), 2);  // the same place
    EXPECT_EQ(i("write", {0, 8, 8, 0, "c"}), 3);
    EXPECT_EQ(i("delete_text", {2}), 1);
    EXPECT_EQ(i("write", {0, 8, 8, 0, "d"}), 2);  // slot 2 is free and comes before text 3
    EXPECT_EQ(i("textlib_get_textswritten"), 3);
    for (int32_t n = 0; n < 60; ++n) ASSERT_EQ(i("write", {0, 100 + n, 0, 0, "g"}), 4 + n);  // grows past 48
    EXPECT_EQ(i("text_exists", {63}), 1);
    EXPECT_EQ(i("delete_text", {64}), 0);  // capacity 64, free
}

TEST_F(TextObjects, OverwriteReusesTheTextAtTheSamePlaceAndKeepsItsFont) {
    int32_t f = load(make_fnt(Fnt::Bits32, small_glyphs()));
    EXPECT_EQ(i("writer_get_behaviour"), 1);
    EXPECT_EQ(i("writer_set_behaviour", {2}), 1);
    EXPECT_EQ(i("writer_set_behaviour", {3}), kMinInt);
    EXPECT_EQ(i("writer_get_behaviour"), 2);
    int32_t t = i("write", {f, 5, 6, 4, "ab"});
    int32_t other = i("write", {0, 5, 6, 3, "other"});
    EXPECT_NE(other, t);
    EXPECT_EQ(i("write", {0, 5, 6, 4, "new"}), t);
    EXPECT_EQ(call("text_get_value", {t}).s, "new");
    EXPECT_EQ(i("text_get_fnt", {t}), f);
    int32_t n = 0;
    EXPECT_EQ(i("write", {0, 5, 6, 4, &n}), t);  // a number into the string's buffer
    EXPECT_EQ(i("text_get_type", {t}), 4);
    EXPECT_EQ(i("textlib_get_textswritten"), 2);
    // A long string into a reused number buffer is not cut to its size.
    std::string long_text(200, 'q');
    EXPECT_EQ(i("write", {0, 5, 6, 4, long_text.c_str()}), t);
    EXPECT_EQ(call("text_get_value", {t}).s, long_text);
}

// Every form: the kind it makes and the string it shows at once.
TEST_F(TextObjects, WriteFormsFormatTheirValues) {
    int8_t sb = -5;
    uint8_t b = 250;
    int16_t sw = -300;
    uint16_t w = 65000;
    int32_t n = -7;
    uint32_t dw = 4000000000u;
    float fl = 1.5f;
    double d = -2.25;
    auto* vsb = host.new_var(sb);
    auto* vb = host.new_var(b);
    auto* vsw = host.new_var(sw);
    auto* vw = host.new_var(w);
    auto* vn = host.new_var(n);
    auto* vdw = host.new_var(dw);
    auto* vfl = host.new_var(fl);
    auto* vd = host.new_var(d);
    struct Case { const char* what; std::vector<krv::Arg> value; int kind; std::string shown; };
    const std::vector<Case> cases = {
        {"string", {"Hi"}, 1, "Hi"},
        {"character code", {krv::RawValue{65}}, 1, "A"},
        {"sbyte", {vsb}, 2, "-5"},
        {"byte", {vb}, 2, "250"},
        {"sword", {vsw}, 3, "-300"},
        {"word", {vw}, 3, "65000"},
        {"int", {vn}, 4, "-7"},
        {"dword", {vdw}, 4, "4000000000"},
        {"float", {vfl}, 5, "1.500000"},
        {"float precision 2", {vfl, 1, 2}, 5, "1.50"},
        {"double", {vd}, 6, "-2.250000"},
        {"double precision 1", {vd, 1, 1}, 6, "-2.2"},
        {"float follow 5", {vfl, 5}, 5, "1.500000"},
        {"int follow 0", {vn, 0}, 0, "-7"},
        {"string follow 0", {"fixed", 0}, 0, "fixed"},
        {"write_int", {krv::AnyPointer{vn}}, 4, "-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<krv::Arg> args = {0, 1, 2, 0};
        args.insert(args.end(), c.value.begin(), c.value.end());
        int32_t t = i(std::string(c.what) == "write_int" ? "write_int" : "write", args);
        ASSERT_GT(t, 0);
        EXPECT_EQ(i("text_get_type", {t}), c.kind);
        EXPECT_EQ(call("text_get_value", {t}).s, c.shown);
    }
    // Null variables show 0.
    EXPECT_EQ(call("text_get_value", {i("write", {0, 0, 0, 0, static_cast<int32_t*>(nullptr)})}).s, "0");
}

TEST_F(TextObjects, StringVariablesAreFollowedAndTemporaryStringsCopied) {
    krv::StringVar v = host.new_string(20, "score");
    int32_t followed = i("write", {0, 0, 0, 0, v});
    int32_t copied = i("write", {0, 0, 0, 0, krv::TempText{"temp"}});
    int32_t once = i("write", {0, 0, 0, 0, v, 0});
    EXPECT_EQ(i("text_get_type", {followed}), 7);
    EXPECT_EQ(i("text_get_type", {copied}), 1);
    EXPECT_EQ(i("text_get_type", {once}), 0);
}

TEST_F(TextObjects, ArgumentChecksInOrder) {
    int32_t n = 0;
    float fl = 0;
    auto* vn = host.new_var(n);
    auto* vf = host.new_var(fl);
    EXPECT_EQ(report("write", {3, 0, 0, 0, "x"}), "116 WRITE");
    EXPECT_EQ(report("write", {3, 0, 0, 9, "x"}), "116 WRITE");  // the font is checked first
    EXPECT_EQ(report("write", {0, 0, 0, 9, "x"}), "117 WRITE");
    EXPECT_EQ(report("write", {0, 0, 0, -1, "x"}), "117 WRITE");
    krv::CallResult r = call("write", {0, 0, 0, 9, "x"});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].first, 4);
    EXPECT_EQ(r.errors[0].second, 9);
    for (const std::vector<krv::Arg>& args : std::vector<std::vector<krv::Arg>>{
             {0, 0, 0, 0, "x", 2}, {0, 0, 0, 0, vn, -1}, {0, 0, 0, 0, vf, 1, 129}, {0, 0, 0, 0, vf, 1, -1}}) {
        r = call("write", args);
        EXPECT_EQ(r.i, kMinInt);
        EXPECT_TRUE(r.errors.empty());
    }
    EXPECT_GT(i("write", {0, 0, 0, 0, vf, 1, 128}), 0);
    EXPECT_EQ(i("textlib_get_textswritten"), 1);
}

// Issue 15, fault 1: a raw value above 255 that is no text was read as an
// address (SEGV in text_buffer_copy). It is refused like a bad follow flag;
// a character code still shows as its one-character text.
TEST_F(TextObjects, AStringValueThatIsNoTextIsRefused) {
    for (int32_t raw : {256, 12345, 0x7fffffff, INT32_MIN, -1, 65536})
        for (const std::vector<krv::Arg>& args : std::vector<std::vector<krv::Arg>>{
                 {0, 0, 0, 0, krv::RawValue{raw}}, {0, 0, 0, 0, krv::RawValue{raw}, 1}, {0, 0, 0, 0, krv::RawValue{raw}, 0}}) {
            krv::CallResult r = call("write", args);
            EXPECT_EQ(r.i, kMinInt) << raw;
            EXPECT_TRUE(r.errors.empty()) << raw;
        }
    EXPECT_EQ(i("textlib_get_textswritten"), 0);
    EXPECT_EQ(report("write", {5, 0, 0, 0, krv::RawValue{12345}}), "116 WRITE");  // the font comes first
    int32_t t = i("write", {0, 0, 0, 0, krv::RawValue{'A'}});
    EXPECT_EQ(t, 1);
    EXPECT_EQ(call("text_get_value", {t}).s, "A");
    host.frame();
}

TEST_F(TextObjects, LongValuesAreCutToTheirBuffers) {
    std::string long_text(300, 'w');
    int32_t copied = i("write", {0, 0, 0, 0, long_text.c_str()});
    double big = 1e300;
    int32_t number = i("write", {0, 0, 0, 0, host.new_var(big), 1, 128});
    krv::StringVar v = host.new_string(400, long_text);
    int32_t followed = i("write", {0, 0, 0, 0, v});
    host.frame();
    EXPECT_EQ(i("text_get_width", {copied}), 256 * 6);  // 256 characters kept
    EXPECT_EQ(i("text_get_width", {number}), 64 * 6);   // 64 characters of the number
    EXPECT_EQ(i("text_get_width", {followed}), 300 * 6);
    EXPECT_EQ(call("text_get_value", {copied}).s.size(), 255u);  // the result buffer's bound
}

TEST_F(TextObjects, DeleteAllKeepsFixedTextsAndCountersFollow) {
    for (int k = 0; k < 3; ++k) i("write", {0, 0, k, 0, "t"});
    EXPECT_EQ(i("text_fix", {2, 1}), 1);
    EXPECT_EQ(i("text_lock", {3}), 1);
    EXPECT_EQ(i("textlib_get_textsfixed"), 1);
    EXPECT_EQ(i("textlib_get_textslocked"), 1);
    EXPECT_EQ(i("delete_text", {0}), 2);
    EXPECT_EQ(i("text_exists", {2}), 1);
    EXPECT_EQ(i("textlib_get_textswritten"), 1);
    EXPECT_EQ(i("textlib_get_textslocked"), 0);
    EXPECT_EQ(i("textlib_get_textsfixed"), 1);
    EXPECT_EQ(i("delete_text", {2}), 0);
    EXPECT_EQ(i("text_fix", {2, 0}), 1);
    EXPECT_EQ(i("delete_text", {2}), 1);
    EXPECT_EQ(i("delete_text", {0}), 0);
    EXPECT_EQ(i("textlib_get_textsfixed"), 0);
}

}  // namespace
