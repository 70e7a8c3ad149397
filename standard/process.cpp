// process.cpp: finding and steering processes through the host's process list
// and tree, and the ignored-error list. A process id is the address of its
// ProcessData; no id is read through before is_process has accepted it.
//
//   exists(value)                         1 or 0
//   get_id(t)                             the next process of the scan, 0 at its end
//   get_type(id)                          the type, 0 for no process
//   let_me_alone()                        1
//   signal(target, code)                  1 done, 0 refused
//   signal_get_behaviour(id, code)        1, 0, or -1 for no answer
//   signal_set_behaviour(target, code, b) 1 done, 0 refused
//   ignore_error(code)                    1 added, 0 listed, -2147483648 and error 168 when full
#include "stdmain.hpp"

namespace stdmain {
namespace {

RuntimeServices& rt() { return *mod.rt; }
ProcessServices& ps() { return *mod.rt->process; }
bool is_process(int32_t value) { return ps().is_process(value) != 0; }

ProcessData* data_of(const InstanceRecord* r) { return static_cast<ProcessData*>(r->data); }
int32_t id_of(const InstanceRecord* r) { return krv_raw_from_ptr(r->data); }
InstanceRecord* record_of(const ProcessData* d) {
    return static_cast<InstanceRecord*>(krv_ptr_from_raw(d->instance_pointer));
}
bool scannable(int32_t status) {  // get_id hands out alive and frozen processes
    return status == KRV_STATUS_ALIVE || status == KRV_STATUS_FROZEN;
}
int32_t negated(int32_t t) { return static_cast<int32_t>(0u - static_cast<uint32_t>(t)); }

// A signal code: its flag bit, the status it sets, whether it reaches the tree.
struct Signal { uint32_t bit = 0; int32_t status = 0; bool tree = false; };
bool decode(int32_t code, Signal& s) {
    bool tree = code >= 100;
    int32_t n = tree ? code - 100 : code;
    if (n < 0 || n > 3) return false;
    s = {1u << n, n + 1, tree};
    return true;
}

// Visits the descendants of a process depth first: the son, its own
// descendants, then on along the son's "bigbro" chain. Iterative, so that a
// tree of any depth fits the stack: at the end of a chain it climbs back
// through "father", which the host keeps for every process it links in, and
// counts the levels so that it never climbs out of the subtree.
template <class Visit>
void each_descendant(const ProcessData* p, Visit& visit) {
    int32_t x = p->son;
    if (!is_process(x)) return;
    for (size_t depth = 1;;) {  // depth of x below p
        ProcessData* d = krv_process_data(x);
        if (InstanceRecord* r = record_of(d)) visit(r, d);
        if (is_process(d->son)) {
            x = d->son;
            ++depth;
            continue;
        }
        for (x = d->bigbro; !is_process(x); x = d->bigbro) {
            if (depth == 1 || !is_process(d->father)) return;
            d = krv_process_data(d->father);
            --depth;
        }
    }
}

// When every process of a list or type walk also has its descendants walked,
// a process whose father is one of the walk's targets needs no walk of its
// own: the father's walk visits the same processes, and a visit sets the same
// status or bit however often it comes. Skipping it keeps a long chain of
// targets linear instead of quadratic. A dead father that an earlier walk has
// brought back counts as a target: that walk came from one of its ancestors
// and covered the subtree too.
template <class IsTarget>
bool father_walks_it(const ProcessData* d, const IsTarget& is_target) {
    return is_process(d->father) && is_target(d->father, krv_process_data(d->father));
}

// The walks that "signal" and "signal_set_behaviour" share for a target that
// is a process or a type: a dead target is refused, a type without records too.
template <class Visit>
int32_t for_target(int32_t target, bool tree, Visit& visit) {
    if (is_process(target)) {
        ProcessData* d = krv_process_data(target);
        if (d->status == KRV_STATUS_DEAD) return 0;
        if (InstanceRecord* r = record_of(d)) visit(r, d);
        if (tree) each_descendant(d, visit);
        return 1;
    }
    InstanceRecord* r = ps().first_instance_of_type(target);
    if (!r) return 0;
    auto of_type = [target](int32_t, const ProcessData* d) {
        return d->status != KRV_STATUS_DEAD && d->process_type == target;
    };
    for (; r; r = r->next_of_type) {
        ProcessData* d = data_of(r);
        if (!of_type(id_of(r), d)) continue;
        visit(r, d);
        if (tree && !father_walks_it(d, of_type)) each_descendant(d, visit);
    }
    return 1;
}

int32_t send_signal(int32_t target, int32_t code) {
    Signal s;
    if (!decode(code, s)) return 0;
    auto take = [&s](InstanceRecord* r, ProcessData* d) {
        if (r->signal_flags & s.bit) d->status = s.status;
    };
    if (target != -1) return for_target(target, s.tree, take);
    int32_t caller = ps().current_process();
    auto other = [caller](int32_t id, const ProcessData* d) {
        return id != caller && d->status != KRV_STATUS_DEAD;
    };
    for (InstanceRecord* r = ps().first_instance(); r; r = r->next) {
        ProcessData* d = data_of(r);
        if (!other(id_of(r), d)) continue;
        take(r, d);
        // The descendants, also when the process itself ignored the signal.
        if (s.tree && !father_walks_it(d, other)) each_descendant(d, take);
    }
    return 1;
}

int32_t set_behaviour(int32_t target, int32_t code, int32_t behaviour) {
    Signal s;
    if ((behaviour != 0 && behaviour != 1) || !decode(code, s)) return 0;
    auto mark = [&s, behaviour](InstanceRecord* r, ProcessData*) {
        r->signal_flags = behaviour ? (r->signal_flags | s.bit) : (r->signal_flags & ~s.bit);
    };
    if (target != -1) return for_target(target, s.tree, mark);
    int32_t caller = ps().current_process();  // every status; no tree walk for -1
    for (InstanceRecord* r = ps().first_instance(); r; r = r->next)
        if (id_of(r) != caller) mark(r, data_of(r));
    return 1;
}

int32_t exists_value(int32_t value) {
    if (value <= 0) return 0;
    if (is_process(value)) return krv_process_data(value)->status >= KRV_STATUS_ALIVE;
    for (InstanceRecord* r = ps().first_instance_of_type(value); r; r = r->next_of_type) {
        const ProcessData* d = data_of(r);
        if (d->process_type == value && d->status >= KRV_STATUS_ALIVE) return 1;
    }
    return 0;
}

// The next record of a scan that continues after the process the caller
// examined last. A process that has left the list since has no next record:
// the scan is over, as it is at the end of the list.
InstanceRecord* after(int32_t id_scan, bool same_type) {
    if (!is_process(id_scan)) return nullptr;
    InstanceRecord* r = record_of(krv_process_data(id_scan));
    if (!r) return nullptr;
    return same_type ? r->next_of_type : r->next;
}

// Walks from r (along next_of_type or next) to the first process other than
// the caller that is alive or frozen; records it, or the last one examined.
int32_t scan_from(InstanceRecord* r, bool by_type, int32_t caller, ProcessData* me) {
    int32_t last = 0;
    for (; r; r = by_type ? r->next_of_type : r->next) {
        int32_t p = id_of(r);
        last = p;
        if (p != caller && scannable(data_of(r)->status)) {
            me->id_scan = p;
            return p;
        }
    }
    if (last != 0) me->id_scan = last;
    return 0;
}

int32_t next_id(int32_t t) {
    int32_t caller = ps().current_process();
    if (!is_process(caller)) return 0;
    ProcessData* me = krv_process_data(caller);
    if (t == 0) {
        InstanceRecord* first = ps().first_instance();
        me->id_scan = first ? id_of(first) : 0;
        return ps().first_process_id();
    }
    if (t == -1) {
        if (me->id_scan != 0) {
            InstanceRecord* r = after(me->id_scan, false);
            return r ? scan_from(r, false, caller, me) : 0;
        }
        InstanceRecord* r = ps().first_instance();
        if (!r) me->id_scan = 0;
        return scan_from(r, false, caller, me);
    }
    if (me->id_scan != 0 && me->type_scan == negated(t)) {
        InstanceRecord* r = after(me->id_scan, true);
        if (!r || r->type != t) return 0;
        return scan_from(r, true, caller, me);
    }
    me->type_scan = negated(t);
    return scan_from(ps().first_instance_of_type(t), true, caller, me);
}

int32_t add_ignored(int32_t code) {
    if (mod.ignored_count >= kIgnoredMax) {
        rt().runtime_error(168, "IGNORE_ERROR", 0, 1, code);
        return kRefused;
    }
    for (int i = 0; i < mod.ignored_count; ++i)
        if (mod.ignored[i] == code) return 0;
    mod.ignored[mod.ignored_count++] = code;
    return 1;
}

}  // namespace

int32_t exists() { return rt().return_int(exists_value(rt().pop_int())); }

int32_t get_id() { return rt().return_int(next_id(rt().pop_int())); }

int32_t get_type() {
    int32_t id = rt().pop_int();
    return rt().return_int(is_process(id) ? krv_process_data(id)->process_type : 0);
}

int32_t let_me_alone() {
    int32_t caller = ps().current_process();
    for (InstanceRecord* r = ps().first_instance(); r; r = r->next)
        if (id_of(r) != caller) data_of(r)->status = KRV_STATUS_KILLED;  // flags not consulted
    return rt().return_int(1);
}

int32_t signal() {
    int32_t code = rt().pop_int();  // popped last first
    int32_t target = rt().pop_int();
    return rt().return_int(send_signal(target, code));
}

int32_t signal_get_behaviour() {
    int32_t code = rt().pop_int();
    int32_t id = rt().pop_int();
    int32_t answer = -1;  // s_behaviour_unknown: no process, or not a plain signal code
    if (is_process(id) && code >= 0 && code <= 3) {
        const InstanceRecord* r = record_of(krv_process_data(id));
        if (r) answer = (r->signal_flags & (1u << code)) ? 1 : 0;
    }
    return rt().return_int(answer);
}

int32_t signal_set_behaviour() {
    int32_t behaviour = rt().pop_int();
    int32_t code = rt().pop_int();
    int32_t target = rt().pop_int();
    return rt().return_int(set_behaviour(target, code, behaviour));
}

int32_t ignore_error() { return rt().return_int(add_ignored(rt().pop_int())); }

}  // namespace stdmain
