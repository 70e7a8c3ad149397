// fnt_parse.hpp: an FNT reader of the test's own, written from the file
// layout, to check what krvfnt writes without using krvfnt's reader.
#pragma once

#include <krv/containers.hpp>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fnttest {

inline std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The gzip member of a compressed container, inflated with zlib.
inline std::vector<uint8_t> gunzip(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return out;
    z.next_in = const_cast<uint8_t*>(p);
    z.avail_in = uInt(n);
    uint8_t buf[65536];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

struct Entry { int32_t width, height, y_offset, data_offset; };

// A font file laid out: where each part starts inside `bytes`, whose first
// byte lies at stream position `base`.
struct Parsed {
    std::vector<uint8_t> bytes;
    uint64_t base = 0;
    int depth = 0;
    bool classic = false;
    size_t palette = 0, flags = 0, table = 0, pixels = 0;
    Entry entry(int code) const {
        size_t e = table + size_t(code) * 16;
        return {int32_t(le32(bytes, e)), int32_t(le32(bytes, e + 4)), int32_t(le32(bytes, e + 8)),
                int32_t(le32(bytes, e + 12))};
    }
};

inline bool parse_layout(std::vector<uint8_t> bytes, uint64_t base, Parsed& p) {
    if (bytes.size() < 8) return false;
    p.bytes = std::move(bytes);
    p.base = base;
    const uint8_t* h = p.bytes.data();
    if (std::memcmp(h, "fnt\x1a\x0d", 5) != 0 || h[6] != 0) return false;
    switch (h[5]) {
    case 0x0A: p.classic = true, p.depth = 8; break;
    case 0x08: p.depth = 8; break;
    case 0x16: p.depth = 16; break;
    case 0x32: p.depth = 32; break;
    default: return false;
    }
    size_t at = 8;
    if (p.depth == 8) p.palette = at, at += 768;
    if (p.classic) at += 576;
    p.flags = at;
    p.table = at + 4;
    p.pixels = p.table + 4096;
    return p.bytes.size() >= p.pixels;
}

}  // namespace fnttest
