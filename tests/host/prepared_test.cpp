// prepared_test.cpp: calls prepared once and run with Host::invoke give what
// Host::call gives, catch the same contract faults, and refuse values, hosts
// and moments they were not prepared for.
#include "fixture.hpp"

#include <krv/krv.h>

#include <climits>

namespace krv::test {
namespace {

std::vector<CallValue> values_of(const std::vector<Arg>& args) { return {args.begin(), args.end()}; }

TEST_F(HostTest, PreparedCallsGiveWhatCallGives) {
    int32_t* i = host->new_var<int32_t>();
    auto* sb = host->new_var<int8_t>();
    auto* b = host->new_var<uint8_t>();
    auto* sw = host->new_var<int16_t>();
    auto* w = host->new_var<uint16_t>();
    auto* dw = host->new_var<uint32_t>();
    auto* f = host->new_var<float>();
    auto* d = host->new_var<double>();
    StringVar var = host->new_string(8, "abc");
    struct Case { const char* name; std::vector<Arg> args; };
    const Case cases[] = {
        {"echo_i", {-5}},
        {"echo_u", {-2}},
        {"echo_f", {1.25f}},
        {"echo_d", {0.1}},
        {"echo_s", {"hi"}},
        {"echo_s", {RawValue{65}}},
        {"echo_s", {RawValue{0x7654321}}},  // no text: pop_string gives null
        {"echo_s", {var}},
        {"order", {7, "first", TempText{"second"}}},
        {"sum", {1, 2}},
        {"sum", {1.5f, 2}},
        {"sum", {1, 2.5}},
        {"sum", {1, 2, 3}},
        {"raw_v", {12}},
        {"raw_s", {"stays"}},
        {"string_facts", {TempText{"tmp"}}},
        {"string_facts", {var}},
        {"str_int", {0}},
        {"str_int", {1}},
        {"str_int", {2}},
        {"err", {78}},
        {"var_size", {i}},
        {"ptrs", {sb, b, sw, w, i, dw, f, d, AnyPointer{i}}},
        {"counts", {}},
        // Faults come out the same way too.
        {"bad_missing", {1, 2}},
        {"bad_type", {}},
        {"str_int", {3}},
    };
    for (const Case& c : cases) {
        CallResult want = host->call_args(c.name, c.args);
        PreparedCall p = host->prepare_span(c.name, c.args);
        ASSERT_TRUE(p.ok()) << c.name << ": " << p.problem();
        EXPECT_EQ(p.signature(), want.signature) << c.name;
        EXPECT_EQ(p.type(), want.type) << c.name;
        auto values = values_of(c.args);
        PreparedResult got = host->invoke_span(p, values);
        SCOPED_TRACE(std::string(c.name) + " " + want.signature);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.problem, want.problem);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.i, want.i);
        EXPECT_EQ(got.f, want.f);
        EXPECT_EQ(got.d, want.d);
        EXPECT_EQ(got.s, want.s);
        EXPECT_EQ(got.null_text, want.null_text);
        EXPECT_EQ(got.errors, int32_t(want.errors.size()));
    }
}

TEST_F(HostTest, PreparedCallsCatchEveryContractFault) {
    PreparedCall good = host->prepare("echo_i", 0);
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
        PreparedCall p = host->prepare_span(c.name, c.args);
        ASSERT_TRUE(p.ok()) << c.name << ": " << p.problem();
        auto values = values_of(c.args);
        PreparedResult r = host->invoke_span(p, values);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.problem.find(c.problem), std::string_view::npos) << c.name << ": " << r.problem;
        // The fault stays with its call: the next one starts clean.
        PreparedResult next = host->invoke(good, 41);
        EXPECT_TRUE(next.ok) << c.name << " left: " << next.problem;
        EXPECT_EQ(next.i, 41);
        EXPECT_TRUE(next.problem.empty());
    }
    // The typed form of invoke reaches the same checks.
    PreparedCall twice = host->prepare("bad_twice", 0);
    EXPECT_FALSE(host->invoke(twice, 1).ok);
    PreparedCall none = host->prepare("bad_noresult");
    EXPECT_EQ(host->invoke(none).problem, "no result handed back");
}

// An all-int call hands the handler the caller's own values, so each fault
// must still be caught there, and a pop past them must read zeros, not the
// words before them or another overload's codes.
TEST_F(HostTest, PreparedFourIntCallsCatchEveryContractFault) {
    PreparedCall p = host->prepare("fourway", 0, 0, 0, 0);
    ASSERT_EQ(p.signature(), "I|I|I|I");
    struct Case { int32_t mode; const char* problem; int32_t i; };
    const Case cases[] = {
        {0, "", 600},
        {1, "argument 1 was not popped", 500},
        {2, "pop_float on argument 2 of type I", 300},
        {3, "pop_int past the arguments", 600},
        {4, "no result handed back", 0},
        {5, "2 results handed back", 600},
        {6, "an I result handed back with another operation", 0},
    };
    for (const Case& c : cases) {
        // Ints stand just before the values, where a pop past them would find them.
        const CallValue padded[] = {7, 7, 7, 100, 200, 300, c.mode};
        PreparedResult r = host->invoke_span(p, std::span(padded + 3, 4));
        const std::string problem(r.problem);  // the host's text holds until its next call
        EXPECT_EQ(r.ok, !*c.problem) << c.mode;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.mode << ": " << problem;
        EXPECT_EQ(r.i, c.i) << c.mode;
        // The same values through Host::call meet the same checks.
        EXPECT_EQ(host->call("fourway", 100, 200, 300, c.mode).problem, problem) << c.mode;
        EXPECT_EQ(host->invoke(p, 1, 2, 3, 0).i, 6) << "after mode " << c.mode;
    }
}

TEST_F(HostTest, PreparedCallsHandTextsAndErrorsBack) {
    PreparedCall echo = host->prepare("echo_s", "");
    PreparedResult r = host->invoke(echo, "hi");
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.s, "<hi>");
    PreparedCall echo_temp = host->prepare("echo_s", TempText{});
    EXPECT_EQ(host->invoke(echo_temp, TempText{"temporary"}).s, "<temporary>");

    PreparedCall err = host->prepare("err", 0);
    host->clear_errors();
    r = host->invoke(err, 78);
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.i, INT_MIN);
    EXPECT_EQ(r.errors, 1);
    ASSERT_EQ(host->errors().size(), 1u);
    EXPECT_EQ(host->errors()[0].code, 78);
    EXPECT_EQ(host->invoke(err, 77).errors, 1);  // ignored codes are still reported
    EXPECT_TRUE(host->errors()[1].ignored);

    // Temporary texts live only during their call, prepared or not.
    PreparedCall raw = host->prepare("raw_s", TempText{});
    int32_t gone = host->invoke(raw, TempText{"gone"}).i;
    EXPECT_NE(host->call("invalid", gone).i, 0);
}

TEST_F(HostTest, PreparedCallsRefuseWhatTheyWereNotPreparedFor) {
    PreparedCall echo = host->prepare("echo_i", 0);
    ASSERT_TRUE(echo.ok()) << echo.problem();
    EXPECT_EQ(echo.signature(), "I");
    EXPECT_EQ(echo.arg_count(), 1u);
    // A refusal's text holds until the next call, so each is read at once.
    auto refused = [](const PreparedResult& r) { return r.ok ? std::string("ok") : std::string(r.problem); };
    EXPECT_EQ(refused(host->invoke(echo, 1.5f)), "argument 1 is a float value, prepared as int");
    EXPECT_EQ(refused(host->invoke(echo, "1")), "argument 1 is a string value, prepared as int");
    EXPECT_EQ(refused(host->invoke(echo, 1, 2)), "2 arguments for I, prepared with 1");
    EXPECT_EQ(refused(host->invoke(echo)), "0 arguments for I, prepared with 1");
    EXPECT_EQ(refused(host->invoke_span(echo, values_of({Arg(2.0)}))),
              "argument 1 is a double value, prepared as int");
    EXPECT_EQ(refused(host->invoke(echo, 1)), "ok");  // a refusal leaves the prepared call usable
    // A value that was never set matches no kind, not even the last one.
    const std::vector<CallValue> unset(1);
    PreparedCall any = host->prepare("var_size", AnyPointer{nullptr});
    EXPECT_EQ(refused(host->invoke_span(any, unset)), "argument 1 holds no value, prepared as pointer");
    EXPECT_EQ(host->call_values("echo_i", unset).problem, "no overload of echo_i for (no value)");

    PreparedCall unknown = host->prepare("nothing");
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.problem(), "unknown function nothing");
    EXPECT_EQ(host->invoke(unknown).problem, "a call that was not prepared (unknown function nothing)");
    PreparedCall mismatch = host->prepare("sum", 1, AnyPointer{nullptr});
    EXPECT_EQ(mismatch.problem(), "no overload of sum for (int, pointer)");
    PreparedCall sum = host->prepare("sum", 1.5f, 2);  // the overload call() would take
    EXPECT_EQ(sum.signature(), "F|F");
    EXPECT_FLOAT_EQ(host->invoke(sum, 1.5f, 2).f, 3.5f);
    std::vector<Arg> many(PreparedCall::kMaxArgs + 1, Arg(1));
    EXPECT_FALSE(host->prepare_span("sum", many).ok());

    host->shutdown();
    EXPECT_EQ(host->invoke(echo, 1).problem, "the program has shut down");
    EXPECT_EQ(host->prepare("echo_i", 0).problem(), "the program has shut down");
}

TEST(HostPrepared, BelongsToTheHostThatMadeIt) {
    PreparedCall p;
    {
        Host first(test_options());
        ASSERT_TRUE(first.load("hosttest"));
        EXPECT_EQ(first.prepare("echo_i", 0).problem(), "the host is not started");
        first.start();
        p = first.prepare("echo_i", 0);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(first.invoke(p, 3).i, 3);
    }
    Host second(test_options());
    ASSERT_TRUE(second.load("hosttest"));
    second.start();
    PreparedResult r = second.invoke(p, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem, "a call prepared by another host");
}

}  // namespace
}  // namespace krv::test
