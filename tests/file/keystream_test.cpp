// keystream_test.cpp: the register-held key stream yields exactly what a
// literal reading of its steps does, for keys of every length class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keystream.hpp"

namespace {

// The stream as its steps read: the position is stored in S[127] each step.
std::vector<uint8_t> literal_stream(const std::string& key, uint32_t length, size_t n) {
    uint8_t s[128];
    // The unsigned sum wraps modulo 2^32, so a length of 0xFFFFFFFF seeds with the constant minus
    // one.
    uint32_t v = length + krv_file::kKeyStreamConstant;
    for (int i = 0; i < 128; ++i) s[i] = uint8_t(v >> (8 * (i % 4)));
    // The key ends at a NUL or after 127 bytes; byte 127 is left out because it holds the
    // position.
    for (int i = 0; i < 127 && i < int(key.size()) && key[size_t(i)]; ++i) s[i] ^= uint8_t(key[size_t(i)]);
    s[127] &= 127;
    auto step = [&s] {
        uint8_t p = s[127];
        uint8_t q = uint8_t(p + s[p]) & 127;
        // Slot 127 is skipped so that the update below cannot overwrite the position: p = 5 with
        // s[5] = 250 gives 127 after the mask, hence q = 0, and s[0] grows by 6.
        if (q == 127) q = 0;
        s[q] = uint8_t(s[q] + p + 1);
        s[127] = q;
        return s[q];
    };
    for (int i = 0; i < 2048; ++i) step();
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = step();
    return out;
}

std::vector<uint8_t> fast_stream(const std::string& key, uint32_t length, size_t n, size_t chunk) {
    krv_file::KeyStream ks(key.c_str(), length);
    std::vector<uint8_t> out(n, 0);
    // The zeroed buffer lets the result be compared with the bare stream. A chunk of 0 would loop
    // forever; chunks of 7 over 5000 bytes end with one of 2.
    for (size_t at = 0; at < n; at += chunk) ks.apply(out.data() + at, std::min(chunk, n - at));
    return out;
}

}  // namespace

TEST(KeyStream, MatchesTheLiteralSteps) {
    // 127 bytes fill every keyed slot and 200 run past them; bytes from 0x80 up are negative where
    // char is signed.
    const std::string keys[] = {"", "k", "secret", std::string(127, 'z'), std::string(200, '\x81'),
                                std::string("\x7f\x80\xff", 3)};
    for (const std::string& key : keys)
        for (uint32_t length : {0u, 1u, 1000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(key.size());
            SCOPED_TRACE(length);
            std::vector<uint8_t> expected = literal_stream(key, length, 5000);
            EXPECT_EQ(fast_stream(key, length, 5000, 5000), expected);
            EXPECT_EQ(fast_stream(key, length, 5000, 7), expected);  // resumable mid-stream
        }
}

TEST(KeyStream, LengthAndKeySeedTheStream) {
    EXPECT_NE(fast_stream("key", 100, 64, 64), fast_stream("key", 101, 64, 64));
    EXPECT_NE(fast_stream("key", 100, 64, 64), fast_stream("kez", 100, 64, 64));
    std::string a(127, 'a');
    // The first 127 characters use up the keyed slots, so the different endings must not matter.
    EXPECT_EQ(fast_stream(a + "one", 9, 64, 64), fast_stream(a + "two", 9, 64, 64));
}
