// file_transforms.cpp: a hostile file through the file module's whole-file
// transforms (uncompress, decode with a key), then read back whole into a
// small variable and line by line into a short string variable, plainly and
// through a keyed open.
#include "fuzz_support.hpp"

#include <krv/host.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct State {
    std::unique_ptr<krv::Host> host;
    void* small = nullptr;    // a 16-byte variable for load
    krv::StringVar line;      // a 7-character string variable for fgets
};

State& state() {
    static State s = [] {
        krvfuzz::pin_module("file");
        State made;
        made.host = std::make_unique<krv::Host>(krv::HostOptions{krvfuzz::module_dir()});
        std::string error;
        if (!made.host->load("file", &error)) krvfuzz::fail(("file: " + error).c_str());
        made.host->start();
        made.small = made.host->arena_alloc(16);
        made.line = made.host->new_string(7);
        return made;
    }();
    return s;
}

// Up to eight lines of the file, then its end.
void read_lines(krv::Host& h, const krv::StringVar& line, krv::CallResult opened) {
    if (opened.i <= 0) return;
    for (int k = 0; k < 8; ++k) {
        krv::CallResult r = h.call("fgets", line, opened.i);
        krvfuzz::check(r.ok, "fgets broke the call contract");
        krvfuzz::check(std::strlen(line.text) <= size_t(line.capacity), "fgets overran its string");
        if (r.null_text || r.i == 0) break;
    }
    h.call("feof", opened.i);
    h.call("fclose", opened.i);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    krvfuzz::default_flags(argc, argv, {"-max_len=4096"});
    (void)state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    State& s = state();
    krv::Host& h = *s.host;
    static const std::string path = krvfuzz::scratch_path("input.bin");
    if (!krvfuzz::write_file(path, data, size)) krvfuzz::fail("cannot write the input file");

    // A compressed file names its own uncompressed length, and that many bytes
    // are written whatever the data inflates to: 16 bytes can ask for 2 GB of
    // disk. That is the format's promise, not a fault, so long claims are
    // left out rather than written again and again.
    static const uint8_t kSignature[8] = {0x7A, 0x78, 0x21, 0x1A, 0x0D, 0x0A, 0xFF, 0x00};
    bool huge = size >= 12 && std::memcmp(data, kSignature, 8) == 0 &&
                (data[8] | data[9] << 8 | data[10] << 16 | uint32_t(data[11]) << 24) > (64u << 20);
    if (!huge)
        krvfuzz::check(h.call("uncompress_file", path.c_str()).ok, "uncompress_file broke the call contract");
    krvfuzz::check(h.call("decode_file", path.c_str(), "sesame").ok, "decode_file broke the call contract");
    std::memset(s.small, 0, 16);
    krvfuzz::check(h.call("load", path.c_str(), krv::AnyPointer{s.small}).ok, "load broke the call contract");
    read_lines(h, s.line, h.call("fopen", path.c_str(), "r"));
    read_lines(h, s.line, h.call("fopen", path.c_str(), "r", "t", "sesame"));
    read_lines(h, s.line, h.call("fopen", path.c_str(), "rz"));

    // Nothing of this input stays: the file, its temporary names, the slots.
    h.call("fclose", 0);
    std::remove(path.c_str());
    std::remove(krvfuzz::scratch_path("input.ZX!").c_str());
    std::remove(krvfuzz::scratch_path("input.vw!").c_str());
    h.clear_errors();
    return 0;
}
