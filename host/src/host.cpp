// host.cpp: krv::Host itself: construction of the service records, the life
// cycle (start, frames, screen change, shutdown) and the settings.
#include "host_impl.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef KRV_DEFAULT_MODULE_DIR
#define KRV_DEFAULT_MODULE_DIR "modules"
#endif
#ifndef KRV_MODULE_DIR_FROM_LIB
#define KRV_MODULE_DIR_FROM_LIB "krv/modules"
#endif
#ifndef KRV_MODULE_DIR_FROM_BIN
#define KRV_MODULE_DIR_FROM_BIN "../lib/krv/modules"
#endif

namespace krv {

HostState* g_impl = nullptr;

namespace {

// The installed module folder, found from the file this code lives in (the
// shared library in LIBDIR, or a program in BINDIR it is linked into), so an
// installed tree works wherever it is moved; empty when there is none.
std::string installed_module_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    Dl_info info{};
    fs::path self;
    bool shared = false;
    if (dladdr(reinterpret_cast<void*>(&installed_module_dir), &info) && info.dli_fname && *info.dli_fname) {
        fs::path object(info.dli_fname);
        // glibc names the main program as it was started; /proc tells where it is.
        shared = object.filename().string().find(".so") != std::string::npos;
        if (shared) self = fs::canonical(object, ec);
    }
    if (!shared) self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return {};
    fs::path dir = (self.parent_path() / (shared ? KRV_MODULE_DIR_FROM_LIB : KRV_MODULE_DIR_FROM_BIN)).lexically_normal();
    if (!fs::is_directory(dir, ec)) return {};
    std::string s = dir.string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string choose_module_dir(const std::string& given) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("KRV_MODULE_DIR"); env && *env) return env;
    if (std::string installed = installed_module_dir(); !installed.empty()) return installed;
    return KRV_DEFAULT_MODULE_DIR;
}

}  // namespace

HostState::HostState(HostOptions o)
    : options(std::move(o)), module_dir(choose_module_dir(options.module_dir)),
      default_key(kDefaultKeyString), nonce(kDefaultNonce, kNonceSize) {
    g_impl = this;
    init_registry();
    init_calls();
    init_processes();
    init_files();
    graphics = std::make_unique<GraphicsLayer>(options.screen_width, options.screen_height,
                                               options.screen_depth);
    rs.graphics = graphics->services();
}

HostState::~HostState() {
    close_all_files();
    graphics.reset();
    if (g_impl == this) g_impl = nullptr;
}

void HostState::run_hooks(int kind) {
    // Hooks run in module load order; a hook may register nothing new, so
    // indexing stays valid even if a module misbehaves.
    for (size_t i = 0; i < regs.size(); ++i)
        if (regs[i].kind == Registration::Kind::Hook && regs[i].value == kind && regs[i].hook) regs[i].hook();
}

Host::Host(HostOptions options) {
    if (g_impl) {
        std::fprintf(stderr, "fatal error: only one krv::Host may exist at a time\n");
        std::abort();
    }
    impl_ = std::make_unique<Impl>(std::move(options));
}

Host::~Host() {
    if (impl_->started && !impl_->shut_down) shutdown();
    impl_.reset();
}

void Host::start() {
    HostState& h = *impl_;
    if (h.started) return;
    h.layout();
    h.build_call_table();
    h.rs.globals_base = h.globals_base;
    h.started = true;
    h.apply_program_args();
    h.main_process = h.make_process(1, 0);  // the main program is process type 1
    h.current = h.main_process;
    h.run_hooks(KRV_HOOK_START);
}

void Host::frame(int count) {
    HostState& h = *impl_;
    if (!h.started || h.shut_down) return;
    for (int i = 0; i < count; ++i) {
        h.graphics->begin_frame();
        h.run_hooks(KRV_HOOK_FRAME);
        h.graphics->draw_frame();
    }
}

void Host::screen_changed() {
    if (impl_->started && !impl_->shut_down) impl_->run_hooks(KRV_HOOK_SCREEN);
}

void Host::shutdown() {
    HostState& h = *impl_;
    if (!h.started || h.shut_down) return;
    h.shut_down = true;
    h.run_hooks(KRV_HOOK_SHUTDOWN);
}

bool Host::started() const { return impl_->started; }
RuntimeServices* Host::services() { return &impl_->rs; }
GraphicsLayer& Host::graphics() { return *impl_->graphics; }
void Host::set_byte_unit_forced(bool forced) { impl_->byte_unit_forced = forced; }
void Host::set_working_path(std::string path) { impl_->working_path = std::move(path); }
void Host::set_default_key(std::string key) { impl_->default_key = std::move(key); }

bool Host::pause_audio(bool paused) {
    AudioControl* a = impl_->rs.audio_control;
    if (!a || !a->pause) return false;
    a->pause(paused ? 1 : 0);
    return true;
}

}  // namespace krv
