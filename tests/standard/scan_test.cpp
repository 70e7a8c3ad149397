// get_id scans of every kind, exists and get_type, over the process tree of
// process_tree.hpp.
#include "process_tree.hpp"

#include <algorithm>
#include <set>

namespace {

// One scan: who asks, in what state the tree is, and which processes must come out.
struct ScanCase {
    const char* what;
    Node caller;
    const char* statuses;  // nodes M A A1 A1x A2 B B1
    int32_t t;             // -1 or a type
    // A set, because the rows fix which processes are handed out and not in what order.
    std::set<Node> handed_out;
};

// In the first row "2341022" leaves M, A1, B and B1 with status 2 or 4. M is the caller, so A1, B
// and B1 remain.
const ScanCase kScanCases[] = {
    {"every process: sleeping, killed and dead are passed over, frozen is not", M, "2341022",
     -1, {A1, B, B1}},
    {"every process but the caller", B, "2222222", -1, {M, A, A1, A1x, A2, B1}},
    {"a type: the caller is skipped, frozen returned, sleeping passed over", A2, "2242223", 20,
     {A1}},
    {"a type: killed passed over", M, "2212222", 20, {A2, B1}},
    {"a type of one process", M, "2222222", 30, {A1x}},
    {"a type without processes", M, "2222222", 99, {}},
    {"a type whose only process sleeps", M, "2223222", 30, {}},
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.what; }

class StdGetIdScan : public ProcessTree, public testing::WithParamInterface<ScanCase> {};

// Repeats the same question until the answer is 0, as a program's loop would, then checks what
// came out and where the scan stopped.
TEST_P(StdGetIdScan, HandsOutEachProcessOnceThenKeepsAnsweringZero) {
    const ScanCase& c = GetParam();
    SCOPED_TRACE(c.what);
    set_statuses(c.statuses);
    be(c.caller);
    std::set<Node> seen;
    // Eight calls at most: seven nodes and the closing 0. The bound keeps a scan that does not end
    // from hanging the test.
    for (int calls = 0; calls <= kNodes; ++calls) {
        int32_t p = call_int("get_id", c.t);
        if (p == 0) break;
        // Turns an id back into its node. An id outside the tree gives kNodes, 7, which the next
        // line rejects before it can enter the set.
        Node n = Node(std::find(std::begin(id), std::end(id), p) - std::begin(id));
        ASSERT_LT(n, kNodes) << "not a process of the tree: " << p;
        EXPECT_TRUE(seen.insert(n).second) << "handed out twice: node " << n;
    }
    EXPECT_EQ(seen, c.handed_out);
    // A finished scan must not start over by itself, or a loop that asks once too often would go
    // round again.
    for (int again = 0; again < 3; ++again) EXPECT_EQ(call_int("get_id", c.t), 0);
    EXPECT_EQ(statuses(), c.statuses);

    // The scan ends holding the last process it examined, or 0 when it met none.
    ProcessServices* ps = rt->process;
    const InstanceRecord* last = nullptr;
    // Follows the list the scan goes through, by next or next_of_type, to its last record whatever
    // its status. For the row where A1x sleeps, id_scan must hold A1x although nothing was handed
    // out.
    for (const InstanceRecord* r = c.t == -1 ? ps->first_instance() : ps->first_instance_of_type(c.t);
         r; r = c.t == -1 ? r->next : r->next_of_type)
        last = r;
    EXPECT_EQ(host.process(id[c.caller])->id_scan, last ? krv_raw_from_ptr(last->data) : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StdGetIdScan, testing::ValuesIn(kScanCases));

using StdGetId = ProcessTree;

// The caller B1 is itself of type 20, so that type yields only A1 and A2.
TEST_F(StdGetId, AnotherTypeStartsAfreshAndSoDoesTheFirstOneAgain) {
    be(B1);
    std::set<int32_t> tens, twenties;
    while (int32_t p = call_int("get_id", 20)) ASSERT_TRUE(twenties.insert(p).second);
    EXPECT_EQ(twenties, (std::set<int32_t>{id[A1], id[A2]}));
    while (int32_t p = call_int("get_id", 10)) ASSERT_TRUE(tens.insert(p).second);
    EXPECT_EQ(tens, (std::set<int32_t>{id[A], id[B]}));
    // type_scan holds the type negated. A question for another type no longer matches it, which is
    // how the return to 20 below starts again with a process already seen.
    EXPECT_EQ(host.process(id[B1])->type_scan, -10);
    EXPECT_EQ(twenties.count(call_int("get_id", 20)), 1u);
    EXPECT_EQ(host.process(id[B1])->type_scan, -20);
}

// The change of type must be noticed even when the new type has no processes. Otherwise the
// process left in id_scan could carry the old scan on.
TEST_F(StdGetId, AnEmptyTypeAfterAnUnfinishedScanHandsOutNothing) {
    ASSERT_NE(call_int("get_id", 20), 0);  // id_scan now holds a process of type 20
    for (int again = 0; again < 3; ++again) EXPECT_EQ(call_int("get_id", 99), 0);
    EXPECT_EQ(host.process(id[M])->type_scan, -99);
}

// After get_id(0) the scan stands on the first record, so the next get_id(-1) goes on with the
// second.
TEST_F(StdGetId, ZeroAnswersTheFirstIdAndMovesTheScanToTheFirstRecord) {
    ProcessServices* ps = rt->process;
    const InstanceRecord* first = ps->first_instance();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    int32_t caller = 0;  // the last record: neither of the first two
    // Starts at the third record and ends with the last. If the caller were the second record, the
    // final get_id(-1) would skip it and answer another id.
    for (const InstanceRecord* r = first->next->next; r; r = r->next) caller = krv_raw_from_ptr(r->data);
    ASSERT_NE(caller, 0);
    host.set_current(caller);
    EXPECT_EQ(call_int("get_id", 0), ps->first_process_id());
    EXPECT_EQ(host.process(caller)->id_scan, krv_raw_from_ptr(first->data));
    EXPECT_EQ(call_int("get_id", -1), krv_raw_from_ptr(first->next->data));
}

// The id held in id_scan no longer leads to a record, so there is no place to continue from: the
// answer is 0 and id_scan keeps the removed id. Both fields are cleared before the next kind of
// scan.
TEST_F(StdGetId, AScanWhoseLastProcessLeftTheListIsOver) {
    for (int32_t t : {-1, 20}) {
        SCOPED_TRACE(t);
        int32_t p = call_int("get_id", t);
        ASSERT_NE(p, 0);
        host.remove_process(p);
        EXPECT_EQ(call_int("get_id", t), 0);
        EXPECT_EQ(host.process(id[M])->id_scan, p);
        host.process(id[M])->id_scan = 0;  // the host's way to start over
        host.process(id[M])->type_scan = 0;
    }
}

// exists and get_type are asked about the same value, as they differ: for a process id, exists
// looks at the status and get_type does not.
struct ExistsCase {
    const char* what;
    const char* statuses;  // nodes M A A1 A1x A2 B B1
    Target value;
    int32_t exists, type;
};

// For a type, one process with status 2, 3 or 4 is enough. In "2212011" the type 20 nodes are 1, 0
// and 1, so the answer is 0, and the live A1x does not count because its type is 30.
const ExistsCase kExistsCases[] = {
    {"zero", "2222222", raw(0), 0, 0},
    {"all_process", "2222222", raw(-1), 0, 0},
    {"an alive process", "2222222", node(A), 1, 10},
    {"a sleeping process", "2322222", node(A), 1, 10},
    {"a frozen process", "2422222", node(A), 1, 10},
    {"a killed process", "2122222", node(A), 0, 10},
    {"a dead process: get_type ignores the status", "2022222", node(A), 0, 10},
    {"a process of another type", "2222222", node(A1x), 1, 30},
    {"a type with an alive process", "2222222", raw(20), 1, 0},
    {"a type whose one live process sleeps", "2211113", raw(20), 1, 0},
    {"a type whose processes are killed or dead", "2212011", raw(20), 0, 0},
    {"a type without processes", "2222222", raw(99), 0, 0},
};

void PrintTo(const ExistsCase& c, std::ostream* os) { *os << c.what; }

class StdExistsAndGetType : public ProcessTree, public testing::WithParamInterface<ExistsCase> {};

TEST_P(StdExistsAndGetType, Answer) {
    const ExistsCase& c = GetParam();
    SCOPED_TRACE(c.what);
    set_statuses(c.statuses);
    // A raw 20 stays a type here, and get_type answers 0 for it because no process has that id.
    int32_t v = resolve(c.value);
    EXPECT_EQ(call_int("exists", v), c.exists);
    EXPECT_EQ(call_int("get_type", v), c.type);
}

INSTANTIATE_TEST_SUITE_P(Cases, StdExistsAndGetType, testing::ValuesIn(kExistsCases));

}  // namespace
