// globals.cpp: the names a script reaches besides its own variables: the
// modules' constants, their globals and global structure members (kinds from
// the registrations, so an int array is indexed within its count and a
// character array is read and written within its size), and the fields of a
// process's data block.

#include "interpreter.hpp"

#include <cstddef>
#include <cstring>

namespace krvrun {

const Session::GlobalInfo* Session::global_info(const std::string& name) {
    if (!globals_built_) {
        using K = krv::Registration::Kind;
        std::string prefix;       // "struct." inside a global structure
        bool local = false;       // inside the per-process structure: not globals
        for (const krv::Registration& r : host_.registrations()) {
            GlobalInfo info;
            switch (r.kind) {
            case K::IntConstant: constants_.emplace(r.name, Value::of_int(r.value)); break;
            case K::FloatConstant: constants_.emplace(r.name, Value::of_float(r.fvalue)); break;
            case K::DoubleConstant: constants_.emplace(r.name, Value::of_double(r.dvalue)); break;
            case K::GlobalInt: globals_[r.name] = info; break;
            case K::GlobalIntArray:
                info.kind = GlobalInfo::Kind::IntArray;
                info.count = r.value;
                globals_[r.name] = info;
                break;
            case K::GlobalStringArray:
                info.kind = GlobalInfo::Kind::StringArray;
                globals_[r.name] = info;
                break;
            case K::BeginGlobalStruct: prefix = r.name + "."; break;
            case K::BeginLocalStruct: local = true; break;
            case K::EndStruct: prefix.clear(); local = false; break;
            case K::MemberInt:
            case K::MemberCharArray:
            case K::MemberStringArray:
                if (local || prefix.empty()) break;
                if (r.kind == K::MemberCharArray) {
                    info.kind = GlobalInfo::Kind::Chars;
                    info.count = r.value;
                } else if (r.kind == K::MemberStringArray) {
                    info.kind = GlobalInfo::Kind::StringArray;
                }
                globals_[prefix + r.name] = info;
                break;
            default: break;
            }
        }
        globals_built_ = true;
    }
    auto it = globals_.find(name);
    return it == globals_.end() ? nullptr : &it->second;
}

std::optional<Value> Session::constant(const std::string& name) {
    global_info(name);  // builds the tables of names on first use
    auto it = constants_.find(name);
    if (it == constants_.end()) return std::nullopt;
    return it->second;
}

// The address of the int, element or character array a global reference names.
void* Session::global_element(const Expr& target, GlobalInfo& info) {
    const GlobalInfo* known = global_info(target.text);
    void* base = host_.global(target.text);
    if (!known || !base) script_error("unknown global " + target.text);
    info = *known;
    bool indexed = !target.args.empty();
    if (info.kind != GlobalInfo::Kind::IntArray) {
        if (indexed) script_error("global " + target.text + " is not an array");
        return base;
    }
    if (!indexed) {
        script_error("global " + target.text + " is an array of " + std::to_string(info.count) + " ints: give an index");
    }
    int64_t index = eval_int(target.args[0], "an index");
    if (index < 0 || index >= info.count) {
        script_error("index " + std::to_string(index) + " is outside " + target.text + "[0.." +
                     std::to_string(info.count - 1) + "]");
    }
    info.kind = GlobalInfo::Kind::Int;
    return static_cast<int32_t*>(base) + index;
}

Value Session::global_read(const Expr& target) {
    GlobalInfo info;
    void* at = global_element(target, info);
    if (info.kind == GlobalInfo::Kind::Chars) {
        const char* text = static_cast<const char*>(at);
        size_t size = info.count > 0 ? static_cast<size_t>(info.count) : 0;
        return Value::of_text(std::string(text, strnlen(text, size)));  // no terminator needed within the array
    }
    // A string array's value is the address of its list: shown as that int.
    return Value::of_int(*static_cast<int32_t*>(at));
}

void Session::global_write(const Expr& target, const Value& v) {
    GlobalInfo info;
    void* at = global_element(target, info);
    switch (info.kind) {
    case GlobalInfo::Kind::Chars: {
        if (!v.is_text()) script_error("global " + target.text + " holds text, not " + kind_name(v));
        std::string text = v.text_view();
        if (info.count < 1 || text.size() > static_cast<size_t>(info.count - 1)) {
            script_error("a text of " + std::to_string(text.size()) + " characters does not fit global " + target.text +
                         " (" + std::to_string(info.count - 1) + " characters)");
        }
        std::memcpy(at, text.c_str(), text.size() + 1);
        break;
    }
    case GlobalInfo::Kind::StringArray:
        script_error("global " + target.text + " is a string array, which the host and modules fill");
    default:
        if (v.kind != Value::Kind::Int && v.kind != Value::Kind::Raw) {
            script_error("global " + target.text + " is an int, not " + kind_name(v));
        }
        if (v.i < INT32_MIN || v.i > UINT32_MAX) script_error(std::to_string(v.i) + " does not fit 32 bits");
        *static_cast<uint32_t*>(at) = static_cast<uint32_t>(v.i);
        break;
    }
}

namespace {

// A process's data block by member name: the per-process structure
// "reserved", then the per-process variables. Fields that hold process ids or
// record addresses are read only: modules follow them without a check.
struct ProcessField { const char* name; size_t offset; bool address; };
#define KRV_FIELD(m) {#m, offsetof(ProcessData, m), false}
#define KRV_LINK(m) {#m, offsetof(ProcessData, m), true}
constexpr ProcessField kProcessFields[] = {
    KRV_LINK(process_id), KRV_LINK(id_scan), KRV_FIELD(process_type), KRV_FIELD(type_scan),
    KRV_FIELD(status), KRV_FIELD(parameters), KRV_FIELD(param_offset), KRV_FIELD(program_index),
    KRV_FIELD(stack_pointer), KRV_FIELD(is_executed), KRV_FIELD(is_painted), KRV_FIELD(m8_object),
    KRV_FIELD(old_ctype), KRV_FIELD(frame_percent), KRV_FIELD(box_x0), KRV_FIELD(box_y0),
    KRV_FIELD(box_x1), KRV_FIELD(box_y1), KRV_FIELD(f_count), KRV_FIELD(caller_id),
    KRV_FIELD(param_size), KRV_LINK(instance_pointer), KRV_LINK(father), KRV_LINK(son),
    KRV_LINK(bigbro), KRV_LINK(smallbro), KRV_FIELD(priority), KRV_FIELD(ctype), KRV_FIELD(cnumber),
};
#undef KRV_FIELD
#undef KRV_LINK

}  // namespace

int32_t* Session::process_field(const Expr& target, bool for_writing) {
    int64_t id = eval_int(target.args[0], "a process id");
    ProcessData* data = id >= INT32_MIN && id <= INT32_MAX ? host_.process(static_cast<int32_t>(id)) : nullptr;
    if (!data) script_error(std::to_string(id) + " is no process");
    for (const ProcessField& f : kProcessFields) {
        if (target.text != f.name) continue;
        if (for_writing && f.address) script_error("local " + target.text + " is kept by the host and cannot be assigned");
        return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(data) + f.offset);
    }
    script_error("a process has no member " + target.text);
}

void Session::local_write(const Expr& target, const Value& v) {
    int32_t* field = process_field(target, true);
    if (v.kind != Value::Kind::Int && v.kind != Value::Kind::Raw) script_error("local " + target.text + " is an int, not " + kind_name(v));
    if (v.i < INT32_MIN || v.i > UINT32_MAX) script_error(std::to_string(v.i) + " does not fit 32 bits");
    *field = static_cast<int32_t>(static_cast<uint32_t>(v.i));
}

}  // namespace krvrun
