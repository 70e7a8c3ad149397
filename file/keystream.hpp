// keystream.hpp: the keyed byte scrambler of encode_file and decode_file.
// A 128-byte state seeded from the payload length and the key; every step
// updates one byte of it and yields that byte, which is XORed into the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace krv_file {

// Added to the payload length to seed the state; part of the encoded file
// format (an encoder and its decoder must agree), so it never changes.
inline constexpr uint32_t kKeyStreamConstant = 0x9E3779B9u;

// Only this many leading key bytes take part.
inline constexpr int kKeyBytes = 127;

class KeyStream {
public:
    // Keyed for a payload of `length` bytes; the first 2048 outputs are dropped.
    KeyStream(const char* key, uint64_t length) {
        uint32_t v = static_cast<uint32_t>(length) + kKeyStreamConstant;
        for (int i = 0; i < 128; i += 4) {
            s_[i] = static_cast<uint8_t>(v);
            s_[i + 1] = static_cast<uint8_t>(v >> 8);
            s_[i + 2] = static_cast<uint8_t>(v >> 16);
            s_[i + 3] = static_cast<uint8_t>(v >> 24);
        }
        for (int i = 0; key && i < kKeyBytes && key[i]; ++i) s_[i] ^= static_cast<uint8_t>(key[i]);
        s_[127] &= 127;  // the last byte doubles as the position
        uint8_t sink[256];
        for (int i = 0; i < 2048; i += 256) {
            std::memset(sink, 0, sizeof sink);
            apply(sink, sizeof sink);
        }
    }

    // XORs the next n outputs into data.
    //
    // The position lives in S[127], but a step never picks index 127 (it
    // becomes 0), so after the first step S[127] is only ever written. Both
    // the position and the byte under it (which is the last output) stay in
    // registers, and S[127] is stored once at the end. The byte is kept
    // untruncated: the next index needs only its low seven bits.
    void apply(uint8_t* data, size_t n) {
        uint8_t* s = s_;
        unsigned p = s[127];
        unsigned sp = s[p];  // for p = 127 this is p itself
        for (size_t i = 0; i < n; ++i) {
            unsigned q = (p + sp) & 127u;
            q = q == 127u ? 0u : q;
            sp = s[q] + p + 1u;
            s[q] = static_cast<uint8_t>(sp);
            p = q;
            data[i] ^= static_cast<uint8_t>(sp);
        }
        s[127] = static_cast<uint8_t>(p);
    }

private:
    uint8_t s_[128];
};

}  // namespace krv_file
