// fnt_load.cpp: FNT font files, bare or in their compressed and encrypted
// containers, through the text module's loader on a host whose screen depth
// the first input byte chooses; fonts that load are measured, drawn, cloned
// and unloaded again, so that no font outlives its input.
//
// Input: byte 0 = options (bits 0-1 screen depth 8/16/32/32, bit 2 the
// palette remap on 8-bit screens, bit 3 the key "sesame" instead of the empty
// key), then the file.
#include "fuzz_support.hpp"

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include <memory>
#include <string>

namespace {

krv::Host& host() {
    static std::unique_ptr<krv::Host> h = [] {
        krvfuzz::pin_module("text2D");
        auto made = std::make_unique<krv::Host>(krv::HostOptions{krvfuzz::module_dir(), 320, 240, 32});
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

// What a loaded font is put through before it goes.
void exercise(krv::Host& h, int32_t font) {
    h.call("fnt_get_strwidth", font, all_codes().c_str());
    h.call("fnt_get_strheight", font, all_codes().c_str());
    h.call("write", font, 4, 4, 0, all_codes().c_str());
    h.call("write", font, 160, 120, 4, "Hello, fuzz");
    h.frame();
    h.call("delete_text", 0);
    krv::CallResult clone = h.call("fnt_clone", font);
    if (clone.i > 0) h.call("fnt_get_strwidth", clone.i, "clone");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
        h.graphics().set_screen(320, 240, depth);
        h.screen_changed();
    }
    h.graphics().set_palette_remap_active(depth == 8 && (options & 4));

    static const std::string path = krvfuzz::scratch_path("font.fnt");
    if (!krvfuzz::write_file(path, data + 1, size - 1)) krvfuzz::fail("cannot write the font file");
    const char* key = options & 8 ? "sesame" : "";
    for (bool keyed : {false, true}) {
        krv::CallResult r = keyed ? h.call("load_fnt", path.c_str(), key) : h.call("fnt_load", path.c_str());
        krvfuzz::check(r.ok, "load_fnt broke the call contract");
        if (r.i > 0) exercise(h, r.i);
    }
    h.call("unload_fnt", 0);
    krvfuzz::check(h.call("textlib_get_fntsloaded").i == 0, "fonts outlived unload_fnt(all_fnt)");
    h.clear_errors();
    return 0;
}
