// layout.cpp: where the program's data lies. Globals and global structures
// of every module follow each other in registration order from globals_base;
// a process block holds the per-process structure and the per-process ints.
#include "host_impl.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace krv {

namespace {

using Kind = Registration::Kind;

// The process block as runtime.h fixes it, for checking a registered layout
// and for hosts running without the standard module.
struct Field { const char* name; size_t offset; };
// The field's name text and its offset come from the same token, so a table entry cannot pair a
// name with another field's offset.
#define KRV_FIELD(f) {#f, offsetof(ProcessData, f)}
// Keep the entries in ascending offset order: make_process_block_defaults copies them into locals
// as they stand, and size_in searches that list as sorted.
const Field kProcessFields[] = {
    KRV_FIELD(process_id), KRV_FIELD(id_scan), KRV_FIELD(process_type), KRV_FIELD(type_scan),
    KRV_FIELD(status), KRV_FIELD(parameters), KRV_FIELD(param_offset), KRV_FIELD(program_index),
    KRV_FIELD(stack_pointer), KRV_FIELD(is_executed), KRV_FIELD(is_painted), KRV_FIELD(m8_object),
    KRV_FIELD(old_ctype), KRV_FIELD(frame_percent), KRV_FIELD(box_x0), KRV_FIELD(box_y0),
    KRV_FIELD(box_x1), KRV_FIELD(box_y1), KRV_FIELD(f_count), KRV_FIELD(caller_id),
    KRV_FIELD(param_size), KRV_FIELD(instance_pointer), KRV_FIELD(father), KRV_FIELD(son),
    KRV_FIELD(bigbro), KRV_FIELD(smallbro), KRV_FIELD(priority), KRV_FIELD(ctype),
    KRV_FIELD(cnumber)};
#undef KRV_FIELD

// Element counts and sizes are clamped so a wild value cannot overflow the layout.
size_t clamp_count(int32_t n) { return n < 0 ? 0 : std::min<size_t>(size_t(n), size_t(1) << 24); }
// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t round4(size_t n) { return (n + 3) & ~size_t(3); }

// Bytes from `off` to the end of the variable of `vars` (sorted by offset) that holds it.
int32_t size_in(const std::vector<VarInfo>& vars, size_t off) {
    // Finds the first variable starting beyond off, so the one before it is the only candidate.
    // With variables at 0 (4 bytes) and 4 (12 bytes), offset 10 falls in the second and leaves 16
    // - 10 = 6 bytes.
    auto it = std::upper_bound(vars.begin(), vars.end(), off,
                               [](size_t o, const VarInfo& v) { return o < v.offset; });
    if (it == vars.begin()) return -1;
    --it;
    // An offset can lie past the end of the variable before it, as in the further copies of a
    // structure, which have no entries of their own.
    if (off >= it->offset + it->size) return -1;
    return int32_t(std::min<size_t>(it->offset + it->size - off, INT32_MAX));
}

}  // namespace

// Walks the registrations once with two cursors, off for globals and loff for the process block.
// Only offsets are known during the walk; memory is taken afterwards, when the total is known.
// Registration order therefore decides every address.
void HostState::layout() {
    struct Init { size_t offset; int32_t value; };
    // Initial values wait here because globals_base does not exist until the walk is over.
    std::vector<Init> inits;
    std::vector<size_t> string_arrays;
    enum class In { None, Global, Local } in = In::None;
    std::string struct_name;
    size_t struct_start = 0, struct_count = 1;
    size_t off = 0, loff = 0;
    std::vector<int32_t> local_init;

    // emplace keeps the first entry of a name, so a repeated name still gets its own storage but
    // lookups by name find the earlier one.
    auto add_global = [&](const std::string& name, size_t size) {
        globals.push_back({name, off, size});
        global_index.emplace(name, globals.size() - 1);
        off += size;
    };
    // local_init is the image of a process block in 4-byte words. The resize also fills with zeros
    // the gap that repeated structure copies leave before this variable.
    auto add_local = [&](const std::string& name, size_t size, int32_t init) {
        locals.push_back({name, loff, size});
        local_init.resize((loff + size) / 4, 0);
        local_init[loff / 4] = init;
        loff += size;
    };
    for (const Registration& r : regs) {
        switch (r.kind) {
        case Kind::GlobalInt:
            inits.push_back({off, r.value});
            add_global(r.name, 4);
            break;
        // A count of 10 takes 40 bytes; a negative count takes none.
        case Kind::GlobalIntArray: add_global(r.name, clamp_count(r.value) * 4); break;
        case Kind::GlobalStringArray:
            // The slot holds one 4-byte raw pointer, and its offset is kept so that
            // apply_program_args can store the argument list there.
            string_arrays.push_back(off);
            add_global(r.name, 4);
            break;
        case Kind::BeginGlobalStruct:
        case Kind::BeginLocalStruct:
            in = r.kind == Kind::BeginGlobalStruct ? In::Global : In::Local;
            struct_name = r.name;
            struct_start = in == In::Global ? off : loff;
            // A count of zero or less still means one copy, otherwise EndStruct would move the
            // cursor back over the members.
            struct_count = std::max<size_t>(1, clamp_count(r.value));
            // The first member is not registered yet, so its future index is stored counted down
            // from SIZE_MAX. With 5 globals so far the entry is SIZE_MAX - 5, which the loop after
            // the walk turns back into 5.
            if (in == In::Global) global_index.emplace(r.name, SIZE_MAX - globals.size());
            break;
        case Kind::MemberInt:
        case Kind::MemberCharArray:
        case Kind::MemberStringArray: {
            // Character arrays are padded to whole words, so 10 characters take 12 bytes and the
            // next variable stays aligned.
            size_t size = r.kind == Kind::MemberCharArray ? round4(clamp_count(r.value)) : 4;
            int32_t init = r.kind == Kind::MemberInt ? r.value : 0;
            // Local members keep their bare name, while global ones are entered as
            // "structure.member".
            if (in == In::Local) {
                add_local(r.name, size, init);
            } else {
                // A member outside any structure is laid out as a global of its own.
                std::string name = in == In::Global ? struct_name + "." + r.name : r.name;
                if (init) inits.push_back({off, init});
                add_global(name, size);
            }
            break;
        }
        case Kind::EndStruct:
            // Further copies of a structure follow the first; members name the first.
            if (in == In::Global) off = struct_start + (off - struct_start) * struct_count;
            // A structure starting at 16 with 12 bytes of members and a count of 3 moves the
            // cursor from 28 to 16 + 12 * 3 = 52.
            if (in == In::Local) loff = struct_start + (loff - struct_start) * struct_count;
            in = In::None;
            break;
        case Kind::LocalInt: add_local(r.name, 4, r.value); break;
        default: break;
        }
    }

    // Structure names resolve to their first member's offset.
    for (auto& [name, index] : global_index) {
        // Ordinary entries are already real indexes; only the counted-down placeholders lie beyond
        // the list.
        if (index < globals.size()) continue;
        size_t after = SIZE_MAX - index;  // index of the first member
        // The prefix test catches a structure with no members, whose placeholder would otherwise
        // lead to whatever global was registered next.
        bool ok = after < globals.size() && globals[after].name.rfind(name + ".", 0) == 0;
        index = ok ? after : SIZE_MAX;  // a structure without members has no address
    }

    globals_size = std::max<size_t>(off, 4);
    globals_base = static_cast<uint8_t*>(arena.alloc(globals_size));
    for (const Init& i : inits) std::memcpy(globals_base + i.offset, &i.value, 4);

    // The process block: the registered layout, which must agree with ProcessData.
    if (locals.empty()) {
        make_process_block_defaults();
    } else {
        for (const Field& f : kProcessFields) {
            auto it = std::find_if(locals.begin(), locals.end(),
                                   [&](const VarInfo& v) { return v.name == f.name; });
            if (it == locals.end() || it->offset != f.offset)
                std::fprintf(stderr, "krvhost: per-process variable \"%s\" is not where ProcessData has it\n",
                             f.name);
        }
        // make_process writes through ProcessData, so the block must never be smaller than it,
        // however few variables were registered.
        process_size = std::max(round4(loff), sizeof(ProcessData));
        local_init.resize(process_size / 4, 0);
        process_init = std::move(local_init);
    }
    argv_offsets = std::move(string_arrays);
}

// Stands in for a registered layout when no module declared per-process variables, giving lookups
// and new processes the same tables to work from.
void HostState::make_process_block_defaults() {
    locals.clear();
    for (const Field& f : kProcessFields) locals.push_back({f.name, f.offset, 4});
    process_size = sizeof(ProcessData);
    process_init.assign(process_size / 4, 0);
    process_init[offsetof(ProcessData, status) / 4] = KRV_STATUS_ALIVE;
    process_init[offsetof(ProcessData, m8_object) / 4] = -1;
}

// Rebuilds the argument list from program_args, releasing the previous list and texts first. It
// can run again whenever the arguments change.
void HostState::apply_program_args() {
    if (!globals_base) return;  // start() lays the list out
    if (argv_list) arena.free(argv_list);
    for (char* t : argv_texts) arena.free(t);
    argv_texts.clear();
    // Entries are 4-byte raw pointers, and the extra one keeps the request nonempty without
    // arguments: 3 arguments ask for 16 bytes.
    argv_list = static_cast<int32_t*>(arena.alloc((program_args.size() + 1) * 4));
    for (size_t i = 0; i < program_args.size(); ++i) {
        const std::string& a = program_args[i];
        char* t = static_cast<char*>(arena.alloc(a.size() + 1));
        std::memcpy(t, a.c_str(), a.size() + 1);
        argv_texts.push_back(t);
        argv_list[i] = krv_raw_from_ptr(t);
    }
    int32_t list = krv_raw_from_ptr(argv_list);
    // Every global string array receives the same list pointer, whatever its name.
    for (size_t o : argv_offsets) std::memcpy(globals_base + o, &list, 4);
    int32_t argc = int32_t(program_args.size());
    int32_t o = variable_offset("argc");
    if (o >= 0) std::memcpy(globals_base + o, &argc, 4);
}

// A structure without members has the index SIZE_MAX, which fails the range test and gives -1 like
// an unknown name.
int32_t HostState::variable_offset(std::string_view name) const {
    auto it = global_index.find(name);
    if (it == global_index.end() || it->second >= globals.size()) return -1;
    return int32_t(globals[it->second].offset);
}

// Returns the bytes left from the address to the end of its variable, or -1. Globals are tried
// first, then blocks recorded by arena_alloc and new_string, then process blocks, whose offsets
// are looked up in locals.
int32_t HostState::variable_size(const void* address) const {
    auto a = reinterpret_cast<uintptr_t>(address);
    auto g = reinterpret_cast<uintptr_t>(globals_base);
    if (globals_base && a >= g && a < g + globals_size) return size_in(globals, a - g);
    auto v = variables.upper_bound(a);
    if (v != variables.begin()) {
        --v;
        if (a < v->first + v->second) return int32_t(std::min<size_t>(v->first + v->second - a, INT32_MAX));
    }
    auto p = process_blocks.upper_bound(a);
    if (p != process_blocks.begin()) {
        --p;
        if (a < p->first + process_size) return size_in(locals, a - p->first);
    }
    return -1;
}

void* Host::global(std::string_view name) {
    HostState& h = *impl_;
    int32_t o = h.started ? h.variable_offset(name) : -1;
    return o < 0 ? nullptr : h.globals_base + o;
}

// The size is recorded so that variable_size can answer for addresses inside the block.
void* Host::arena_alloc(size_t bytes) {
    void* p = impl_->arena.alloc(bytes);
    if (p) impl_->variables[reinterpret_cast<uintptr_t>(p)] = bytes;
    return p;
}

StringVar Host::new_string(int32_t capacity, std::string_view initial) {
    HostState& h = *impl_;
    if (capacity < 0) capacity = 0;
    StringVar s;
    // Capacity counts characters without the terminator, hence the extra byte here and in the size
    // recorded in variables.
    s.text = static_cast<char*>(h.arena.alloc(size_t(capacity) + 1));
    if (!s.text) return s;
    s.capacity = capacity;
    size_t n = std::min(initial.size(), size_t(capacity));  // cut to fit
    if (n) std::memcpy(s.text, initial.data(), n);
    h.strings[reinterpret_cast<uintptr_t>(s.text)] = {capacity, true, false};
    h.variables[reinterpret_cast<uintptr_t>(s.text)] = size_t(capacity) + 1;
    return s;
}

// Before the globals exist the second call returns at once, and the arguments are just kept.
void Host::set_program_args(const std::vector<std::string>& args) {
    impl_->program_args = args;
    impl_->apply_program_args();
}

}  // namespace krv
