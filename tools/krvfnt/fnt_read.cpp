// fnt_read.cpp: reads an FNT font through the host's file layer the way the
// text module's loader does (compressed container by bytes 8..15, encrypted
// container by its magic, the four variants), checking every size it is told.
#include "fnt.hpp"

#include <krv/containers.hpp>
#include <krv/files.h>

#include <cstring>
#include <memory>

namespace krvfnt {
namespace {

// Turns a font file into a Font by sequential reads, so the order of the reads is the layout of
// the file: container, header, palette, flags, glyph table, pixels. The container probe at the
// start picks the handle and position that the later reads continue from. Classic glyphs are then
// found by their offsets, while the other variants take their pixels one after another in code
// order. Every failure stores the path and a reason and returns false, and the file handle closes
// itself on each way out.
constexpr int32_t kMaxGlyphSide = 4096;

// The lowest byte comes first whatever the host's byte order: 01 02 00 00 gives 513.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The magics are compared as NUL-terminated strings, as the loader does.
bool same_magic(const uint8_t* a, const uint8_t* magic) {
    // Both arguments need a NUL within their array, so callers use zeroed buffers one byte longer
    // than what they read. Bytes after the NUL are not compared.
    return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(magic)) == 0;
}

// Closing goes through the file layer, so the deleter carries it. unique_ptr skips the deleter for
// a null handle, so a failed open needs no special case.
struct Closer {
    FileServices* fs;
    void operator()(HostFile* f) const { fs->close(f); }
};
using File = std::unique_ptr<HostFile, Closer>;

}  // namespace

bool read_font(FileServices* fs, const std::string& path, const char* key, Font& out, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    // Asks for one item of n bytes, so a short read counts as failure.
    auto read = [&](File& f, void* buf, int32_t n, int32_t decrypt) {
        return n == 0 || fs->read(buf, n, 1, decrypt, f.get()) == 1;
    };
    File f(fs->open(path.c_str(), KRV_MODE_R, 1, key), Closer{fs});
    if (!f) return fail("cannot open");
    uint8_t probe[17] = {};
    if (!read(f, probe, 16, 0)) return fail("too short for a font");
    uint8_t gz[9] = {};
    std::memcpy(gz, krv::kCompressedMagic, 8);
    const bool compressed = same_magic(probe + 8, gz);
    if (compressed) {
        // The new handle starts at the beginning, so this path needs no seek; the 8 bytes read
        // next are dropped to reach the content.
        f.reset(fs->open(path.c_str(), KRV_MODE_RZ, 1, key));
        uint8_t skip[8];
        if (!f) return fail("cannot open the compressed container");
        if (!read(f, skip, 8, 0)) return fail("compressed container without content");
    } else if (fs->seek(f.get(), 0, 0) != 0) {
        return fail("cannot seek");
    }
    uint8_t header[9] = {};
    if (!read(f, header, 8, 0)) return fail("no header");
    uint8_t kv[9] = {};
    std::memcpy(kv, krv::kEncryptedMagic, 8);
    bool encrypted = false;
    if (same_magic(header, kv)) {
        // The check block is read deciphered, so comparing it with the known string shows whether
        // the key fits.
        char check[krv::kCheckSize + 1] = {};
        if (!read(f, check, int32_t(krv::kCheckSize), 1)) return fail("encrypted container without check block");
        if (!key) return fail("the font is encrypted: give its key");
        // The loader checks only the empty key; a wrong key is worth telling here too.
        if (std::memcmp(check, krv::kCheckString, krv::kCheckSize) != 0) return fail("wrong key");
        encrypted = true;
        if (!read(f, header, 8, 0)) return fail("no header inside the encrypted container");
    }
    static const char* kMagics[4] = {"fnt\x1a\x0d\x0a", "fnt\x1a\x0d\x08", "fnt\x1a\x0d\x16", "fnt\x1a\x0d\x32"};
    int variant = -1;
    // The index becomes the Variant value, so the magics must keep the order of the enum.
    for (int i = 0; i < 4; ++i)
        if (same_magic(header, reinterpret_cast<const uint8_t*>(kMagics[i]))) variant = i;
    if (variant < 0) return fail("not an FNT font (unknown header)");
    // Failures before this point leave the caller's font untouched; later ones leave it partly
    // filled.
    out = Font{};
    out.variant = Variant(variant);
    out.container = compressed && encrypted ? "compressed, encrypted" : compressed ? "compressed"
                  : encrypted ? "encrypted" : "plain";
    const int32_t depth = depth_of(out.variant), bytes = depth / 8;
    if (depth == 8 && !read(f, out.palette, 768, 0)) return fail("truncated palette");
    // Read only to move past the block; the values are not kept.
    uint8_t ranges[576];
    if (out.variant == Variant::Classic && !read(f, ranges, 576, 0)) return fail("truncated colour ranges");
    uint8_t flags[4], table[4096];
    if (!read(f, flags, 4, 0) || !read(f, table, 4096, 0)) return fail("truncated glyph table");
    out.flags = le32(flags);
    int64_t sum = 0, count = 0;
    for (int32_t code = 0; code < 256; ++code) {
        const uint8_t* e = table + code * 16;
        Glyph& g = out.glyphs[code];
        g.width = int32_t(le32(e)), g.height = int32_t(le32(e + 4));
        g.y_offset = int32_t(le32(e + 8)), g.data_offset = int32_t(le32(e + 12));
        if (g.width != 0) sum += g.width, ++count;
        g.present = g.data_offset != 0;
        if (g.present && (g.y_offset < -kMaxGlyphSide || g.y_offset > kMaxGlyphSide))
            return fail("glyph " + std::to_string(code) + " has a bad y offset " + std::to_string(g.y_offset));
        // Glyphs without pixels still give the line its height.
        if (g.present && (g.height < -kMaxGlyphSide || g.height > kMaxGlyphSide))
            return fail("glyph " + std::to_string(code) + " has a bad size " + std::to_string(g.width) + "x" +
                        std::to_string(g.height));
    }
    // Half the mean of the nonzero widths, in whole numbers: 10, 12 and 15 give 37 / 3 = 12, then
    // 6.
    if (out.glyphs[32].width == 0 && count) out.space_width = int32_t((sum / count) >> 1);
    const bool decipher = encrypted && key && *key && out.variant != Variant::Classic;
    std::vector<uint8_t> buf;
    for (int32_t code = 0; code < 256; ++code) {
        Glyph& g = out.glyphs[code];
        if (!g.present || g.width <= 0) continue;
        if (code == 32 && out.space_width) continue;
        // With both sides at most 4096 and 4 bytes a pixel, a glyph takes at most 67108864 bytes,
        // which fits the int32_t read size.
        if (g.height <= 0 || g.width > kMaxGlyphSide || g.height > kMaxGlyphSide)
            return fail("glyph " + std::to_string(code) + " has a bad size " + std::to_string(g.width) + "x" +
                        std::to_string(g.height));
        buf.resize(size_t(g.width) * size_t(g.height) * size_t(bytes));
        if (out.variant == Variant::Classic && fs->seek(f.get(), g.data_offset, 0) != 0)
            return fail("cannot seek to glyph " + std::to_string(code));
        if (!read(f, buf.data(), int32_t(buf.size()), decipher ? 1 : 0))
            return fail("truncated pixels of glyph " + std::to_string(code));
        g.pixels.resize(size_t(g.width) * size_t(g.height));
        for (size_t i = 0; i < g.pixels.size(); ++i) {
            uint32_t p = 0;
            // Pixel bytes are stored lowest first: 34 12 becomes 0x1234.
            for (int32_t k = 0; k < bytes; ++k) p |= uint32_t(buf[i * size_t(bytes) + size_t(k)]) << (8 * k);
            g.pixels[i] = p;
        }
    }
    return true;
}

}  // namespace krvfnt
