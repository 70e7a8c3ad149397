// registration_test.cpp: the text module's registrations in the order the
// host recorded them: constants, globals with initial values, the 97
// overloads (their order, return types, flags and argument counts), the
// four hooks, and the services request last.
#include "text_fixture.hpp"

#include <algorithm>
#include <map>

namespace {

using Kind = krv::Registration::Kind;

// A single cursor, k, walks the recorded list from section to section, so an entry added, dropped
// or moved in one section also shifts what the later checks see.
TEST_F(TextTest, RegistersConstantsGlobalsFunctionsHooksInOrder) {
    auto regs = host.registrations_of("text2D");
    // The total is 131. It must be an ASSERT, because the code below indexes the list without
    // further bounds checks.
    ASSERT_EQ(regs.size(), 13u + 16u + 97u + 4u + 1u);

    const std::vector<std::pair<std::string, int32_t>> constants = {
        {"all_fnt", 0}, {"all_text", 0}, {"txt_align_topleft", 0}, {"txt_align_topcenter", 1},
        {"txt_align_topright", 2}, {"txt_align_left", 3}, {"txt_align_center", 4}, {"txt_align_right", 5},
        {"txt_align_bottomleft", 6}, {"txt_align_bottomcenter", 7}, {"txt_align_bottomright", 8},
        {"wri_behaviour_new", 1}, {"wri_behaviour_overwrite", 2}};
    const std::vector<std::pair<std::string, int32_t>> globals = {
        {"text_z", -256}, {"text_angle", 0}, {"text_size_x", 100}, {"text_size_y", 100},
        {"text_shear_x", 0}, {"text_shear_y", 0}, {"text_tfmorder", 0}, {"text_flags", 0},
        {"text_region", 0}, {"text_fxmode", 0}, {"text_fxcolor", 0}, {"text_fxintensity", 0},
        {"text_alpha", 255}, {"text_destination_file", 0}, {"text_destination_graph", 0}, {"text_visible", 1}};
    size_t k = 0;
    for (const auto& [name, value] : constants) {
        EXPECT_EQ(regs[k]->kind, Kind::IntConstant);
        EXPECT_EQ(regs[k]->name, name);
        EXPECT_EQ(regs[k++]->value, value) << name;
    }
    for (const auto& [name, value] : globals) {
        EXPECT_EQ(regs[k]->kind, Kind::GlobalInt);
        EXPECT_EQ(regs[k]->name, name);
        EXPECT_EQ(regs[k++]->value, value) << name;
        // The live variable is read as well as the recorded value, so a global registered with the
        // right number but not initialised to it would fail.
        EXPECT_EQ(*host.global_int(name), value) << name;
    }

    // k is 29 here, after 13 constants and 16 globals, so the slice covers entries 29 to 125.
    std::vector<const krv::Registration*> fns(regs.begin() + long(k), regs.begin() + long(k) + 97);
    std::map<std::string, int> by_ret;
    for (const auto* f : fns) {
        ASSERT_EQ(f->kind, Kind::Function);
        // Argument codes are separated by bars, so "I|I|I|I|S" has four bars and five arguments.
        // An empty signature needs its own case, or it would count as one.
        int codes = f->signature.empty() ? 0 : 1 + int(std::count(f->signature.begin(), f->signature.end(), '|'));
        EXPECT_EQ(f->arg_count, codes) << f->name << " " << f->signature;
        bool loads = f->name == "load_fnt" || f->name == "fnt_load";
        EXPECT_EQ(f->flag, loads ? 1 : 0) << f->name;
        ++by_ret[f->ret];
    }
    EXPECT_EQ(by_ret["I"], 96);
    EXPECT_EQ(by_ret["S"], 1);

    // The write family: value types in order, each without then with its options.
    std::vector<std::string> writes;
    for (const auto* f : fns)
        if (f->name == "write") writes.push_back(f->signature);
    std::vector<std::string> expected;
    // Nine value types give two overloads each, and FP and DP a third with one more integer, 20
    // signatures in all.
    for (std::string t : {"S", "SBP", "BP", "SWP", "WP", "IP", "DWP", "FP", "DP"}) {
        expected.push_back("I|I|I|I|" + t);
        expected.push_back("I|I|I|I|" + t + "|I");
        if (t == "FP" || t == "DP") expected.push_back("I|I|I|I|" + t + "|I|I");
    }
    EXPECT_EQ(writes, expected);

    // Names in registration order, each overload once.
    std::vector<std::string> names;
    // Only neighbouring repeats are folded. If the overloads of one name were split up, the name
    // would appear twice and upset the comparisons below.
    for (const auto* f : fns)
        if (names.empty() || names.back() != f->name) names.push_back(f->name);
    const std::vector<std::string> head = {
        "load_fnt", "unload_fnt", "fnt_clone", "fnt_convert_palette", "fnt_get_strheight", "fnt_get_strwidth",
        "fnt_load", "fnt_set_color", "fnt_set_colour", "fnt_unload", "write", "write_in_map", "write_int",
        "writer_get_behaviour", "writer_set_behaviour", "delete_text", "move_text", "text_delete",
        "text_exists", "text_fix"};
    // std::equal and the iterator arithmetic below read past the 20 head names, so a shorter list
    // has to stop the test here.
    ASSERT_GE(names.size(), head.size() + 8);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), names.begin()));
    auto first_put = std::find(names.begin(), names.end(), "map_put_text");
    ASSERT_NE(first_put, names.end());
    // What lies between the fixed head and map_put_text is the property block, checked by
    // alphabetical order and size instead of name by name.
    std::vector<std::string> properties(names.begin() + long(head.size()), first_put);
    EXPECT_TRUE(std::is_sorted(properties.begin(), properties.end()));
    EXPECT_EQ(properties.size(), 38u);
    EXPECT_EQ(std::vector<std::string>(first_put, names.end()),
              (std::vector<std::string>{"map_put_text", "ground_put_text", "screen_draw_text",
                                        "textlib_get_fntsloaded", "textlib_get_textsfixed",
                                        "textlib_get_textslocked", "textlib_get_textswritten"}));
    // Counted in fns, since names has already folded the overloads into one entry.
    EXPECT_EQ(std::count_if(fns.begin(), fns.end(), [](auto* f) { return f->name == "screen_draw_text"; }), 6);

    // k moves to 126: the hooks take 126 to 129, with kinds 1 to 4 in that order, and the services
    // request is entry 130, the last.
    k += 97;
    for (int kind = 1; kind <= 4; ++kind) {
        EXPECT_EQ(regs[k]->kind, Kind::Hook);
        EXPECT_EQ(regs[k++]->value, kind);
    }
    EXPECT_EQ(regs[k]->kind, Kind::GetRuntimeServices);
}

}  // namespace
