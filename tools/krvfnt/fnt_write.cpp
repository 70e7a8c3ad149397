// fnt_write.cpp: lays out an FNT file byte for byte (header, palette, the
// classic format's 576 ignored bytes, flags, the 256-entry glyph table and
// the pixel data) and wraps it in the encrypted and compressed containers.
// Data offsets are positions in the stream the loader reads: inside a
// compressed container that stream starts with the 8-byte length, inside an
// encrypted one with the 24 bytes of magic and check block.
#include "fnt.hpp"

#include <krv/containers.hpp>

#include <cstring>
#include <limits>

namespace krvfnt {
namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void put_pixels(std::vector<uint8_t>& b, const Glyph& g, int32_t bytes) {
    for (uint32_t p : g.pixels)
        for (int32_t i = 0; i < bytes; ++i) b.push_back(uint8_t(p >> (8 * i)));
}

const uint8_t kMagic[4][8] = {
    {'f', 'n', 't', 0x1A, 0x0D, 0x0A, 0x00, 0x00},
    {'f', 'n', 't', 0x1A, 0x0D, 0x08, 0x00, 0x00},
    {'f', 'n', 't', 0x1A, 0x0D, 0x16, 0x00, 0x00},
    {'f', 'n', 't', 0x1A, 0x0D, 0x32, 0x00, 0x00}};

// The font file; `base` is the stream position of its first byte. Sets the
// span of the pixel data within the returned bytes.
bool serialize(const Font& f, uint64_t base, std::vector<uint8_t>& b, size_t& pix_begin, std::string& error) {
    b.clear();
    b.insert(b.end(), kMagic[int(f.variant)], kMagic[int(f.variant)] + 8);
    if (depth_of(f.variant) == 8) b.insert(b.end(), f.palette, f.palette + 768);
    if (f.variant == Variant::Classic) b.insert(b.end(), 576, 0);   // colour ranges, unused
    put32(b, f.flags);
    size_t table = b.size();
    b.insert(b.end(), 4096, 0);
    pix_begin = b.size();
    const int32_t bytes = depth_of(f.variant) / 8;
    for (int32_t code = 0; code < 256; ++code) {
        const Glyph& g = f.glyphs[code];
        if (!g.present) continue;
        uint64_t offset = base + b.size();
        if (offset > uint64_t(std::numeric_limits<int32_t>::max())) {
            error = "the font is too large for 32-bit data offsets";
            return false;
        }
        size_t e = table + size_t(code) * 16;
        set32(b, e, uint32_t(g.width));
        set32(b, e + 4, uint32_t(g.height));
        set32(b, e + 8, uint32_t(g.y_offset));
        set32(b, e + 12, uint32_t(offset));
        // The new formats store exactly the glyphs with a width, in code order;
        // the classic format is read at the offsets, written here the same way.
        if (g.width > 0) put_pixels(b, g, bytes);
    }
    return true;
}

}  // namespace

bool pack_font(const Font& f, const PackOptions& o, std::vector<uint8_t>& out, std::string& error) {
    const uint64_t stream_start = o.compress ? 8 : 0;                  // after the length
    const uint64_t font_start = stream_start + (o.encrypt ? 8 + krv::kCheckSize : 0);
    size_t pix_begin = 0;
    if (!serialize(f, font_start, out, pix_begin, error)) return false;
    if (o.encrypt) {
        // Only the new formats' pixels are read deciphered, and only with a key.
        if (!o.key.empty() && f.variant != Variant::Classic && out.size() > pix_begin)
            krv::encipher_at(o.key, font_start + pix_begin, out.data() + pix_begin, out.size() - pix_begin);
        std::vector<uint8_t> wrapped = krv::make_encrypted_container(out, o.key);
        // The check block was enciphered at offset 8 of the container; inside a
        // compressed container the loader deciphers it at stream offset 16.
        if (stream_start) {
            std::memcpy(wrapped.data() + 8, krv::kCheckString, krv::kCheckSize);
            krv::encipher_at(o.key, stream_start + 8, wrapped.data() + 8, krv::kCheckSize);
        }
        out.swap(wrapped);
    }
    if (o.compress) {
        out = krv::make_compressed_container(out);
        if (out.empty()) {
            error = "compression failed";
            return false;
        }
    }
    return true;
}

}  // namespace krvfnt
