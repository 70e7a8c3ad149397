// fuzz_support.cpp: the scratch folder, file helpers and module pinning the
// fuzz targets share.
#include "fuzz_support.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// The process that made the folder. A forked child inherits both variables, so it shares the
// folder but fails the pid comparison at exit.
pid_t g_owner = 0;

void remove_scratch() {
    // A child made by fork (the runner's exec) must not take the folder away.
    if (g_scratch.empty() || getpid() != g_owner) return;
    // The error_code overload keeps a failed removal from throwing inside an exit handler.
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
        // mkdtemp needs the six trailing X's and overwrites them in place, hence a mutable string.
        std::string tmpl = (base / "krv-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) fail("cannot make a scratch folder");
        // Set only once the folder exists; a non-empty g_scratch is what stops later calls from
        // making another or registering the handler twice.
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
    // fclose comes first so that the file is closed even after a short write; its own result
    // counts because buffered bytes may fail only at the flush.
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Appends little-endian values and tagged chunks of a RIFF file.
struct Riff {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(uint8_t(v)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void tag(const char* t) {
        for (int i = 0; i < 4; ++i) u8(uint8_t(t[i]));
    }
    // A longer string is cut at width, without a terminator. An empty one gives a run of zeros,
    // which serves as the terminal modulator record below.
    void name(const char* s, size_t width) {  // zero-padded, as the font's records keep names
        size_t n = std::strlen(s);
        for (size_t i = 0; i < width; ++i) u8(i < n ? uint8_t(s[i]) : 0);
    }
    // Returns the offset of the payload's first byte; the size field is the four bytes before it.
    size_t open(const char* t) {  // a chunk whose size close() fills in
        tag(t);
        u32(0);
        return b.size();
    }
    // Inner chunks must be closed before outer ones, so that the outer size covers them and their
    // padding. An odd payload gets a pad byte its own size leaves out: 3 bytes are recorded as 3
    // but take up 4.
    void close(size_t at) {
        uint32_t n = uint32_t(b.size() - at);
        for (int i = 0; i < 4; ++i) b[at - 4 + size_t(i)] = uint8_t(n >> (8 * i));
        if (n & 1) u8(0);
    }
};

// The tables link by index: preset, bag, generator, instrument, bag, generators, sample. Each
// terminal record holds the index one past the last real entry, so adding a record means raising
// the matching terminal index.
std::vector<uint8_t> soundfont_bytes() {
    constexpr uint32_t kPoints = 256;  // then the 46 zero points the format asks after a sample
    Riff r;
    size_t riff = r.open("RIFF");
    r.tag("sfbk");
    size_t info = r.open("LIST");
    r.tag("INFO");
    size_t c = r.open("ifil");
    r.u16(2), r.u16(1), r.close(c);
    c = r.open("isng"), r.name("EMU8000", 8), r.close(c);
    c = r.open("INAM"), r.name("krv fuzz", 10), r.close(c);
    r.close(info);
    size_t sdta = r.open("LIST");
    r.tag("sdta");
    c = r.open("smpl");
    // A sawtooth with a period of 16 points, rising by 1024 from -8192 (i = 0) to 7168 (i = 15).
    // The loop set in shdr, 8 to 248, spans 240 points or 15 whole periods, so it joins without a
    // jump.
    for (uint32_t i = 0; i < kPoints + 46; ++i) r.u16(i < kPoints ? uint32_t(int16_t(((i * 4096) & 0xffff) - 32768) / 4) : 0);
    r.close(c);
    r.close(sdta);
    size_t pdta = r.open("LIST");
    r.tag("pdta");
    c = r.open("phdr");  // preset 0 of bank 0, and the terminal record
    r.name("fuzz", 20), r.u16(0), r.u16(0), r.u16(0), r.u32(0), r.u32(0), r.u32(0);
    r.name("EOP", 20), r.u16(0), r.u16(0), r.u16(1), r.u32(0), r.u32(0), r.u32(0);
    r.close(c);
    c = r.open("pbag"), r.u16(0), r.u16(0), r.u16(1), r.u16(0), r.close(c);
    c = r.open("pmod"), r.name("", 10), r.close(c);
    c = r.open("pgen"), r.u16(41), r.u16(0), r.u16(0), r.u16(0), r.close(c);  // 41: the instrument
    c = r.open("inst"), r.name("fuzz", 20), r.u16(0), r.name("EOI", 20), r.u16(1), r.close(c);
    // The terminal bag's 2 counts the two generators in igen, the loop mode and the sample.
    c = r.open("ibag"), r.u16(0), r.u16(0), r.u16(2), r.u16(0), r.close(c);
    c = r.open("imod"), r.name("", 10), r.close(c);
    c = r.open("igen");  // 54: loop continuously; 53: the sample (last)
    r.u16(54), r.u16(1), r.u16(53), r.u16(0), r.u16(0), r.u16(0);
    r.close(c);
    c = r.open("shdr");
    r.name("saw", 20), r.u32(0), r.u32(kPoints), r.u32(8), r.u32(kPoints - 8), r.u32(22050);
    r.u8(60), r.u8(0), r.u16(0), r.u16(1);  // middle C, mono
    r.name("EOS", 20), r.u32(0), r.u32(0), r.u32(0), r.u32(0), r.u32(0), r.u8(0), r.u8(0), r.u16(0), r.u16(0);
    r.close(c);
    r.close(pdta);
    r.close(riff);
    // A member is not moved implicitly on return, so the move avoids a copy.
    return std::move(r.b);
}

}  // namespace

const std::string& small_soundfont() {
    static const std::string path = [] {
        std::string p = scratch_path("small.sf2");
        std::vector<uint8_t> font = soundfont_bytes();
        if (!write_file(p, font.data(), font.size())) fail("cannot write the small SoundFont");
        return p;
    }();
    return path;
}

std::string module_dir() {
    const char* env = std::getenv("KRV_MODULE_DIR");
    // An empty variable counts as unset.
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
    // Copies the pointers, not the text, so the strings in defaults must outlive the call too, as
    // literals do.
    args.assign(*argv, *argv + *argc);
    for (const char* flag : defaults) {
        std::string_view f(flag);
        // Each default needs an '=': without one, npos + 1 wraps to 0 and the empty name matches
        // any argument.
        std::string_view name = f.substr(0, f.find('=') + 1);  // "-max_len="
        bool given = false;
        for (int i = 1; i < *argc; ++i) given |= std::string_view((*argv)[i]).substr(0, name.size()) == name;
        if (!given) args.push_back(const_cast<char*>(flag));
    }
    // argv must end in a null pointer, which argc leaves out.
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: expectation failed: %s\n", what);
    std::fflush(stderr);
    // Abort raises SIGABRT, which libFuzzer reports as a crash with its input; exit handlers do
    // not run.
    std::abort();
}

}  // namespace krvfuzz
