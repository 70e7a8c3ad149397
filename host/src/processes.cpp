// processes.cpp: the process list, the type chains and the tree. A process
// id is the address of its data block in the arena; the host keeps a set of
// live ids so is_process never dereferences an arbitrary value.
#include "host_impl.hpp"

#include <cstring>

namespace krv {

namespace {

// Checks the live set before turning the id into a pointer, so 0 or the id of a dropped process
// gives null.
ProcessData* data_of(int32_t id) {
    return g_impl->ids.count(id) ? krv_process_data(id) : nullptr;
}

// A type whose last process was dropped keeps its entry with a null first, so both cases are
// tested. Using find avoids creating entries for types merely asked about.
InstanceRecord* first_instance_of_type(int32_t type) {
    auto it = g_impl->types.find(type);
    return it == g_impl->types.end() || !it->second.first ? nullptr : &it->second.first->rec;
}
InstanceRecord* first_instance() { return g_impl->first ? &g_impl->first->rec : nullptr; }
int32_t first_process_id() { return g_impl->first ? krv_raw_from_ptr(g_impl->first->rec.data) : 0; }
int32_t current_process() { return g_impl->current; }
int32_t is_process(int32_t value) { return g_impl->ids.count(value) ? 1 : 0; }

}  // namespace

void HostState::init_processes() {
    ps.first_instance_of_type = first_instance_of_type;
    ps.first_instance = first_instance;
    ps.first_process_id = first_process_id;
    ps.current_process = current_process;
    ps.is_process = is_process;
    rs.process = &ps;
}

// Returns the new id, or 0 when memory runs out or a nonzero father is not alive. A father of 0
// makes a process outside any family.
int32_t HostState::make_process(int32_t type, int32_t father) {
    ProcessData* fd = father ? data_of(father) : nullptr;
    if (father && !fd) return 0;
    auto* block = static_cast<uint8_t*>(arena.alloc(process_size));
    auto* inst = static_cast<HostInstance*>(arena.alloc(sizeof(HostInstance)));
    if (!block || !inst) {
        arena.free(block);
        arena.free(inst);
        return 0;
    }
    // The template supplies every registered initial value; the fields set below then override it.
    std::memcpy(block, process_init.data(), process_size);
    auto* p = reinterpret_cast<ProcessData*>(block);
    int32_t id = krv_raw_from_ptr(block);
    p->process_id = id;
    p->process_type = type;
    p->status = KRV_STATUS_ALIVE;
    p->m8_object = -1;
    p->instance_pointer = krv_raw_from_ptr(inst);

    // A new process receives every signal until a script says otherwise.
    inst->rec.data = block;
    inst->rec.type = type;
    inst->rec.signal_flags = KRV_SIGNAL_KILL | KRV_SIGNAL_WAKEUP | KRV_SIGNAL_SLEEP | KRV_SIGNAL_FREEZE;
    inst->prev = last;
    if (last) last->rec.next = &inst->rec;
    else first = inst;
    last = inst;
    // The first process of a type creates its empty chain here.
    auto& chain = types[type];
    inst->prev_of_type = chain.second;
    if (chain.second) chain.second->rec.next_of_type = &inst->rec;
    else chain.first = inst;
    chain.second = inst;

    // The newest child becomes the father's son; the former son its big brother.
    if (fd) {
        // If a father has child A and then gets B, son becomes B, B's bigbro is A and A's smallbro
        // is B.
        p->father = father;
        p->bigbro = fd->son;
        if (ProcessData* older = data_of(fd->son)) older->smallbro = id;
        fd->son = id;
    }
    // The id goes live last, once the block is filled in and linked everywhere.
    ids.insert(id);
    process_blocks[uintptr_t(block)] = process_size;
    return id;
}

// Unlinks the process from the tree, the whole list and its type chain before freeing its memory.
// An id that is not alive is ignored.
void HostState::drop_process(int32_t id) {
    ProcessData* p = data_of(id);
    if (!p) return;
    auto* inst = static_cast<HostInstance*>(krv_ptr_from_raw(p->instance_pointer));

    // Out of the tree: siblings close ranks, children lose their father.
    if (ProcessData* f = data_of(p->father))
        if (f->son == id) f->son = p->bigbro;
    if (ProcessData* big = data_of(p->bigbro)) big->smallbro = p->smallbro;
    if (ProcessData* small = data_of(p->smallbro)) small->bigbro = p->bigbro;
    // Starts at the newest child and follows bigbro to the oldest. The children live on and keep
    // their sibling links.
    for (int32_t child = p->son; ProcessData* c = data_of(child); child = c->bigbro)
        if (c->father == id) c->father = 0;

    // Out of the whole list and the type chain.
    HostInstance* next = static_cast<HostInstance*>(static_cast<void*>(inst->rec.next));
    if (inst->prev) inst->prev->rec.next = inst->rec.next;
    else first = next;
    if (next) next->prev = inst->prev;
    else last = inst->prev;
    auto& chain = types[inst->rec.type];
    // The links point at the record, and the cast back relies on rec lying at the start of
    // HostInstance.
    HostInstance* next_t = static_cast<HostInstance*>(static_cast<void*>(inst->rec.next_of_type));
    if (inst->prev_of_type) inst->prev_of_type->rec.next_of_type = inst->rec.next_of_type;
    else chain.first = next_t;
    if (next_t) next_t->prev_of_type = inst->prev_of_type;
    else chain.second = inst->prev_of_type;

    // The id must leave the set before the block is freed, since a later process may get the same
    // address and so the same id.
    ids.erase(id);
    process_blocks.erase(uintptr_t(p));
    // The list is already relinked, so this picks the oldest remaining process, or 0 if none is
    // left.
    if (current == id) current = first_process_id();
    if (main_process == id) main_process = 0;
    arena.free(p);
    arena.free(inst);
}

int32_t Host::main_process() const { return impl_->main_process; }

// A father of 0 means the current process; if there is no current one either, the new process has
// no father.
int32_t Host::spawn(int32_t type, int32_t father) {
    HostState& h = *impl_;
    if (!h.started) return 0;
    return h.make_process(type, father ? father : h.current);
}

void Host::remove_process(int32_t id) { impl_->drop_process(id); }

// An id that is not alive leaves the current process unchanged.
void Host::set_current(int32_t id) {
    if (impl_->ids.count(id)) impl_->current = id;
}

int32_t Host::current() const { return impl_->current; }

ProcessData* Host::process(int32_t id) const { return impl_->ids.count(id) ? krv_process_data(id) : nullptr; }

InstanceRecord* Host::instance(int32_t id) const {
    ProcessData* p = process(id);
    return p ? static_cast<InstanceRecord*>(krv_ptr_from_raw(p->instance_pointer)) : nullptr;
}

}  // namespace krv
