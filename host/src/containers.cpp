// containers.cpp: the keyed transform and the FNT container writers.
#include <krv/containers.hpp>

#include "cipher.hpp"

#include <sodium.h>
#include <zlib.h>

#include <cstring>

namespace krv {

CipherKey derive_key(const std::string& key_string) {
    // A function-local static runs sodium_init once, on the first call and before any hashing,
    // even when several threads arrive together.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    CipherKey k;
    crypto_generichash(k.bytes, sizeof k.bytes, reinterpret_cast<const uint8_t*>(key_string.data()),
                       key_string.size(), nullptr, 0);
    return k;
}

// Offset 100 with n = 50 gives block 1 and skip 36: 28 bytes use the tail of that block, and the
// other 22 start at block 2.
void keystream_xor(const CipherKey& key, const uint8_t* nonce, uint64_t offset, uint8_t* data, size_t n) {
    if (!n) return;
    uint64_t block = offset / 64;
    size_t skip = size_t(offset % 64);
    if (skip) {
        // The first partial block: make its keystream and use the tail of it.
        uint8_t ks[64] = {};
        // XORing zeros leaves the bare keystream in ks.
        crypto_stream_chacha20_xor_ic(ks, ks, sizeof ks, nonce, block, key.bytes);
        size_t take = n < 64 - skip ? n : 64 - skip;
        for (size_t i = 0; i < take; ++i) data[i] ^= ks[skip + i];
        data += take;
        n -= take;
        ++block;
    }
    // Nothing is left here when the range ended inside the first partial block.
    if (n) crypto_stream_chacha20_xor_ic(data, data, n, nonce, block, key.bytes);
}

void encipher_at(const std::string& key, uint64_t offset, uint8_t* data, size_t n) {
    CipherKey k = derive_key(key.empty() ? kDefaultKeyString : key);
    keystream_xor(k, reinterpret_cast<const uint8_t*>(kDefaultNonce), offset, data, n);
}

// The length goes in twice, low byte first: its low 32 bits in the plain header, all 64 bits ahead
// of the font in the deflated content. An empty result means that zlib failed.
std::vector<uint8_t> make_compressed_container(const std::vector<uint8_t>& font) {
    std::vector<uint8_t> content(8 + font.size());
    uint64_t len = font.size();
    for (int i = 0; i < 8; ++i) content[size_t(i)] = uint8_t(len >> (8 * i));
    if (!font.empty()) std::memcpy(content.data() + 8, font.data(), font.size());

    std::vector<uint8_t> out(kCompressedHeaderSize);
    std::memcpy(out.data(), kCompressedTag, 4);
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(uint32_t(len) >> (8 * i));
    std::memcpy(out.data() + 8, kCompressedMagic, 8);

    z_stream z{};
    // Adding 16 to the window bits selects a gzip wrapper, which gzdopen in files.cpp can read
    // once past the header.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // Room for the worst case lets one Z_FINISH call complete; next_out is taken only afterwards,
    // since resizing may move the storage.
    out.resize(kCompressedHeaderSize + deflateBound(&z, uLong(content.size())));
    z.next_in = content.data();
    z.avail_in = uInt(content.size());
    z.next_out = out.data() + kCompressedHeaderSize;
    z.avail_out = uInt(out.size() - kCompressedHeaderSize);
    int rc = deflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    out.resize(kCompressedHeaderSize + produced);
    return out;
}

std::vector<uint8_t> make_encrypted_container(const std::vector<uint8_t>& font, const std::string& key) {
    std::vector<uint8_t> out(8 + kCheckSize);
    std::memcpy(out.data(), kEncryptedMagic, 8);
    std::memcpy(out.data() + 8, kCheckString, kCheckSize);
    // Offset 8 is where the check string lies in the container, so deciphering by file position
    // restores it.
    encipher_at(key, 8, out.data() + 8, kCheckSize);
    out.insert(out.end(), font.begin(), font.end());
    return out;
}

}  // namespace krv
