// layout_test.cpp: where globals, structure members and process data lie,
// variable_address and variable_size, and the below-2-GiB rule.
#include "fixture.hpp"

#include <krv/krv.h>

#include <cstdlib>

namespace krv::test {
namespace {

// Checks where a host places globals, strings and process data by comparing the offsets and sizes
// that module handlers report with the pointers the host gives out. The HostTest cases start from
// a running host with hosttest loaded. The HostLayout cases build their own, since they set
// arguments before the start, load no module or load another one. The address helper accepts
// values up to 0x7ffffffe, which stay positive as a signed 32-bit int.
bool below_2gib(const void* p) { return reinterpret_cast<uintptr_t>(p) + 1 < 0x80000000u; }

TEST_F(HostTest, GlobalsFollowRegistrationOrder) {
    // g_int 4, g_arr 3 * 4, g_strs 4, info { a 4, name 12, list 4, b 4 }
    struct Case { const char* name; int32_t offset; int32_t size; };
    // The ten characters of info.name take 12 bytes, which keeps info.list on a multiple of four.
    // A structure starts where its first member does, so a size asked by address is 4 for both
    // info and info.a.
    const Case cases[] = {
        {"g_int", 0, 4}, {"g_arr", 4, 12}, {"g_strs", 16, 4}, {"info", 20, 4}, {"info.a", 20, 4},
        {"info.name", 24, 12}, {"info.list", 36, 4}, {"info.b", 40, 4},
    };
    // Three views must agree for each name: the offset the module sees, the host's own pointer,
    // and the size found from that pointer alone.
    for (const Case& c : cases) {
        EXPECT_EQ(host->call("var_address", c.name).i, c.offset) << c.name;
        auto* p = static_cast<uint8_t*>(host->global(c.name));
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p - host->services()->globals_base, c.offset) << c.name;
        EXPECT_EQ(host->call("var_size", AnyPointer{p}).i, c.size) << c.name;
    }
    EXPECT_EQ(host->call("var_address", "missing").i, -1);
    EXPECT_EQ(host->call("var_address", "info.missing").i, -1);
    EXPECT_EQ(host->global("missing"), nullptr);
    // From inside a variable to its end.
    auto* name = static_cast<uint8_t*>(host->global("info.name"));
    // The rest is counted over the padded 12 bytes, not the 10 registered: 12 - 5 = 7.
    EXPECT_EQ(host->call("var_size", AnyPointer{name + 5}).i, 7);
    // Initial values, and the start hook's change to g_int.
    EXPECT_EQ(*host->global_int("g_int"), 6);
    EXPECT_EQ(*host->global_int("info.a"), 1);
    EXPECT_EQ(*host->global_int("info.b"), 2);
}

TEST_F(HostTest, VariableSizeOfAllocationsAndProcesses) {
    auto* d = host->new_var<double>(1.0);
    EXPECT_EQ(host->call("var_size", AnyPointer{d}).i, 8);
    StringVar s = host->new_string(20);
    // Twenty characters and the terminator make 21 bytes, so the position of the terminator itself
    // still has 1 left.
    EXPECT_EQ(host->call("var_size", AnyPointer{s.text}).i, 21);
    EXPECT_EQ(host->call("var_size", AnyPointer{s.text + 20}).i, 1);
    int local = 0;
    EXPECT_EQ(host->call("var_size", AnyPointer{&local}).i, -1);  // not a script variable

    int32_t id = host->main_process();
    // A process id is the raw address of its ProcessData, so it can be measured like a variable.
    // The answer covers one member, not the rest of the block, and adding an offsetof reaches the
    // others.
    EXPECT_EQ(host->call("var_size_raw", id).i, 4);  // process_id
    EXPECT_EQ(host->call("var_size_raw", id + int32_t(offsetof(ProcessData, cnumber))).i, 4);
}

TEST_F(HostTest, ScriptVisibleDataLiesBelow2GiB) {
    RuntimeServices* rs = host->services();
    EXPECT_TRUE(below_2gib(rs->globals_base));
    EXPECT_TRUE(below_2gib(rs->result_string_buffer()));
    EXPECT_TRUE(below_2gib(host->arena_alloc(1 << 20)));
    EXPECT_TRUE(below_2gib(host->new_string(100).text));
    ProcessData* p = host->process(host->main_process());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(below_2gib(p));
    EXPECT_TRUE(below_2gib(host->instance(host->main_process())));
    // Arena blocks must come back zeroed and aligned to 16 bytes.
    auto* zeroed = static_cast<uint8_t*>(host->arena_alloc(64));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
}

TEST(HostLayout, ProgramArgumentsFillStringArrays) {
    Host host(test_options());
    ASSERT_TRUE(host.load("hosttest"));
    host.set_program_args({"game", "-w"});
    host.start();
    // The global holds the raw address of an array of raw text addresses, which a zero entry ends:
    // two arguments fill entries 0 and 1, and entry 2 is 0.
    int32_t list = *host.global_int("g_strs");
    auto* texts = static_cast<int32_t*>(krv_ptr_from_raw(list));
    EXPECT_STREQ(krv_text_from_raw(texts[0]), "game");
    EXPECT_STREQ(krv_text_from_raw(texts[1]), "-w");
    EXPECT_EQ(texts[2], 0);
    host.set_program_args({"again"});
    // The array address is read again from the global, because setting new arguments may put the
    // array elsewhere.
    texts = static_cast<int32_t*>(krv_ptr_from_raw(*host.global_int("g_strs")));
    EXPECT_STREQ(krv_text_from_raw(texts[0]), "again");
}

TEST(HostLayout, WithoutTheStandardModuleProcessesUseTheDefaultBlock) {
    Host host(test_options());
    // No module is loaded, so the main process must get its fields from the host alone.
    host.start();
    ProcessData* p = host.process(host.main_process());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->status, KRV_STATUS_ALIVE);
    EXPECT_EQ(p->m8_object, -1);
    EXPECT_EQ(p->process_type, 1);
    EXPECT_EQ(p->process_id, host.main_process());
}

// With the standard module the registered "reserved" structure and locals
// must land exactly on ProcessData.
TEST(HostLayout, StandardModuleLayoutMatchesProcessData) {
    const char* dir = std::getenv("KRV_MODULE_DIR");
    if (!dir) GTEST_SKIP() << "KRV_MODULE_DIR not set";
    HostOptions o;
    o.module_dir = dir;
    Host host(o);
    std::string error;
    // A module that cannot be loaded skips the test instead of failing it, as does an unset
    // directory.
    if (!host.load("stdmain", &error)) GTEST_SKIP() << error;
    host.start();
    int32_t id = host.spawn(5);
    ProcessData* p = host.process(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->status, 2);
    EXPECT_EQ(p->m8_object, -1);
    EXPECT_EQ(p->process_type, 5);
    EXPECT_EQ(p->father, host.main_process());
    EXPECT_EQ(p->priority, 0);
    // The loaded module's own functions must give the same answers about the process as the fields
    // read directly above.
    EXPECT_EQ(host.call("exists", id).i, 1);
    EXPECT_EQ(host.call("get_type", id).i, 5);
    EXPECT_NE(host.services()->ignored_error_count, nullptr);
}

}  // namespace
}  // namespace krv::test
