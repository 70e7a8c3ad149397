// fnt_files_test.cpp: the test fonts the build made with krvfnt, parsed back
// field by field with the test's own reader: every variant's layout, the
// code pages, the variants' agreement, and both containers.
#include "fnt_parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace fnttest {
namespace {

std::string font_path(const std::string& name) { return std::string(KRVFNT_FONT_DIR) + "/" + name; }

Parsed load_plain(const std::string& name) {
    Parsed p;
    EXPECT_TRUE(parse_layout(slurp(font_path(name)), 0, p)) << name;
    return p;
}

std::vector<uint8_t> pixel_region(const Parsed& p) { return {p.bytes.begin() + long(p.pixels), p.bytes.end()}; }

// The whole layout: palette, flags, every table entry against the data that follows.
void check_layout(const Parsed& p, bool no_space) {
    EXPECT_EQ(le32(p.bytes, p.flags) & 0x80000000u, 0x80000000u);
    if (p.depth == 8) {
        for (int i = 0; i < 256; ++i) {
            int want = p.classic ? i >> 2 : i;   // a grey ramp, 6-bit in the classic format
            ASSERT_EQ(p.bytes[p.palette + size_t(i) * 3], want) << i;
            ASSERT_EQ(p.bytes[p.palette + size_t(i) * 3 + 2], want) << i;
        }
    }
    if (p.classic) {
        EXPECT_TRUE(std::all_of(p.bytes.begin() + long(p.palette + 768), p.bytes.begin() + long(p.flags),
                                [](uint8_t b) { return b == 0; }));
    }
    const size_t bpp = size_t(p.depth / 8);
    size_t pos = p.pixels;
    int line = 0;
    for (int code = 0; code < 256; ++code) {
        Entry e = p.entry(code);
        if (e.data_offset == 0) continue;
        ASSERT_GE(e.width, 0);
        ASSERT_GE(e.y_offset, 0) << code;
        if (e.width > 0) {
            ASSERT_GT(e.height, 0) << code;
        }
        line = std::max(line, e.height + e.y_offset);
        // Pixels follow the table glyph after glyph; the offsets say where.
        ASSERT_EQ(uint64_t(e.data_offset), p.base + pos) << code;
        if (e.width > 0) pos += size_t(e.width) * size_t(e.height) * bpp;
    }
    EXPECT_EQ(pos, p.bytes.size());   // nothing missing, nothing after
    EXPECT_GE(line, 12);
    EXPECT_LE(line, 24);
    Entry a = p.entry('A');
    ASSERT_GT(a.width, 0);
    size_t at = size_t(uint64_t(a.data_offset) - p.base);
    EXPECT_TRUE(std::any_of(p.bytes.begin() + long(at), p.bytes.begin() + long(at + size_t(a.width * a.height) * bpp),
                            [](uint8_t b) { return b != 0; }));
    Entry space = p.entry(32);
    EXPECT_NE(space.data_offset, 0);
    if (no_space) {
        EXPECT_EQ(space.width, 0);
    } else {
        EXPECT_GT(space.width, 0);
    }
}

TEST(FntFiles, EveryVariantsLayout) {
    struct Case { const char* name; int depth; bool classic, no_space; };
    for (const Case& c : {Case{"dejavu-classic.fnt", 8, true, false}, Case{"dejavu-8.fnt", 8, false, false},
                          Case{"dejavu-16.fnt", 16, false, false}, Case{"dejavu-32.fnt", 32, false, false},
                          Case{"dejavu-8-nospace.fnt", 8, false, true}, Case{"fixed-6x13.fnt", 32, false, false}}) {
        SCOPED_TRACE(c.name);
        Parsed p = load_plain(c.name);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.classic, c.classic);
        check_layout(p, c.no_space);
    }
}

TEST(FntFiles, CodePages) {
    // Classic fonts hold code page 858: 0x82 is e acute, 0xD5 the euro sign,
    // 0x01 a smiling face. The new formats hold Latin-1, without control codes.
    Parsed classic = load_plain("dejavu-classic.fnt");
    for (int code : {0x01, 0x82, 0xD5, 0xE9, int('e')}) EXPECT_NE(classic.entry(code).data_offset, 0) << code;
    EXPECT_EQ(classic.entry(0).data_offset, 0);
    Parsed latin = load_plain("dejavu-8.fnt");
    for (int code : {0xE9, 0xA9, 0xFF, int('e')}) EXPECT_NE(latin.entry(code).data_offset, 0) << code;
    for (int code : {0x00, 0x01, 0x1F, 0x7F, 0x80, 0x9F}) EXPECT_EQ(latin.entry(code).data_offset, 0) << code;
    // The classic 0x82 and the Latin-1 0xE9 are the same character.
    EXPECT_EQ(classic.entry(0x82).width, latin.entry(0xE9).width);
    EXPECT_EQ(classic.entry(0x82).height, latin.entry(0xE9).height);
}

TEST(FntFiles, VariantsAgreePixelForPixel) {
    Parsed p8 = load_plain("dejavu-8.fnt"), p16 = load_plain("dejavu-16.fnt"), p32 = load_plain("dejavu-32.fnt");
    for (int code : {int('A'), int('g'), 0xE9}) {
        Entry e8 = p8.entry(code), e16 = p16.entry(code), e32 = p32.entry(code);
        ASSERT_EQ(e8.width, e32.width);
        ASSERT_EQ(e16.height, e32.height);
        ASSERT_EQ(e16.y_offset, e32.y_offset);
        for (int i = 0; i < e32.width * e32.height; ++i) {
            uint32_t c = le32(p32.bytes, size_t(e32.data_offset) + size_t(i) * 4);
            uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
            ASSERT_EQ(c >> 24, 0u);
            ASSERT_TRUE(r == g && g == b) << "white ink, antialiased in grey";
            uint32_t idx = p8.bytes[size_t(e8.data_offset) + size_t(i)];
            ASSERT_EQ(p8.bytes[p8.palette + idx * 3], r);   // the index's palette grey
            uint32_t rgb565 = uint32_t(p16.bytes[size_t(e16.data_offset) + size_t(i) * 2]) |
                              uint32_t(p16.bytes[size_t(e16.data_offset) + size_t(i) * 2 + 1]) << 8;
            ASSERT_EQ(rgb565, (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
        }
    }
}

TEST(FntFiles, NoSpaceChangesOnlyGlyph32) {
    Parsed with = load_plain("dejavu-8.fnt"), without = load_plain("dejavu-8-nospace.fnt");
    for (int code = 0; code < 256; ++code) {
        if (code == 32) continue;
        ASSERT_EQ(with.entry(code).width, without.entry(code).width) << code;
        ASSERT_EQ(with.entry(code).height, without.entry(code).height) << code;
    }
    EXPECT_EQ(without.entry(32).width, 0);
    EXPECT_NE(without.entry(32).data_offset, 0);
}

TEST(FntFiles, FixedBitmapFont) {
    Parsed p = load_plain("fixed-6x13.fnt");
    int line = 0;
    for (int code = 0x21; code < 0x7F; ++code) {
        Entry e = p.entry(code);
        ASSERT_EQ(e.width, 6) << code;
        line = std::max(line, e.height + e.y_offset);
    }
    EXPECT_EQ(line, 13);
    // A bitmap font has no grey: every pixel is off or fully on.
    Entry a = p.entry('A');
    for (int i = 0; i < a.width * a.height; ++i) {
        uint32_t c = le32(p.bytes, size_t(a.data_offset) + size_t(i) * 4);
        ASSERT_TRUE(c == 0 || c == 0xFFFFFF) << std::hex << c;
    }
}

TEST(FntFiles, CompressedContainer) {
    std::vector<uint8_t> file = slurp(font_path("dejavu-32-gz.fnt"));
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(std::memcmp(file.data(), "KRVC", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 8, krv::kCompressedMagic, 8), 0);
    std::vector<uint8_t> content = gunzip(file.data() + 16, file.size() - 16);
    ASSERT_GT(content.size(), 8u);
    uint64_t len = 0;
    for (int i = 0; i < 8; ++i) len |= uint64_t(content[size_t(i)]) << (8 * i);
    ASSERT_EQ(len, content.size() - 8);
    EXPECT_EQ(le32(file, 4), uint32_t(len));
    Parsed p, plain = load_plain("dejavu-32.fnt");
    ASSERT_TRUE(parse_layout({content.begin() + 8, content.end()}, 8, p));   // the loader skips the length
    check_layout(p, false);
    EXPECT_EQ(pixel_region(p), pixel_region(plain));
}

TEST(FntFiles, EncryptedContainerWithKey) {
    std::vector<uint8_t> file = slurp(font_path("dejavu-32-key.fnt"));
    ASSERT_GT(file.size(), 24u);
    EXPECT_EQ(std::memcmp(file.data(), krv::kEncryptedMagic, 8), 0);
    std::vector<uint8_t> check(file.begin() + 8, file.begin() + 24);
    krv::encipher_at("sesame", 8, check.data(), check.size());
    EXPECT_EQ(std::memcmp(check.data(), krv::kCheckString, krv::kCheckSize), 0);
    Parsed p, plain = load_plain("dejavu-32.fnt");
    ASSERT_TRUE(parse_layout({file.begin() + 24, file.end()}, 24, p));   // header and table are plain
    check_layout(p, false);
    std::vector<uint8_t> pix = pixel_region(p);
    EXPECT_NE(pix, pixel_region(plain));
    krv::encipher_at("sesame", 24 + p.pixels, pix.data(), pix.size());
    EXPECT_EQ(pix, pixel_region(plain));
}

TEST(FntFiles, EncryptedContainerWithEmptyKey) {
    std::vector<uint8_t> file = slurp(font_path("dejavu-32-emptykey.fnt"));
    ASSERT_GT(file.size(), 24u);
    EXPECT_EQ(std::memcmp(file.data(), krv::kEncryptedMagic, 8), 0);
    std::vector<uint8_t> check(file.begin() + 8, file.begin() + 24);
    krv::encipher_at("", 8, check.data(), check.size());
    EXPECT_EQ(std::memcmp(check.data(), krv::kCheckString, krv::kCheckSize), 0);
    Parsed p, plain = load_plain("dejavu-32.fnt");
    ASSERT_TRUE(parse_layout({file.begin() + 24, file.end()}, 24, p));
    check_layout(p, false);
    EXPECT_EQ(pixel_region(p), pixel_region(plain));   // the empty key leaves pixels plain
}

TEST(FntFiles, BothContainersAroundAClassicFont) {
    // Stream positions are those of the inflated content: the length, the
    // encrypted container's magic and check block, then the font at 32, where
    // the classic format's data offsets must point for the loader's seeks.
    std::vector<uint8_t> file = slurp(font_path("dejavu-classic-gzkey.fnt"));
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(std::memcmp(file.data() + 8, krv::kCompressedMagic, 8), 0);
    std::vector<uint8_t> stream = gunzip(file.data() + 16, file.size() - 16);
    ASSERT_GT(stream.size(), 32u);
    EXPECT_EQ(std::memcmp(stream.data() + 8, krv::kEncryptedMagic, 8), 0);
    std::vector<uint8_t> check(stream.begin() + 16, stream.begin() + 32);
    krv::encipher_at("sesame", 16, check.data(), check.size());
    EXPECT_EQ(std::memcmp(check.data(), krv::kCheckString, krv::kCheckSize), 0);
    Parsed p, plain = load_plain("dejavu-classic.fnt");
    ASSERT_TRUE(parse_layout({stream.begin() + 32, stream.end()}, 32, p));
    EXPECT_TRUE(p.classic);
    check_layout(p, false);
    EXPECT_EQ(pixel_region(p), pixel_region(plain));   // classic pixels are read without deciphering
}

}  // namespace
}  // namespace fnttest
