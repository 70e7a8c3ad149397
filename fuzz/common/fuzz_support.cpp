// fuzz_support.cpp: the scratch folder, file helpers and module pinning the
// fuzz targets share.
#include "fuzz_support.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#ifndef KRV_FUZZ_MODULE_DIR
#define KRV_FUZZ_MODULE_DIR ""
#endif

namespace krvfuzz {

namespace {
std::string g_scratch;
pid_t g_owner = 0;

void remove_scratch() {
    // A child made by fork (the runner's exec) must not take the folder away.
    if (g_scratch.empty() || getpid() != g_owner) return;
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}
}  // namespace

const std::string& scratch_dir() {
    if (g_scratch.empty()) {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string tmpl = (base / "krv-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) fail("cannot make a scratch folder");
        g_scratch = tmpl;
        g_owner = getpid();
        std::atexit(remove_scratch);
    }
    return g_scratch;
}

std::string scratch_path(std::string_view name) { return scratch_dir() + "/" + std::string(name); }

bool write_file(const std::string& path, const void* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = (n == 0 || std::fwrite(data, 1, n, f) == n);
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string module_dir() {
    const char* env = std::getenv("KRV_MODULE_DIR");
    return env && *env ? env : KRV_FUZZ_MODULE_DIR;
}

void pin_module(const char* name) {
    std::string path = module_dir() + "/KRV_mod_" + name + ".so";
    // Never closed: the module stays mapped whatever the hosts do.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        std::fprintf(stderr, "fuzz: cannot load %s: %s\n", path.c_str(), dlerror());
        std::exit(2);
    }
}

void default_flags(int* argc, char*** argv, std::initializer_list<const char*> defaults) {
    if (!argc || !argv) return;
    // libFuzzer reads the flags after LLVMFuzzerInitialize; the list lives on.
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* flag : defaults) {
        std::string_view f(flag);
        std::string_view name = f.substr(0, f.find('=') + 1);  // "-max_len="
        bool given = false;
        for (int i = 1; i < *argc; ++i) given |= std::string_view((*argv)[i]).substr(0, name.size()) == name;
        if (!given) args.push_back(const_cast<char*>(flag));
    }
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: expectation failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace krvfuzz
