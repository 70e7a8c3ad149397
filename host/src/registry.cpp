// registry.cpp: loading module libraries and recording every registration
// call exactly as the module made it (names with their trailing spaces,
// values, signatures, handlers and order).
#include "host_impl.hpp"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

namespace krv {

namespace {

using Kind = Registration::Kind;

// Appends a record tagged with the module being loaded. The returned reference is good only until
// the next registration, which may move the vector's storage, so callers fill it in at once.
Registration& add(Kind kind, const char* name) {
    Registration r;
    r.kind = kind;
    r.module = g_impl->loading;
    r.name = name ? name : "";
    g_impl->regs.push_back(std::move(r));
    return g_impl->regs.back();
}

void reg_function(const char* name, const char* ret, const char* signature, int32_t arg_count,
                  int32_t flag, KrvHandler handler) {
    Registration& r = add(Kind::Function, name);
    r.ret = ret ? ret : "";
    r.signature = signature ? signature : "";
    r.arg_count = arg_count;
    r.flag = flag;
    r.handler = handler;
    // The index is stored instead of a pointer because regs keeps growing. Functions sharing a
    // name collect under one entry, in registration order.
    g_impl->functions[r.name].push_back(g_impl->regs.size() - 1);
}
void reg_int_constant(const char* name, int32_t value) { add(Kind::IntConstant, name).value = value; }
void reg_float_constant(const char* name, float value) { add(Kind::FloatConstant, name).fvalue = value; }
void reg_double_constant(const char* name, double value) { add(Kind::DoubleConstant, name).dvalue = value; }
void reg_global_int(const char* name, int32_t initial) { add(Kind::GlobalInt, name).value = initial; }
void reg_global_string_array(const char* name) { add(Kind::GlobalStringArray, name); }
void reg_global_int_array(const char* name, int32_t count) { add(Kind::GlobalIntArray, name).value = count; }
void reg_begin_global_struct(const char* name, int32_t count) { add(Kind::BeginGlobalStruct, name).value = count; }
void reg_local_int(const char* name, int32_t initial) { add(Kind::LocalInt, name).value = initial; }
void reg_begin_local_struct(const char* name, int32_t count) { add(Kind::BeginLocalStruct, name).value = count; }
void reg_member_int(const char* name, int32_t initial) { add(Kind::MemberInt, name).value = initial; }
void reg_member_char_array(const char* name, int32_t size) { add(Kind::MemberCharArray, name).value = size; }
void reg_member_string_array(const char* name) { add(Kind::MemberStringArray, name); }
// The end marker has no name; its position among the records is what tells layout which members
// belong to the structure.
void reg_end_struct() { add(Kind::EndStruct, nullptr); }
// Hooks are nameless, so the hook's kind goes into value.
void reg_hook(int32_t kind, KrvHook hook) {
    Registration& r = add(Kind::Hook, nullptr);
    r.value = kind;
    r.hook = hook;
}
void reg_setting(int32_t value) { add(Kind::Setting, nullptr).value = value; }
// The request itself is recorded like any other registration, and every module gets a pointer to
// the same host table.
RuntimeServices* reg_get_runtime_services() {
    add(Kind::GetRuntimeServices, nullptr);
    return &g_impl->rs;
}

// "math2D" and "KRV_mod_math2D" name the same module.
std::string short_name(std::string_view name) {
    // The suffix goes first, then the prefix, so "KRV_mod_math2D.so" also becomes "math2D". A name
    // already short passes through unchanged.
    if (name.size() > 3 && name.substr(name.size() - 3) == ".so") name.remove_suffix(3);
    if (name.substr(0, 8) == "KRV_mod_") name.remove_prefix(8);
    return std::string(name);
}

// Callers not interested in the reason may pass null.
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

// Fills the table that load hands to each module's entry function; a module's calls through it end
// up as records in regs.
void HostState::init_registry() {
    registry.export_function = reg_function;
    registry.export_int_constant = reg_int_constant;
    registry.export_float_constant = reg_float_constant;
    registry.export_double_constant = reg_double_constant;
    registry.export_global_int = reg_global_int;
    registry.export_global_string_array = reg_global_string_array;
    registry.export_global_int_array = reg_global_int_array;
    registry.begin_global_struct = reg_begin_global_struct;
    registry.export_local_int = reg_local_int;
    registry.begin_local_struct = reg_begin_local_struct;
    registry.export_member_int = reg_member_int;
    registry.export_member_char_array = reg_member_char_array;
    registry.export_member_string_array = reg_member_string_array;
    registry.end_struct = reg_end_struct;
    registry.export_hook = reg_hook;
    registry.export_setting = reg_setting;
    registry.get_runtime_services = reg_get_runtime_services;
}

// Checks the name and state, opens the library, finds its entry function and lets it register.
// Nothing is recorded in modules unless the entry function has been found and run, so a failed
// load can be tried again.
bool Host::load(std::string_view name, std::string* error) {
    HostState& h = *impl_;
    std::string mod = short_name(name);
    // A slash would let the name lead out of the module folder when the path is built below.
    if (mod.empty() || mod.find('/') != std::string::npos) {
        set_error(error, "invalid module name \"" + std::string(name) + "\"");
        return false;
    }
    if (h.started) {
        set_error(error, "module " + mod + " loaded after start");
        return false;
    }
    if (loaded(mod)) {
        set_error(error, "module " + mod + " is already loaded");
        return false;
    }
    std::string path = h.module_dir + "/KRV_mod_" + mod + ".so";
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps one module's symbols from satisfying another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror forgets its message once read, so it is called a single time and the result
        // kept.
        const char* why = dlerror();
        set_error(error, "cannot load module " + mod + ": " + (why ? why : path));
        return false;
    }
    // The entry name contains the short module name, as in KRV_mod_math2D_MainLibraryExports.
    std::string symbol = "KRV_mod_" + mod + "_MainLibraryExports";
    auto entry = reinterpret_cast<KrvMainLibraryExports>(dlsym(handle, symbol.c_str()));
    if (!entry) {
        set_error(error, "module " + mod + " has no export " + symbol);
        dlclose(handle);
        return false;
    }
    // Must be set before the entry function runs, because add copies it into each record the
    // module makes.
    h.loading = mod;
    entry(&h.registry);
    h.loading.clear();
    // The library stays open because the recorded handlers and hooks are addresses inside it.
    h.modules.push_back({mod, handle});
    return true;
}

// Loads every module in the folder and returns how many were newly loaded. One failure does not
// stop the rest, so an error text can come with a count above 0.
int Host::load_all(std::string* error) {
    std::vector<std::string> found;
    if (DIR* d = opendir(impl_->module_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The prefix and suffix take 8 + 3 = 11 characters, so a longer name is needed to
            // leave something for the module itself.
            if (n.size() > 11 && n.rfind("KRV_mod_", 0) == 0 && n.substr(n.size() - 3) == ".so")
                found.push_back(short_name(n));
        }
        closedir(d);
    } else {
        set_error(error, "cannot read module folder " + impl_->module_dir);
        return 0;
    }
    // The standard module first, then the others in their usual order.
    static const char* const kOrder[] = {"stdmain", "math2D", "file", "text2D", "sound"};
    // Modules outside the list share rank 5, after all the listed ones.
    auto rank = [](const std::string& n) {
        for (size_t i = 0; i < std::size(kOrder); ++i)
            if (n == kOrder[i]) return int(i);
        return int(std::size(kOrder));
    };
    // readdir gives no dependable order, yet registration order decides where data lies. Sorting
    // by rank and then by name makes the layout the same on each run with the same modules.
    std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    int count = 0;
    std::string first_error;
    for (const std::string& n : found) {
        // Skipped here because load would report a module loaded earlier as an error.
        if (loaded(n)) continue;
        std::string e;
        if (load(n, &e)) ++count;
        else if (first_error.empty()) first_error = e;
    }
    // The first failure is the one reported; later ones are dropped.
    if (!first_error.empty()) set_error(error, first_error);
    return count;
}

// Accepts the same forms of the name as load, since both reduce it with short_name.
bool Host::loaded(std::string_view name) const {
    std::string mod = short_name(name);
    for (const auto& m : impl_->modules)
        if (m.name == mod) return true;
    return false;
}

const std::string& Host::module_dir() const { return impl_->module_dir; }

const std::vector<Registration>& Host::registrations() const { return impl_->regs; }

// The pointers lead into the host's own list, so they should not be kept across a further load,
// which may move the records.
std::vector<const Registration*> Host::registrations_of(std::string_view module) const {
    std::string mod = short_name(module);
    std::vector<const Registration*> out;
    for (const auto& r : impl_->regs)
        if (r.module == mod) out.push_back(&r);
    return out;
}

// Names are compared exactly, trailing spaces included, and the results come in registration order
// across all modules. As with registrations_of, a later load may invalidate the pointers.
std::vector<const Registration*> Host::overloads(std::string_view name) const {
    std::vector<const Registration*> out;
    for (const auto& r : impl_->regs)
        if (r.kind == Registration::Kind::Function && r.name == name) out.push_back(&r);
    return out;
}

}  // namespace krv
