// fnt_load.cpp: FNT font files, bare or in their compressed and encrypted
// containers, through the text module's loader on a host whose screen depth
// the first input byte chooses; fonts that load are measured, drawn, cloned
// and unloaded again, so that no font outlives its input.
//
// Input: byte 0 = options (bits 0-1 screen depth 8/16/32/32, bit 2 the
// palette remap on 8-bit screens, bit 3 the key "sesame" instead of the empty
// key), then the file. A bare font that loads must look the same cloned and
// in the compressed container.
#include "fuzz_support.hpp"

#include <krv/containers.hpp>
#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A small screen: each input draws a few frames of it, and the text of every
// code runs past its right edge, so clipping is exercised too.
constexpr int32_t kWidth = 128, kHeight = 64;

krv::Host& host() {
    static std::unique_ptr<krv::Host> h = [] {
        krvfuzz::pin_module("text2D");
        auto made = std::make_unique<krv::Host>(krv::HostOptions{krvfuzz::module_dir(), kWidth, kHeight, 32});
        std::string error;
        if (!made->load("text2D", &error)) krvfuzz::fail(("text2D: " + error).c_str());
        made->start();
        return made;
    }();
    return *h;
}

// Every character code but the terminator, so each glyph is composed once.
const std::string& all_codes() {
    static const std::string s = [] {
        std::string t;
        for (int c = 1; c < 256; ++c) t.push_back(char(c));
        return t;
    }();
    return s;
}

// What a font shows: its measures of every code and a frame of them drawn.
struct Look {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> screen;
    bool operator==(const Look&) const = default;
};

Look look(krv::Host& h, int32_t font) {
    Look l;
    l.width = h.call("fnt_get_strwidth", font, all_codes().c_str()).i;
    l.height = h.call("fnt_get_strheight", font, all_codes().c_str()).i;
    h.call("write", font, 4, 4, 0, all_codes().c_str());
    h.call("write", font, kWidth / 2, kHeight / 2, 4, "Hello, fuzz");
    h.frame();
    h.call("delete_text", 0);
    const KrvMap* m = h.graphics().screen_map();
    const uint8_t* p = static_cast<const uint8_t*>(m->pixels);
    l.screen.assign(p, p + m->byte_size);
    return l;
}

// A bare font file, as opposed to one already in a container. A file whose
// bytes 8 to 14 are the compressed container's magic is read as a container
// whatever its first bytes say.
bool bare_font(const uint8_t* data, size_t size) {
    return size >= 3 && std::memcmp(data, "fnt", 3) == 0 &&
           !(size >= 15 && std::memcmp(data + 8, krv::kCompressedMagic, 7) == 0);
}

// The compressed container of a bare font, or nothing when the font cannot
// be carried over unchanged. The classic format's data offsets are positions
// in the stream the loader reads, which inside the container begins with the
// 8-byte length: they move by 8, as the font tool writes them. A classic
// glyph whose pixels are read from inside the glyph table would then see the
// moved offsets, so such a font is not compared.
std::optional<std::vector<uint8_t>> compressed(const uint8_t* data, size_t size) {
    std::vector<uint8_t> font(data, data + size);
    constexpr size_t kClassicTable = 8 + 768 + 576 + 4;
    auto field = [&](size_t at) {
        return uint32_t(font[at]) | uint32_t(font[at + 1]) << 8 | uint32_t(font[at + 2]) << 16 |
               uint32_t(font[at + 3]) << 24;
    };
    if (size >= 7 && std::memcmp(data, "fnt\x1a\x0d\x0a\x00", 7) == 0 && size >= kClassicTable + 4096) {
        for (size_t c = 0; c < 256; ++c) {
            size_t e = kClassicTable + 16 * c;
            int64_t w = int32_t(field(e)), h = int32_t(field(e + 4)), from = field(e + 12);
            if (from && w > 0 && h > 0 && from < int64_t(kClassicTable + 4096) && from + w * h > int64_t(kClassicTable))
                return std::nullopt;
        }
        for (size_t c = 0; c < 256; ++c) {
            size_t at = kClassicTable + 16 * c + 12;
            uint32_t offset = field(at);
            if (offset == 0) continue;
            offset += 8;
            for (int i = 0; i < 4; ++i) font[at + size_t(i)] = uint8_t(offset >> (8 * i));
        }
    }
    return krv::make_compressed_container(font);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    krvfuzz::default_flags(argc, argv, {"-max_len=8192"});
    (void)host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    krv::Host& h = host();
    static const int32_t kDepths[4] = {8, 16, 32, 32};
    static int32_t depth = 32;
    uint8_t options = data[0];
    if (kDepths[options & 3] != depth) {
        depth = kDepths[options & 3];
        h.graphics().set_screen(kWidth, kHeight, depth);
        h.screen_changed();
    }
    h.graphics().set_palette_remap_active(depth == 8 && (options & 4));

    static const std::string path = krvfuzz::scratch_path("font.fnt");
    if (!krvfuzz::write_file(path, data + 1, size - 1)) krvfuzz::fail("cannot write the font file");
    const char* key = options & 8 ? "sesame" : "";
    for (bool keyed : {false, true}) {
        krv::CallResult r = keyed ? h.call("load_fnt", path.c_str(), key) : h.call("fnt_load", path.c_str());
        krvfuzz::check(r.ok, "load_fnt broke the call contract");
        if (r.i <= 0) continue;
        Look plain = look(h, r.i);
        krv::CallResult clone = h.call("fnt_clone", r.i);
        if (clone.i > 0) krvfuzz::check(look(h, clone.i) == plain, "a cloned font looks other than its source");
        if (keyed || !bare_font(data + 1, size - 1)) continue;
        // The compressed container holds the same font: it must load and look the same.
        static const std::string gz_path = krvfuzz::scratch_path("font-gz.fnt");
        std::optional<std::vector<uint8_t>> gz = compressed(data + 1, size - 1);
        if (!gz) continue;
        if (!krvfuzz::write_file(gz_path, gz->data(), gz->size())) krvfuzz::fail("cannot write the container");
        krv::CallResult packed = h.call("fnt_load", gz_path.c_str());
        krvfuzz::check(packed.i > 0, "a font that loads bare fails in the compressed container");
        krvfuzz::check(look(h, packed.i) == plain, "a font looks other in the compressed container");
    }
    h.call("unload_fnt", 0);
    krvfuzz::check(h.call("textlib_get_fntsloaded").i == 0, "fonts outlived unload_fnt(all_fnt)");
    h.clear_errors();
    return 0;
}
