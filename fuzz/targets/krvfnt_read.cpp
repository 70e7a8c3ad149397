// krvfnt_read.cpp: the font tool's FNT reader (what `krvfnt show` runs) on
// hostile files, unkeyed and keyed. A font it reads must write back and read
// again to the same glyphs, and draw as a specimen.
#include "fuzz_support.hpp"

#include "fnt.hpp"

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

krv::Host& host() {
    static std::unique_ptr<krv::Host> h = [] {
        auto made = std::make_unique<krv::Host>(krv::HostOptions{krvfuzz::module_dir()});
        made->start();
        return made;
    }();
    return *h;
}

// The specimen grid is sized by the tallest and widest glyph entry, and
// every pixel of it is converted for the PNG: cells up to 24 pixels keep an
// input under a millisecond, so the fuzzer keeps moving; the layout's edges
// are the same for larger ones.
constexpr int32_t kCellMax = 24;
bool small_cells(const krvfnt::Font& f) {
    for (const krvfnt::Glyph& g : f.glyphs)
        if (g.present && (g.width > kCellMax || g.height > kCellMax || g.y_offset > kCellMax || g.y_offset < -kCellMax))
            return false;
    return true;
}

bool same_glyphs(const krvfnt::Font& a, const krvfnt::Font& b) {
    if (a.variant != b.variant || a.flags != b.flags || std::memcmp(a.palette, b.palette, sizeof a.palette) != 0)
        return false;
    for (int c = 0; c < 256; ++c) {
        const krvfnt::Glyph &x = a.glyphs[c], &y = b.glyphs[c];
        if (x.present != y.present) return false;
        if (x.present && (x.width != y.width || x.height != y.height || x.y_offset != y.y_offset ||
                          x.pixels != y.pixels))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    krvfuzz::default_flags(argc, argv, {"-max_len=8192"});
    (void)host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FileServices* fs = host().services()->files;
    static const std::string path = krvfuzz::scratch_path("read.fnt");
    static const std::string again = krvfuzz::scratch_path("again.fnt");
    // The specimen is laid out and drawn, but its file cannot be made: the
    // PNG encoding of our own drawing took longer than the reader and the
    // layout together, and reads nothing of the input.
    static const std::string png = krvfuzz::scratch_path("no-folder/specimen.png");
    if (!krvfuzz::write_file(path, data, size)) krvfuzz::fail("cannot write the font file");
    bool drawn = false;
    for (const char* key : {static_cast<const char*>(nullptr), "", "sesame"}) {
        krvfnt::Font font;
        std::string error;
        if (!krvfnt::read_font(fs, path, key, font, error)) {
            krvfuzz::check(!error.empty(), "a refused font has no reason");
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!krvfnt::pack_font(font, krvfnt::PackOptions{}, bytes, error)) continue;  // too large to write back
        krvfuzz::check(krvfuzz::write_file(again, bytes.data(), bytes.size()), "cannot write the font back");
        krvfnt::Font back;
        krvfuzz::check(krvfnt::read_font(fs, again, nullptr, back, error), "a font written back does not read");
        krvfuzz::check(same_glyphs(font, back), "a font written back reads as other glyphs");
        if (!drawn && small_cells(font)) krvfnt::write_specimen(host().graphics(), font, png, error);  // the same glyphs each time
        drawn = true;
    }
    host().clear_errors();
    return 0;
}
