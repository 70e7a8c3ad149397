// process_test.cpp: the process list, type chains and tree that spawn and
// remove_process keep, as modules walk them through ProcessServices.
#include "fixture.hpp"

#include <krv/krv.h>

namespace krv::test {
namespace {

// Spawns and removes processes on a started host and compares the views modules have of them: the
// list of all records, the chains by type, and the father, son and brother links. The helpers turn
// each walk into a vector of ids, so order is checked along with membership. An id is the raw
// address of a record's data, which lets the walks be compared with what spawn returned. The main
// process already exists when a test begins.
std::vector<int32_t> whole_list(ProcessServices* ps) {
    std::vector<int32_t> ids;
    for (InstanceRecord* r = ps->first_instance(); r; r = r->next) ids.push_back(krv_raw_from_ptr(r->data));
    return ids;
}

std::vector<int32_t> of_type(ProcessServices* ps, int32_t type) {
    std::vector<int32_t> ids;
    // A type without instances starts with a null record and gives an empty vector.
    for (InstanceRecord* r = ps->first_instance_of_type(type); r; r = r->next_of_type)
        ids.push_back(krv_raw_from_ptr(r->data));
    return ids;
}

// The children as modules see them: son, then the bigbro chain.
std::vector<int32_t> children(Host& host, int32_t id) {
    std::vector<int32_t> out;
    // The given id must be live, since its data is read unchecked. The walk ends at the first link
    // that names no process, such as the 0 after the eldest child.
    for (int32_t c = host.process(id)->son; host.process(c); c = host.process(c)->bigbro) out.push_back(c);
    return out;
}

TEST_F(HostTest, SpawnBuildsListChainsAndTree) {
    ProcessServices* ps = host->services()->process;
    int32_t main = host->main_process();
    EXPECT_EQ(host->current(), main);
    EXPECT_EQ(ps->current_process(), main);
    EXPECT_EQ(host->call("current").i, main);

    // Spawned without a father, a, b and c become children of main, the current process. Only a1
    // names its father.
    int32_t a = host->spawn(10);
    int32_t b = host->spawn(20);
    int32_t c = host->spawn(10);
    int32_t a1 = host->spawn(30, a);
    // The list keeps spawn order whatever the tree looks like, so a1 comes last although it is a
    // child of a.
    EXPECT_EQ(whole_list(ps), (std::vector<int32_t>{main, a, b, c, a1}));
    EXPECT_EQ(of_type(ps, 10), (std::vector<int32_t>{a, c}));
    EXPECT_EQ(of_type(ps, 1), (std::vector<int32_t>{main}));
    EXPECT_EQ(ps->first_instance_of_type(99), nullptr);
    EXPECT_EQ(ps->first_process_id(), main);

    // The youngest child is the son; brothers link both ways.
    EXPECT_EQ(children(*host, main), (std::vector<int32_t>{c, b, a}));
    // smallbro leads to the next younger brother and bigbro to the next older: a to b to c, then 0
    // for the youngest.
    EXPECT_EQ(host->process(a)->smallbro, b);
    EXPECT_EQ(host->process(b)->smallbro, c);
    EXPECT_EQ(host->process(c)->smallbro, 0);
    EXPECT_EQ(host->process(a1)->father, a);
    EXPECT_EQ(children(*host, a), (std::vector<int32_t>{a1}));

    ProcessData* p = host->process(c);
    InstanceRecord* rec = host->instance(c);
    EXPECT_EQ(p->process_id, c);
    EXPECT_EQ(p->process_type, 10);
    EXPECT_EQ(p->status, KRV_STATUS_ALIVE);
    EXPECT_EQ(p->m8_object, -1);
    // The data and its instance record must point at each other, since modules may start from
    // either.
    EXPECT_EQ(krv_ptr_from_raw(p->instance_pointer), rec);
    EXPECT_EQ(rec->data, p);
    EXPECT_EQ(rec->type, 10);
    EXPECT_EQ(rec->signal_flags, 15u);

    EXPECT_EQ(host->spawn(1, 12345), 0);  // not a process: no father to hang it on
}

TEST_F(HostTest, RemoveUnlinksEverywhere) {
    ProcessServices* ps = host->services()->process;
    int32_t main = host->main_process();
    int32_t a = host->spawn(10), b = host->spawn(10), c = host->spawn(10);
    // With a child of its own, b tests removal from the middle of the brothers and the orphaning
    // of b1 at once.
    int32_t b1 = host->spawn(11, b);
    host->remove_process(b);
    EXPECT_EQ(ps->is_process(b), 0);
    EXPECT_EQ(host->process(b), nullptr);
    // Removing a father does not remove its children: b1 stays in the list, and its father becomes
    // 0.
    EXPECT_EQ(whole_list(ps), (std::vector<int32_t>{main, a, c, b1}));
    EXPECT_EQ(of_type(ps, 10), (std::vector<int32_t>{a, c}));
    EXPECT_EQ(children(*host, main), (std::vector<int32_t>{c, a}));
    EXPECT_EQ(host->process(a)->smallbro, c);
    EXPECT_EQ(host->process(b1)->father, 0);

    host->remove_process(c);  // the son: the next brother takes its place
    EXPECT_EQ(children(*host, main), (std::vector<int32_t>{a}));
    EXPECT_EQ(of_type(ps, 10), (std::vector<int32_t>{a}));
    host->remove_process(a);
    EXPECT_TRUE(of_type(ps, 10).empty());
    host->remove_process(a);  // twice: nothing happens

    // Makes b1 current before main goes, so that the current process is still a live one
    // afterwards.
    host->set_current(b1);
    EXPECT_EQ(ps->current_process(), b1);
    host->remove_process(main);
    EXPECT_EQ(ps->first_process_id(), b1);
    host->remove_process(b1);
    EXPECT_EQ(ps->first_instance(), nullptr);
    EXPECT_EQ(ps->first_process_id(), 0);
}

TEST_F(HostTest, IsProcessAcceptsOnlyLiveIds) {
    ProcessServices* ps = host->services()->process;
    int32_t a = host->spawn(3);
    host->process(a)->status = KRV_STATUS_DEAD;
    EXPECT_NE(ps->is_process(a), 0);  // whatever its status
    // The value a + 4 lies inside a live process's data, but only the exact start counts as an id.
    // The last two are the largest and smallest 32-bit ints.
    for (int32_t v : {0, -1, 1, 255, a + 4, 0x7fffffff, int32_t(0x80000000)}) EXPECT_EQ(ps->is_process(v), 0) << v;
}

}  // namespace
}  // namespace krv::test
