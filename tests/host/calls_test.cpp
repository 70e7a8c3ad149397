// calls_test.cpp: registration records, overload choice, every pop and
// result operation, strings, contract faults and runtime errors.
#include "fixture.hpp"

#include <krv/krv.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace krv::test {
namespace {

using Kind = Registration::Kind;

// The checks go by position in the registration list, so adding, removing or moving a registration
// in the test module shifts the indexes used here.
TEST(HostRegistry, RecordsEveryCallInOrderWithNamesAsPassed) {
    Host host(test_options());
    ASSERT_TRUE(host.load("KRV_mod_hosttest"));
    auto regs = host.registrations_of("hosttest");
    // This has to stop the test when it fails, since the lines below index the list directly.
    ASSERT_GE(regs.size(), 20u);
    EXPECT_EQ(regs[0]->kind, Kind::IntConstant);
    EXPECT_EQ(regs[0]->value, 42);
    EXPECT_EQ(regs[1]->name, "padded   ");  // trailing spaces kept
    EXPECT_EQ(regs[2]->kind, Kind::FloatConstant);
    EXPECT_FLOAT_EQ(regs[2]->fvalue, 0.5f);
    EXPECT_DOUBLE_EQ(regs[3]->dvalue, 1.0 / 3.0);
    EXPECT_EQ(regs[5]->kind, Kind::GlobalIntArray);
    EXPECT_EQ(regs[5]->value, 3);
    EXPECT_EQ(regs[7]->kind, Kind::BeginGlobalStruct);
    EXPECT_EQ(regs[9]->kind, Kind::MemberCharArray);
    EXPECT_EQ(regs[9]->value, 10);
    EXPECT_EQ(regs[12]->kind, Kind::EndStruct);
    EXPECT_EQ(regs.back()->kind, Kind::GetRuntimeServices);
    // The end of the list is read from the back: the shutdown hook is registered just before the
    // request for the runtime services, which comes last.
    EXPECT_EQ(regs[regs.size() - 2]->kind, Kind::Hook);
    EXPECT_EQ(regs[regs.size() - 2]->value, KRV_HOOK_SHUTDOWN);

    auto sums = host.overloads("sum");
    ASSERT_EQ(sums.size(), 4u);
    EXPECT_EQ(sums[3]->signature, "I|I|I");
    EXPECT_EQ(sums[3]->arg_count, 3);
    EXPECT_EQ(sums[3]->flag, 1);
    // Two overloads share one handler, which therefore has to tell them apart by the argument
    // count it is given.
    EXPECT_EQ(sums[0]->handler, sums[3]->handler);
    // A function without parameters has an empty signature, not a missing one.
    EXPECT_EQ(host.overloads("bad_noresult")[0]->signature, "");
}

TEST(HostRegistry, LoadFailuresAreReportedNotFatal) {
    Host host(test_options());
    std::string error;
    EXPECT_FALSE(host.load("absent", &error));
    EXPECT_NE(error.find("cannot load module absent"), std::string::npos) << error;
    EXPECT_FALSE(host.load("noexport", &error));
    EXPECT_NE(error.find("no export KRV_mod_noexport_MainLibraryExports"), std::string::npos) << error;
    // A path is refused even though it ends in the name of a module that loads on its own.
    EXPECT_FALSE(host.load("../hosttest", &error));
    // The failures before this leave the host usable, so a good module still loads afterwards.
    EXPECT_TRUE(host.load("hosttest"));
    EXPECT_FALSE(host.load("hosttest", &error));  // twice
    // The lookup takes the name with its prefix although the module was loaded without it.
    EXPECT_TRUE(host.loaded("KRV_mod_hosttest"));
    EXPECT_FALSE(host.loaded("noexport"));
}

TEST(HostRegistry, LoadAllTakesTheStandardModuleFirstAndReportsFailures) {
    {
        Host test_host(test_options());
        std::string error;
        // The return value counts the modules that loaded, and the error text still reports the
        // one that did not, so a positive count does not mean that everything loaded.
        EXPECT_EQ(test_host.load_all(&error), 1);  // hosttest; noexport fails
        EXPECT_NE(error.find("noexport"), std::string::npos) << error;
    }

    const char* dir = std::getenv("KRV_MODULE_DIR");
    // The rest needs a directory of real modules, so it is skipped when the environment names
    // none.
    if (!dir) GTEST_SKIP() << "KRV_MODULE_DIR not set";
    HostOptions o;
    o.module_dir = dir;
    Host host(o);
    if (host.load_all() == 0) GTEST_SKIP() << "no modules built";
    std::vector<std::string> order;
    // Neighbouring registrations of the same module collapse into one entry, which leaves the
    // order of loading.
    for (const Registration& r : host.registrations())
        if (order.empty() || order.back() != r.module) order.push_back(r.module);
    static const char* const kUsual[] = {"stdmain", "math2D", "file", "text2D", "sound"};
    size_t next = 0;
    for (const std::string& m : order) {
        // A module missing from the list gets the end position, rank 5, so it has to come after
        // all the listed ones.
        size_t rank = std::find(std::begin(kUsual), std::end(kUsual), m) - std::begin(kUsual);
        // Ranks may repeat or jump but not fall. Without the file module, for example, 0, 1, 3, 4
        // still passes, and so do several unlisted modules at 5.
        EXPECT_GE(rank, next) << m << " out of order";
        next = rank;
    }
}

TEST_F(HostTest, EveryScalarPopAndResult) {
    auto r = host->call("echo_i", -5);
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.type, 'I');
    EXPECT_EQ(r.i, -5);
    // The bits of -2 are 0xFFFFFFFE. Halved as unsigned they give 0x7fffffff, while a signed
    // halving would give -1.
    EXPECT_EQ(host->call("echo_u", -2).i, 0x7fffffff);  // pop_uint gives the same bits
    EXPECT_FLOAT_EQ(host->call("echo_f", 1.25f).f, 2.5f);
    EXPECT_DOUBLE_EQ(host->call("echo_d", 0.1).d, 0.2);
    r = host->call("echo_s", "hi");
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.s, "<hi>");
    // Mixes an int, a literal and a temporary text, so arguments that changed places would show in
    // the result.
    EXPECT_EQ(host->call("order", 7, "first", TempText{"second"}).s, "7:first:second");
}

// Two ints also fit the float and double overloads by promotion, so the chosen signature is
// checked as well as the result type. A double among the arguments leads to the double overload,
// even beside an int or a float.
TEST_F(HostTest, OverloadsPreferExactMatches) {
    struct Case { std::vector<Arg> args; std::string signature; char type; };
    const Case cases[] = {
        {{1, 2}, "I|I", 'I'},
        {{1.5f, 2}, "F|F", 'F'},      // int promoted to float
        {{1.5, 2.0f}, "D|D", 'D'},
        {{1, 2.5}, "D|D", 'D'},
        {{1, 2, 3}, "I|I|I", 'I'},
    };
    for (const Case& c : cases) {
        auto r = host->call_args("sum", c.args);
        EXPECT_TRUE(r.ok) << c.signature << ": " << r.problem;
        EXPECT_EQ(r.signature, c.signature);
        EXPECT_EQ(r.type, c.type);
    }
    EXPECT_EQ(host->call("sum", 1, 2, 3).i, 63);  // arg_count told the shared handler 3
    EXPECT_FLOAT_EQ(host->call("sum", 1.5f, 2).f, 3.5f);

    // No sum overload takes a pointer, and the message lists the argument types that were tried.
    // An unknown name gets a different message, so the two mistakes can be told apart.
    auto r = host->call("sum", 1, AnyPointer{nullptr});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem, "no overload of sum for (int, pointer)");
    r = host->call("nothing");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem, "unknown function nothing");
}

TEST_F(HostTest, PointerPopsReachTheVariables) {
    // Every variable has another width, signedness or kind, because the pointer's C++ type decides
    // which parameter it fits.
    auto* sb = host->new_var<int8_t>();
    auto* b = host->new_var<uint8_t>();
    auto* sw = host->new_var<int16_t>();
    auto* w = host->new_var<uint16_t>();
    auto* i = host->new_var<int32_t>();
    auto* dw = host->new_var<uint32_t>();
    auto* f = host->new_var<float>();
    auto* d = host->new_var<double>();
    auto* any = host->new_var<uint8_t>();
    auto r = host->call("ptrs", sb, b, sw, w, i, dw, f, d, AnyPointer{any});
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(*sb, -100);
    // 200 does not fit a signed byte and 65535 does not fit a signed 16-bit variable, so a write
    // of the wrong signedness or width would show.
    EXPECT_EQ(*b, 200);
    EXPECT_EQ(*sw, -300);
    EXPECT_EQ(*w, 65535);
    EXPECT_EQ(*i, -7);
    EXPECT_EQ(*dw, 0xffffffffu);
    EXPECT_FLOAT_EQ(*f, 1.5f);
    EXPECT_DOUBLE_EQ(*d, 2.5);
    EXPECT_EQ(*any, 9);
    // A typed pointer also fits VP.
    EXPECT_TRUE(host->call("var_size", i).ok);
}

TEST_F(HostTest, ContractFaultsAreReported) {
    // The problem is a fragment to be found in the message, so surrounding wording may differ.
    struct Case { const char* name; std::vector<Arg> args; const char* problem; };
    const Case cases[] = {
        {"bad_missing", {1, 2}, "argument 1 was not popped"},
        {"bad_twice", {1}, "pop_int past the arguments"},
        {"bad_wrong", {1}, "pop_float on argument 1 of type I"},
        {"bad_noresult", {}, "no result handed back"},
        {"bad_two", {}, "2 results handed back"},
        {"bad_type", {}, "an I result handed back with another operation"},
        {"str_int", {3}, "an S result through return_int that is no text of the host"},
    };
    for (const Case& c : cases) {
        // All cases run on the same host. A fault comes back in the result instead of ending the
        // program, and it must not disturb the next call.
        auto r = host->call_args(c.name, c.args);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.name << ": " << r.problem;
    }
}

// Functions registered with an "I" parameter that carries a text: a string
// fits it, and pop_string reads the host string, a character code's text, or
// null for an int that is no text.
TEST_F(HostTest, PopStringReadsTheTextAnIntParameterCarries) {
    StringVar var = host->new_string(8, "var");
    struct Case { Arg arg; const char* shown; };
    const Case cases[] = {
        {"Hello", "<Hello>"}, {TempText{"temp"}, "<temp>"}, {var, "<var>"},
        {65, "<A>"},          {70000, "<null>"},           {var.raw(), "<var>"},
    };
    for (const Case& c : cases) {
        // An int and a text travel through the same parameter: 65 is a character code and gives A,
        // var.raw() names the same text as var, and 70000 is neither, so pop_string yields null.
        auto r = host->call_args("int_text", {c.arg});
        EXPECT_TRUE(r.ok) << c.shown << ": " << r.problem;
        EXPECT_EQ(r.s, c.shown);
    }
}

TEST_F(HostTest, StringResultsThroughReturnInt) {
    auto r = host->call("str_int", 1);
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.s, "from buffer");
    EXPECT_FALSE(r.null_text);
    // A null text is a valid result: the call succeeds and null_text tells it from an empty
    // string.
    for (int which : {0, 2}) {
        r = host->call("str_int", which);
        EXPECT_TRUE(r.ok) << r.problem;
        EXPECT_TRUE(r.null_text);
    }
}

TEST_F(HostTest, StringKindsAndRawValues) {
    // The capacity of 8 is what the facts and the write below depend on.
    StringVar var = host->new_string(8, "abc");
    EXPECT_EQ(std::string(var.text), "abc");
    // capacity * 1000 + has_capacity * 100 + temporary * 10 + invalid
    EXPECT_EQ(host->call("string_facts", var).i, 8100);
    // A literal has no capacity, is not temporary and is valid, so every digit is zero.
    EXPECT_EQ(host->call("string_facts", "lit").i, 0);
    EXPECT_EQ(host->call("string_facts", TempText{"tmp"}).i, 10);
    EXPECT_EQ(host->call("string_facts", RawValue{65}).i, 0);  // a character code is valid

    EXPECT_EQ(host->call("raw_s", RawValue{65}).i, 65);
    // What the module receives for a string variable is the number raw() returns, which is why it
    // can be passed as a plain int further down.
    EXPECT_EQ(host->call("raw_s", var).i, var.raw());
    EXPECT_EQ(host->call("raw_v", 12).i, 12);
    EXPECT_EQ(host->call("echo_s", RawValue{65}).s, "<A>");  // one-character text
    EXPECT_EQ(host->call("echo_s", RawValue{0}).s, "<>");
    EXPECT_EQ(host->call("echo_s", RawValue{0x7654321}).s, "<null>");  // not a text

    // Zero means that the value is usable as a text: a character code or a text the host still
    // holds.
    EXPECT_EQ(host->call("invalid", 65).i, 0);
    EXPECT_EQ(host->call("invalid", var.raw()).i, 0);
    EXPECT_NE(host->call("invalid", 0x7654321).i, 0);

    // The module writes through the raw value, cut to the capacity.
    EXPECT_EQ(host->call("write_s", var).i, 8);
    // The trailing space is the eighth character. The capacity does not include the terminator,
    // since var.text still reads as an ended string.
    EXPECT_EQ(std::string(var.text), "written ");
    // A literal has no capacity to write into, so the module's write is turned down with -1.
    EXPECT_EQ(host->call("write_s", "lit").i, -1);

    // Temporary texts are gone after the call; literals stay.
    int32_t temp_raw = host->call("raw_s", TempText{"gone"}).i;
    // The number outlives the call but the text does not, so a module must not keep the raw value
    // of a temporary.
    EXPECT_NE(host->call("invalid", temp_raw).i, 0);
    int32_t lit_raw = host->call("raw_s", "stays").i;
    EXPECT_EQ(host->call("invalid", lit_raw).i, 0);
    // The same literal passed again gives the same raw value, so a module may hold on to it.
    EXPECT_EQ(host->call("raw_s", "stays").i, lit_raw);  // one copy per literal
}

TEST_F(HostTest, RuntimeErrorsAreRecordedAndIgnoredCodesMarked) {
    auto r = host->call("err", 78);
    EXPECT_TRUE(r.ok) << r.problem;
    // The error does not stop the call: the handler still hands back a result.
    EXPECT_EQ(r.i, INT_MIN);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, 78);
    EXPECT_EQ(r.errors[0].function, "ERR");
    EXPECT_EQ(r.errors[0].first, 1);
    EXPECT_EQ(r.errors[0].second, 78);
    EXPECT_FALSE(r.errors[0].ignored);
    // An ignored code is still recorded, just marked, so a test can see that it was raised.
    r = host->call("err", 77);  // in the module's ignored list
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].ignored);
    r = host->call("err_text", TempText{"name.fnt"});
    ASSERT_EQ(r.errors.size(), 1u);
    // is_text tells that the second detail is a text, to be read from second_text instead of
    // second.
    EXPECT_EQ(r.errors[0].is_text, 1);
    EXPECT_EQ(r.errors[0].second_text, "name.fnt");
    // A call's result holds that call's own errors, while the host gathers them across calls until
    // they are cleared: one from each of the three calls above.
    EXPECT_EQ(host->errors().size(), 3u);
    host->clear_errors();
    EXPECT_TRUE(host->errors().empty());
}

TEST_F(HostTest, HooksRunAtTheirEvents) {
    EXPECT_EQ(host->call("counts").i, 10000);
    host->frame(3);
    // Each frame adds 10 to the count, so three frames take it from 10000 to 10030.
    EXPECT_EQ(host->call("counts").i, 10030);
    host->shutdown();
    host->shutdown();  // once only
    // Read directly from the global because calls are refused after shutdown. Its value shows that
    // the second shutdown did not run the hook again.
    EXPECT_EQ(*host->global_int("g_int"), 106);
    host->frame();  // nothing runs after shutdown
    auto r = host->call("counts");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem, "the program has shut down");
}

// The value lend_audio hands back shows the pause state that reached the module: -1 before any
// pause, 1 after a pause and 0 after a resume.
TEST_F(HostTest, AudioPausesThroughTheLentRecord) {
    EXPECT_FALSE(host->pause_audio(true));  // nothing lent yet
    EXPECT_EQ(host->call("lend_audio", 1).i, -1);
    EXPECT_TRUE(host->pause_audio(true));
    EXPECT_EQ(host->call("lend_audio", 1).i, 1);
    EXPECT_TRUE(host->pause_audio(false));
    // Passing 0 takes the record back, and the result still shows the resume just before it.
    EXPECT_EQ(host->call("lend_audio", 0).i, 0);
    EXPECT_FALSE(host->pause_audio(true));  // taken back
}

// Builds its own host and does not start it. Loading alone registers the functions but leaves
// calls refused and globals without storage, so a lookup gives null.
TEST(HostCalls, NothingRunsBeforeStart) {
    Host host(test_options());
    ASSERT_TRUE(host.load("hosttest"));
    auto r = host.call("echo_i", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(host.global("g_int"), nullptr);
}

}  // namespace
}  // namespace krv::test
