// Signals, signal behaviours, let_me_alone and the ignored-error list, over
// the process tree of process_tree.hpp.
#include "process_tree.hpp"

#include <functional>
#include <pthread.h>

namespace {

// A tree code is the plain code plus 100, so freeze 3 becomes 103. The refusal rows use -1, 4, 99
// and 104, the values just outside the two ranges.
constexpr int32_t kill = 0, wakeup = 1, sleep_ = 2, freeze = 3;
constexpr int32_t kill_tree = 100, wakeup_tree = 101, sleep_tree = 102, freeze_tree = 103;

// One row of the signal table. Each string needs seven digits, because set_statuses and set_flags
// index it once per node without checking its length. In "2122222" only A, the second node, has
// status 1.
struct SignalCase {
    const char* what;
    // Made current before the call. It matters most for target -1, where a plain code spares the
    // caller.
    Node caller;
    const char* before;   // statuses, nodes M A A1 A1x A2 B B1
    // A cleared bit makes the node deaf to that signal: e is 1110 and ignores kill, b is 1011 and
    // ignores sleep.
    const char* flags;    // signal flags in hex: 1 kill, 2 wakeup, 4 sleep, 8 freeze
    // node(A) stands for an id known only after SetUp has spawned the tree, so resolve swaps it in
    // at run time. raw passes its number unchanged: 20 names a type, -1 every process.
    Target target;
    int32_t code;
    int32_t result;
    const char* after;
};

// The dead are treated differently by each kind of walk. With a type target a dead father is no
// starting point, so A1 dead in "2202222" leaves its son A1x at 2 and the result is "2202424".
// With -1 each live process is reached on its own account, so a dead A in "2022222" still sees its
// sons killed: "2011111". A deaf node keeps its own status but does not shield its descendants.
const SignalCase kSignalCases[] = {
    {"kill one process", M, "2222222", "fffffff", node(A), kill, 1, "2122222"},
    {"kill a tree", M, "2222222", "fffffff", node(A), kill_tree, 1, "2111122"},
    {"a tree root that ignores kill still passes it on", M, "2222222", "fefffff", node(A),
     kill_tree, 1, "2211122"},
    {"a deaf middle node is passed through", M, "2222222", "ffeffff", node(A), kill_tree, 1,
     "2121122"},
    {"sleep a type", M, "2222222", "fffffff", raw(20), sleep_, 1, "2232323"},
    {"freeze the trees of a type", M, "2222222", "fffffff", raw(20), freeze_tree, 1, "2244424"},
    {"a type walk passes over the dead and the deaf", M, "2202222", "ffffeff", raw(20), kill,
     1, "2202221"},
    {"kill every process but the caller", M, "2222222", "fffffff", raw(-1), kill, 1,
     "2111111"},
    {"kill every process passes over the dead", M, "2222022", "fffffff", raw(-1), kill, 1,
     "2111011"},
    {"kill every process spares a caller deep in the tree", A1, "2222222", "fffffff", raw(-1),
     kill, 1, "1121111"},
    {"kill every tree reaches a caller that descends from another", A1, "2222222", "fffffff",
     raw(-1), kill_tree, 1, "1111111"},
    {"kill every tree: the caller's own kill bit decides", A1, "2222222", "ffeffff", raw(-1),
     kill_tree, 1, "1121111"},
    {"kill every tree passes over a dead father, not its children", M, "2022222", "fffffff",
     raw(-1), kill_tree, 1, "2011111"},
    {"wakeup every tree: a father the walk revived covers its son", M, "2303333", "fffffff",
     raw(-1), wakeup_tree, 1, "2222222"},
    {"freeze the trees of a type whose father is dead", M, "2202222", "fffffff", raw(20),
     freeze_tree, 1, "2202424"},
    {"a chain of one type", M, "2222222", "fffffff", raw(30), kill_tree, 1, "2221222"},
    {"wakeup revives a killed process", M, "2212222", "fffffff", node(A1), wakeup, 1,
     "2222222"},
    {"wakeup tree wakes killed and sleeping descendants", M, "2313122", "fffffff", node(A),
     wakeup_tree, 1, "2222222"},
    {"sleep tree of one process", M, "2222222", "fffffff", node(B), sleep_tree, 1, "2222233"},
    {"the caller's whole tree", M, "2222222", "fffffff", node(M), sleep_tree, 1, "3333333"},
    {"the caller may signal itself", M, "2222222", "fffffff", node(M), sleep_, 1, "3222222"},
    {"a killed process still takes a signal", M, "2122222", "fffffff", node(A), freeze, 1,
     "2422222"},
    {"a dead process is refused", M, "2022222", "fffffff", node(A), kill, 0, "2022222"},
    {"a type without processes is refused", M, "2222222", "fffffff", raw(99), kill, 0,
     "2222222"},
    {"a type whose processes are all dead still answers 1", M, "2220222", "fffffff", raw(30),
     kill, 1, "2220222"},
    {"code 4 is refused", M, "2222222", "fffffff", node(A), 4, 0, "2222222"},
    {"code 99 is refused", M, "2222222", "fffffff", raw(-1), 99, 0, "2222222"},
    {"code 104 is refused", M, "2222222", "fffffff", node(A), 104, 0, "2222222"},
    {"code -1 is refused", M, "2222222", "fffffff", node(A), -1, 0, "2222222"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SignalCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }

// ProcessTree brings the test base class and WithParamInterface only adds GetParam. GoogleTest
// builds a new fixture for each row, so no row sees the statuses another one left.
class StdSignal : public ProcessTree, public testing::WithParamInterface<SignalCase> {};

// The statuses, flags and caller must be in place before the call, since the outcome depends on
// all three. A refused row repeats its "before" string as "after", which proves that a refusal
// changes nothing.
TEST_P(StdSignal, SetsTheStatusesOfTheTargets) {
    const SignalCase& c = GetParam();
    SCOPED_TRACE(c.what);
    set_statuses(c.before);
    set_flags(c.flags);
    be(c.caller);
    EXPECT_EQ(call_int("signal", resolve(c.target), c.code), c.result);
    EXPECT_EQ(statuses(), c.after);
    EXPECT_EQ(flags(), c.flags);  // signals never change behaviours
}

// The body above runs only for the rows handed over here. GoogleTest numbers them by position, the
// first being Cases/StdSignal.SetsTheStatusesOfTheTargets/0, so a row inserted in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(Cases, StdSignal, testing::ValuesIn(kSignalCases));

// Here before and after are flags, the reverse of the signal table's main interest. Statuses
// appear once, because they are both the setting and the expected outcome.
struct BehaviourCase {
    const char* what;
    Node caller;
    const char* statuses;
    const char* before;   // flags
    Target target;
    // Behaviour 1 sets the bit of the code and 0 clears it. Result is 1 when the call was accepted
    // and 0 when it was refused.
    int32_t code, behaviour, result;
    const char* after;
};

// Clearing takes one bit from f: kill leaves e, wakeup d, sleep b, freeze 7. Whether the dead
// count depends on the target: -1 and a tree walk change them too, while a type passes over them,
// so A1 dead in "2202222" keeps its f in "ffffdfd". Unlike signal, target -1 with a tree code
// still spares a caller that descends from others: A1 stays f in "eefeeee".
const BehaviourCase kBehaviourCases[] = {
    {"every process but the caller ignores kill", M, "2222222", "fffffff", raw(-1), kill, 0, 1,
     "feeeeee"},
    {"every process, whatever its status", M, "2210342", "fffffff", raw(-1), kill, 0, 1,
     "feeeeee"},
    {"every process: a tree code walks no tree", A1, "2222222", "fffffff", raw(-1), kill_tree,
     0, 1, "eefeeee"},
    {"one process", M, "2222222", "fffffff", node(A), sleep_, 0, 1, "fbfffff"},
    {"one tree", M, "2222222", "fffffff", node(A), sleep_tree, 0, 1, "fbbbbff"},
    {"a tree walk sets bits whatever the status", M, "2220022", "0000000", node(A), kill_tree,
     1, 1, "0111100"},
    {"a type", M, "2222222", "fffffff", raw(20), freeze, 0, 1, "ff7f7f7"},
    {"a type passes over its dead", M, "2202222", "fffffff", raw(20), wakeup, 0, 1, "ffffdfd"},
    {"the trees of a type", M, "2222222", "0000000", raw(20), wakeup_tree, 1, 1, "0022202"},
    {"a dead process is refused", M, "2022222", "fffffff", node(A), kill, 0, 0, "fffffff"},
    {"a type without processes is refused", M, "2222222", "fffffff", raw(99), kill, 0, 0,
     "fffffff"},
    {"behaviour 2 is refused", M, "2222222", "fffffff", node(A), sleep_, 2, 0, "fffffff"},
    {"behaviour -1 is refused", M, "2222222", "fffffff", raw(-1), kill, -1, 0, "fffffff"},
    {"code 4 is refused", M, "2222222", "fffffff", node(A), 4, 0, 0, "fffffff"},
    {"code 99 is refused", M, "2222222", "fffffff", node(A), 99, 1, 0, "fffffff"},
};

void PrintTo(const BehaviourCase& c, std::ostream* os) { *os << c.what; }

class StdSignalSetBehaviour : public ProcessTree, public testing::WithParamInterface<BehaviourCase> {};

// Same steps as the signal test with the two checks exchanged: the flags are expected to change
// and the statuses to stay.
TEST_P(StdSignalSetBehaviour, SetsAndClearsFlagBits) {
    const BehaviourCase& c = GetParam();
    SCOPED_TRACE(c.what);
    set_statuses(c.statuses);
    set_flags(c.before);
    be(c.caller);
    EXPECT_EQ(call_int("signal_set_behaviour", resolve(c.target), c.code, c.behaviour), c.result);
    EXPECT_EQ(flags(), c.after);
    EXPECT_EQ(statuses(), c.statuses);  // behaviours never change statuses
}

INSTANTIATE_TEST_SUITE_P(Cases, StdSignalSetBehaviour, testing::ValuesIn(kBehaviourCases));

using StdSignalGetBehaviour = ProcessTree;

// All the cases share one tree, which works because they only ask and the setup is done once
// before them.
TEST_F(StdSignalGetBehaviour, AnswersTheBitOrUnknown) {
    // 7 is 0111, so only the freeze bit, 8, is missing from A.
    set_flags("f7fffff");  // A ignores freeze
    host.process(id[B])->status = 0;
    // The answers are 1 for a signal that is received, 0 for one that is ignored and -1 where the
    // question has no meaning.
    struct { Target target; int32_t code, answer; } cases[] = {
        {node(M), freeze, 1}, {node(A), freeze, 0}, {node(A), kill, 1},
        {node(B), sleep_, 1},          // a dead process still has its flags
        {node(M), freeze_tree, -1},    // tree codes have no answer
        {node(M), 4, -1}, {node(M), -1, -1},
        {raw(20), kill, -1},           // a type is no process
        {raw(0), kill, -1}, {raw(-1), kill, -1},
    };
    // Many cases run in one test, so the message tells which one failed. It prints the unresolved
    // target: for node(B) that is its enum position 5, not its process id.
    for (auto& c : cases)
        EXPECT_EQ(call_int("signal_get_behaviour", resolve(c.target), c.code), c.answer)
            << "target " << c.target.value << " code " << c.code;
}

using StdDeepTree = StdHost;

// Runs f on a thread whose stack holds 256 KiB.
void on_small_stack(const std::function<void()>& f) {
    // The size can be set only on an initialised attribute object, and only before the thread is
    // created.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // The plus sign turns the captureless lambda into the plain function pointer that
    // pthread_create takes. The callable itself travels through the void pointer.
    auto run = +[](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // If creation fails, ASSERT_EQ returns from this function at once, so the join below never
    // sees an unset thread handle.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
    // f and what it captures live on the caller's stack, so the caller has to wait here until the
    // thread is done with them.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A chain of processes deeper than a small stack has room for one frame per
// level: the tree walks must not need one.
TEST_F(StdDeepTree, SignalsAndBehavioursReachTheEndOfALongChain) {
    int32_t root = host.spawn(10, host.main_process());
    int32_t leaf = root;
    // Each new process becomes the son of the one before, giving 20000 levels under root. 256 KiB
    // is 262144 bytes, about 13 per level, too few for a stack frame each.
    for (int i = 0; i < 20000; ++i) leaf = host.spawn(20, leaf);
    // Reads the two ends of the chain, root first. If both have changed as expected, the walk got
    // from one end to the other.
    auto statuses = [&] { return std::pair(host.process(root)->status, host.process(leaf)->status); };
    on_small_stack([&] {
        // StdHost does not set the signal flags as ProcessTree does, so the test first sets the
        // bits its signals need. The three calls also take the three kinds of target over the
        // chain: every process, one tree, the trees of a type.
        EXPECT_EQ(call_int("signal_set_behaviour", -1, kill, 1), 1);
        EXPECT_EQ(call_int("signal_set_behaviour", root, wakeup_tree, 1), 1);
        EXPECT_EQ(call_int("signal_set_behaviour", 20, sleep_tree, 1), 1);
        EXPECT_EQ(call_int("signal", root, kill_tree), 1);
        EXPECT_EQ(statuses(), std::pair(1, 1));
        EXPECT_EQ(call_int("signal", -1, wakeup_tree), 1);
        EXPECT_EQ(statuses(), std::pair(2, 2));
        EXPECT_EQ(call_int("signal", 20, sleep_tree), 1);
        // The root is of type 10 and no descendant of a type 20 process, so it stays awake at 2
        // while the leaf sleeps at 3.
        EXPECT_EQ(statuses(), std::pair(2, 3));
    });
    EXPECT_EQ(host.process(host.main_process())->status, 2);
}

using StdLetMeAlone = ProcessTree;

// Zero flags would make signal ignore these processes, yet let_me_alone kills them. It also
// differs on the dead: A1x goes from 0 to 1, where a kill signal to -1 would leave it at 0. The
// caller A1 keeps its 4.
TEST_F(StdLetMeAlone, KillsEveryOtherProcessWhateverItsFlags) {
    set_statuses("2340134");
    set_flags("0000000");
    be(A1);
    EXPECT_EQ(call_int("let_me_alone"), 1);
    EXPECT_EQ(statuses(), "1141111");
    EXPECT_EQ(flags(), "0000000");
}

using StdIgnoreError = StdHost;

TEST_F(StdIgnoreError, FillsTheListUpTo127ThenReports168) {
    // Codes 1000 to 1125 are 126 entries, which leaves one free place. The duplicate is tried
    // while there is still room, because a full list answers it differently.
    for (int32_t code = 1000; code < 1126; ++code) ASSERT_EQ(call_int("ignore_error", code), 1);
    EXPECT_EQ(call_int("ignore_error", 1000), 0);  // already listed
    EXPECT_EQ(call_int("ignore_error", 1126), 1);  // the 127th
    EXPECT_EQ(*rt->ignored_error_count, 127);
    // Codes are kept in the order they were added, so code 1000 + i sits at index i.
    for (int i = 0; i < 127; ++i) ASSERT_EQ(rt->ignored_errors[i], 1000 + i);
    EXPECT_EQ(rt->ignored_errors[127], 0);

    // Being full is decided before duplicates: 1000 answered 0 above and now raises the error too.
    for (int32_t code : {5, 1000}) {  // full: a new code and a listed one alike
        krv::CallResult r = call("ignore_error", code);
        EXPECT_EQ(r.i, INT32_MIN);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, 168);
        EXPECT_EQ(r.errors[0].function, "IGNORE_ERROR");
        EXPECT_EQ(r.errors[0].is_text, 0);
        EXPECT_EQ(r.errors[0].first, 1);
        // The second value carries the refused code, so the report tells which call did not fit.
        EXPECT_EQ(r.errors[0].second, code);
    }
    EXPECT_EQ(*rt->ignored_error_count, 127);
    EXPECT_EQ(rt->ignored_errors[127], 0);
}

// The list takes the module's own error 168 and negative codes like others. The repeated 168
// answers 0 and adds no entry, so the count is 2 after three calls.
TEST_F(StdIgnoreError, ListedCodesAreWhatTheHostSees) {
    EXPECT_EQ(call_int("ignore_error", 168), 1);
    EXPECT_EQ(call_int("ignore_error", -5), 1);
    EXPECT_EQ(call_int("ignore_error", 168), 0);
    ASSERT_EQ(*rt->ignored_error_count, 2);
    EXPECT_EQ(rt->ignored_errors[0], 168);
    EXPECT_EQ(rt->ignored_errors[1], -5);
}

}  // namespace
