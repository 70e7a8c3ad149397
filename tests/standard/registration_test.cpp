// What the standard module registers, in order, as the host recorded it; the
// start hook's state; the initial data of a new process; the single export.
#include "std_host.hpp"

#include <cstdio>
#include <vector>

namespace {

using Kind = krv::Registration::Kind;

// One expected registration. The kind decides which fields are compared, and the defaults let a
// row leave out those that do not apply to it.
struct Expected {
    Kind kind;
    std::string name;
    // The value of a constant, the initial value of a variable or member, or the number recorded
    // with a hook or setting.
    int32_t value = 0;
    std::string ret = "", signature = "";
    int32_t args = 0, flag = 0;
};

// Builds the list in the order of registration. The test compares by index, so a group moved or an
// entry missing here shifts all that follow.
std::vector<Expected> expected_registrations() {
    std::vector<Expected> e;
    // Values are held as signed 32-bit numbers, so max_dword, 4294967295, appears as -1 with the
    // same bits. min_int is written as a subtraction because 2147483648 does not fit in an int.
    // The c_ constants are powers of two: c_n is 1 shifted left by n, so c_9 is 512.
    const std::pair<const char*, int32_t> constants[] = {
        {"_max_process", 0}, {"_extended_conditions", 1}, {"_simple_conditions", 2},
        {"_case_sensitive", 3}, {"_ignore_errors", 4}, {"_free_sintax", 5}, {"_no_check", 6},
        {"_no_strfix", 7}, {"_no_optimization", 8}, {"_no_range_check", 9},
        {"_no_id_check", 10}, {"_no_null_check", 11}, {"_use_cstyle_matrix", 12},
        {"_use_cstyle_conditions", 13}, {"_use_cstyle_operators", 14},
        {"_use_cstyle_sizeof", 15}, {"_use_cstyle", 16},
        {"_use_always_int2string_conversions", 17},
        {"c_0", 1}, {"c_1", 2}, {"c_2", 4}, {"c_3", 8}, {"c_4", 16}, {"c_5", 32},
        {"c_6", 64}, {"c_7", 128}, {"c_8", 256}, {"c_9", 512},
        {"null", 0}, {"true", 1}, {"false", 0},
        {"min_sbyte", -128}, {"max_sbyte", 127}, {"min_byte", 0}, {"max_byte", 255},
        {"min_short", -32768}, {"max_short", 32767}, {"min_word", 0}, {"max_word", 65535},
        {"min_int", -2147483647 - 1}, {"max_int", 2147483647}, {"min_dword", 0},
        {"max_dword", -1}, {"all_process", -1},
        {"s_kill", 0}, {"s_wakeup", 1}, {"s_sleep", 2}, {"s_freeze", 3},
        {"s_kill_tree", 100}, {"s_wakeup_tree", 101}, {"s_sleep_tree", 102},
        {"s_freeze_tree", 103}, {"s_behaviour_unknown", -1}, {"s_behaviour_ignore", 0},
        {"s_behaviour_receive", 1}, {"_p_wait", 0}, {"_p_nowait", 1},
        {"os_windows", 0}, {"os_linux", 1}, {"os_macos", 2}, {"os_ios", 3}, {"os_android", 4},
    };
    for (auto [name, value] : constants) e.push_back({Kind::IntConstant, name, value});
    e.push_back({Kind::GlobalInt, "max_process_time", 500});
    e.push_back({Kind::GlobalInt, "argc", 0});
    e.push_back({Kind::GlobalStringArray, "argv"});
    e.push_back({Kind::BeginLocalStruct, "reserved", 1});
    // These 22 names with the begin and end entries around them make the 24 registrations for
    // "reserved" in the count below.
    for (const char* m : {"process_id", "id_scan", "process_type", "type_scan", "status",
                          "parameters", "param_offset", "program_index", "stack_pointer",
                          "is_executed", "is_painted", "m8_object", "old_ctype",
                          "frame_percent", "box_x0", "box_y0", "box_x1", "box_y1", "f_count",
                          "caller_id", "param_size", "instance_pointer"}) {
        // The copy into a std::string makes the comparisons on the next line compare text, not
        // pointers.
        std::string name = m;
        // Two members do not start at 0: status at 2 and m8_object at -1. The new-process test
        // below finds the same values in a spawned process.
        e.push_back({Kind::MemberInt, name, name == "status" ? 2 : name == "m8_object" ? -1 : 0});
    }
    e.push_back({Kind::EndStruct, ""});
    for (const char* l : {"father", "son", "bigbro", "smallbro", "priority", "ctype", "cnumber"})
        e.push_back({Kind::LocalInt, l, 0});
    // A signature has one letter per argument, separated by bars, and the count is recorded beside
    // it: "I|S|S" goes with 3. The two have to be changed together. system and exec are the two
    // rows with flag 1.
    const Expected functions[] = {
        {Kind::Function, "exists", 0, "I", "I", 1, 0},
        {Kind::Function, "get_id", 0, "I", "I", 1, 0},
        {Kind::Function, "get_type", 0, "I", "I", 1, 0},
        {Kind::Function, "let_me_alone", 0, "I", "", 0, 0},
        {Kind::Function, "signal", 0, "I", "I|I", 2, 0},
        {Kind::Function, "signal_get_behaviour", 0, "I", "I|I", 2, 0},
        {Kind::Function, "signal_set_behaviour", 0, "I", "I|I|I", 3, 0},
        {Kind::Function, "ignore_error", 0, "I", "I", 1, 0},
        {Kind::Function, "system", 0, "I", "S", 1, 1},
        {Kind::Function, "exec", 0, "I", "I|S|S", 3, 1},
        {Kind::Function, "getenv", 0, "S", "S", 1, 0},
        {Kind::Function, "get_os", 0, "I", "", 0, 0},
        {Kind::Function, "exit", 0, "I", "S|I", 2, 0},
    };
    e.insert(e.end(), std::begin(functions), std::end(functions));
    e.push_back({Kind::Hook, "", 1});
    e.push_back({Kind::Setting, "", 65536});
    e.push_back({Kind::GetRuntimeServices, ""});
    return e;
}

using StdRegistration = StdHost;

// Walks both lists in step and compares, for each kind, only the fields that kind fills.
TEST_F(StdRegistration, EveryRegistrationInOrder) {
    std::vector<const krv::Registration*> got = host.registrations_of("stdmain");
    std::vector<Expected> want = expected_registrations();
    // Guards the table in this file: after a registration is added, this total must be raised as
    // well.
    ASSERT_EQ(want.size(), 112u);  // 62 constants, 3 globals, 24 for "reserved", 7, 13, 3
    // An ASSERT, because the loop indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const krv::Registration& g = *got[i];
        const Expected& w = want[i];
        // Names the position and the expected entry, so the first failure of a shifted list shows
        // where the shift begins.
        SCOPED_TRACE("registration " + std::to_string(i) + " " + w.name);
        EXPECT_EQ(g.kind, w.kind);
        // The hook's address is not known here, so it is only required to be set. Its name is not
        // compared.
        if (w.kind == Kind::Hook) {
            EXPECT_EQ(g.value, w.value);
            EXPECT_NE(g.hook, nullptr);
            continue;
        }
        // For these two the kind is the whole check.
        if (w.kind == Kind::GetRuntimeServices || w.kind == Kind::EndStruct) continue;
        // A setting's name is left out, but its value, 65536, is still compared in the last
        // branch.
        if (w.kind != Kind::Setting) {
            EXPECT_EQ(g.name, w.name);
        }
        if (w.kind == Kind::Function) {
            EXPECT_EQ(g.ret, w.ret);
            EXPECT_EQ(g.signature, w.signature);
            EXPECT_EQ(g.arg_count, w.args);
            EXPECT_EQ(g.flag, w.flag);
            EXPECT_NE(g.handler, nullptr);
        } else if (w.kind != Kind::GlobalStringArray) {
            // Reached by constants, integer variables, members, the start of the struct and the
            // setting. The string array is kept out because it has no integer value to compare.
            EXPECT_EQ(g.value, w.value);
        }
    }
}

// Looks at the state right after SetUp, where host.start() has run and no function has been
// called. The array has 128 slots, one more than the 127 codes that ignore_error accepts.
TEST_F(StdRegistration, StartHookHandsOverAnEmptyIgnoredList) {
    ASSERT_NE(rt->ignored_errors, nullptr);
    ASSERT_NE(rt->ignored_error_count, nullptr);
    EXPECT_EQ(*rt->ignored_error_count, 0);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(rt->ignored_errors[i], 0) << i;
    EXPECT_EQ(call_int("get_os"), 1);  // os_linux
}

TEST_F(StdRegistration, GlobalsAndNewProcessStartAsDeclared) {
    ASSERT_NE(host.global_int("max_process_time"), nullptr);
    EXPECT_EQ(*host.global_int("max_process_time"), 500);
    EXPECT_EQ(*host.global_int("argc"), 0);

    // The declared default of process_type is 0, but a process spawned as type 7 must hold 7, so
    // the host's own value wins over the default.
    const ProcessData* d = host.process(host.spawn(7));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 2);
    EXPECT_EQ(d->m8_object, -1);
    EXPECT_EQ(d->process_type, 7);
    // Members the host keeps for itself are left out; these start at their declared 0.
    const int32_t zeros[] = {d->id_scan, d->type_scan, d->parameters, d->param_offset,
                             d->program_index, d->stack_pointer, d->is_executed, d->is_painted,
                             d->old_ctype, d->frame_percent, d->box_x0, d->box_y0, d->box_x1,
                             d->box_y1, d->f_count, d->param_size, d->son, d->bigbro,
                             d->smallbro, d->priority, d->ctype, d->cnumber};
    // The index refers to the array above, so "member 2" is parameters.
    for (size_t i = 0; i < std::size(zeros); ++i) EXPECT_EQ(zeros[i], 0) << "member " << i;
}

TEST(StdLibrary, ExportsExactlyOneSymbol) {
    // nm lists the dynamic symbols that the library itself defines, one per line. The quotes keep
    // a path with spaces in one piece.
    std::FILE* nm = popen("nm -D --defined-only '" KRV_STDMAIN_SO "'", "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) symbols.emplace_back(line);
    // popen succeeds as soon as the shell starts, so a missing nm or an unreadable library shows
    // only here, as a non-zero exit status.
    ASSERT_EQ(pclose(nm), 0);
    ASSERT_EQ(symbols.size(), 1u);
    // T marks a global symbol in the code section. The text is searched for rather than compared
    // whole, because nm puts the address before it and the line keeps its newline.
    EXPECT_NE(symbols[0].find(" T KRV_mod_stdmain_MainLibraryExports"), std::string::npos)
        << symbols[0];
}

}  // namespace
