// cli_test.cpp: krvfnt as a command: specimens of every variant and
// container decoded and checked not blank, key handling of `show`, BDF input,
// and one clear error line with a non-zero exit for bad input.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// Runs the krvfnt executable as a child process and judges it from outside by its exit status, its
// two output streams and the files it leaves. Inputs are fonts from the build's font folder, one
// TrueType font, or small files written on the spot, such as a one-character BDF box. Results are
// checked by decoding the PNG that `show` draws or by reading the FNT bytes directly. The
// environment declared here is handed on to each child. Scratch names repeat within a process, so
// a run's output must be read before the next run reuses its path.
extern char** environ;

namespace {

// An exit of -1 means the program never started or was ended by a signal. A normal exit gives 0 to
// 255, so the two cannot be confused.
struct Outcome {
    int exit = -1;
    std::string err, out;
};

// Per process, so that tests running side by side under ctest -j never share a file.
std::string temp(const std::string& name) {
    return ::testing::TempDir() + "krvfnt_" + std::to_string(getpid()) + "_" + name;
}

// Runs krvfnt with `args`, no shell between, stderr captured.
Outcome krvfnt(const std::vector<std::string>& args) {
    // Each call reuses these two paths. O_TRUNC empties them at the start and the text is copied
    // into the Outcome before returning, so an earlier Outcome stays valid after later runs.
    std::string err_path = temp("stderr.txt"), out_path = temp("stdout.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // By convention the first argument is the program itself, so the caller's list begins after
    // it.
    std::vector<std::string> all{KRVFNT_EXE};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, so `all` must not grow or change until the
    // spawn is done. The closing null marks the end of the list for posix_spawn.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    Outcome r;
    if (posix_spawn(&pid, KRVFNT_EXE, &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting comes before the capture files are read, since only then has the child written
        // everything.
        waitpid(pid, &status, 0);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream f(err_path), o(out_path);
    r.err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    r.out.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    return r;
}

// These fonts are shared inputs that tests only read; whatever a test writes or removes goes
// through temp() instead.
std::string font(const std::string& name) { return std::string(KRVFNT_FONT_DIR) + "/" + name; }

// Decodes a PNG to RGB; empty on failure.
std::vector<uint8_t> decode(const std::string& path, uint32_t& w, uint32_t& h) {
    // libpng's simplified API wants a zeroed struct with the version set before the read begins.
    // The begin call fills in the size and the file's own format.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    // Set after the begin call, which would overwrite it, and before the buffer is sized, because
    // PNG_IMAGE_SIZE depends on it: three bytes a pixel here. The stride of 0 below means rows
    // without padding.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return {};
    // The size is set only on success, so callers check for an empty result before they use it.
    w = img.width, h = img.height;
    return rgb;
}

TEST(Krvfnt, SpecimensOfEveryVariantAndContainer) {
    struct Case { const char* name; std::vector<std::string> key; };
    const Case cases[] = {{"dejavu-classic.fnt", {}}, {"dejavu-8.fnt", {}}, {"dejavu-16.fnt", {}},
                          {"dejavu-32.fnt", {}}, {"dejavu-32-gz.fnt", {}}, {"dejavu-8-nospace.fnt", {}},
                          {"fixed-6x13.fnt", {}}, {"dejavu-32-key.fnt", {"--key", "sesame"}},
                          {"dejavu-32-emptykey.fnt", {"--key", ""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png = temp(std::string(c.name) + ".png");
        std::vector<std::string> args{"show", font(c.name), "-o", png};
        // Fonts without encryption have an empty key list, which adds nothing to the command.
        args.insert(args.end(), c.key.begin(), c.key.end());
        Outcome r = krvfnt(args);
        // An ASSERT leaves the whole test, so the remaining fonts are not tried after a failure
        // here; an EXPECT lets the loop go on.
        ASSERT_EQ(r.exit, 0) << r.err;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb = decode(png, w, h);
        ASSERT_FALSE(rgb.empty());
        EXPECT_GT(w, 16u * 8);
        EXPECT_GT(h, 16u * 8);
        // Glyph ink is grey to white: a real specimen has many bright pixels
        // and a whole ramp of greys from the antialiasing or none for bitmaps.
        size_t bright = 0;
        // Holds distinct red values of near-grey pixels above 0x30, which leaves out dark ones. A
        // pixel of 200, 204, 200 has a spread of 4 and counts, as grey and as bright; one of 200,
        // 120, 40 has a spread of 160 and does not.
        std::set<uint8_t> greys;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            // Near grey: RGB565 keeps one more bit of green than of red and blue.
            if (std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) - std::min({rgb[i], rgb[i + 1], rgb[i + 2]}) <= 8 &&
                rgb[i] > 0x30) {
                greys.insert(rgb[i]);
                bright += rgb[i] > 0xC0;
            }
        EXPECT_GT(bright, 2000u);
        if (std::string(c.name) != "fixed-6x13.fnt") {
            // If red is widened from the 5 bits of RGB565 it has 32 levels, of which at most 26
            // exceed 0x30. The limit of 20 therefore asks for nearly the full ramp and leaves
            // little room to raise it.
            EXPECT_GT(greys.size(), 20u);
        }
        std::remove(png.c_str());
    }
}

// A key that is absent and a key that is wrong both exit with 1 but must give different messages,
// so the user learns whether to supply a key or to correct it.
TEST(Krvfnt, ShowNeedsTheRightKey) {
    std::string png = temp("key.png");
    Outcome none = krvfnt({"show", font("dejavu-32-key.fnt"), "-o", png});
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("encrypted"), std::string::npos) << none.err;
    Outcome wrong = krvfnt({"show", font("dejavu-32-key.fnt"), "--key", "open", "-o", png});
    EXPECT_EQ(wrong.exit, 1);
    EXPECT_NE(wrong.err.find("wrong key"), std::string::npos) << wrong.err;
}

TEST(Krvfnt, CompressedAndEncryptedTogetherRoundTrip) {
    // The container options are crossed with each variant because the pixel data differs between
    // them. `make` is asserted first, since without its file `show` would fail for an unrelated
    // reason.
    for (const char* variant : {"classic", "8", "16", "32"}) {
        SCOPED_TRACE(variant);
        std::string out = temp(std::string("both-") + variant + ".fnt"), png = out + ".png";
        Outcome make = krvfnt({"make", KRVFNT_TTF, "--size", "10", "--variant", variant, "--compress",
                           "--encrypt", "k3y", "-o", out});
        ASSERT_EQ(make.exit, 0) << make.err;
        Outcome show = krvfnt({"show", out, "--key", "k3y", "-o", png});
        EXPECT_EQ(show.exit, 0) << show.err;
        std::remove(out.c_str());
        std::remove(png.c_str());
    }
}

TEST(Krvfnt, KeysCanComeFromAFileInsteadOfTheCommandLine) {
    std::string keyfile = temp("font.key"), out = temp("keyfile.fnt"), png = out + ".png";
    // The file ends in a newline, as an editor would leave it, and that newline must not become
    // part of the key. Opening the font with the typed key shows this; using the same key file on
    // both sides would succeed even if the newline were kept.
    std::ofstream(keyfile) << "k3y\n";
    Outcome make = krvfnt({"make", KRVFNT_TTF, "--size", "10", "--variant", "32", "--encrypt-key-file",
                           keyfile, "-o", out});
    ASSERT_EQ(make.exit, 0) << make.err;
    EXPECT_EQ(krvfnt({"show", out, "--key", "k3y", "-o", png}).exit, 0);   // same key as typed
    EXPECT_EQ(krvfnt({"show", out, "--key-file", keyfile, "-o", png}).exit, 0);
    Outcome missing = krvfnt({"show", out, "--key-file", temp("no-such.key"), "-o", png});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("key file"), std::string::npos) << missing.err;
    for (const std::string& f : {keyfile, out, png}) std::remove(f.c_str());
}

// A BDF font written by the test: character `code` (65, 'A') of charset
// REGISTRY-ENCODING is a box `width` pixels wide.
std::string write_bdf(const std::string& name, int width, const char* registry = "ISO10646",
                      const char* encoding = "1", int code = 65) {
    // The stream closes when the function returns, so the file is complete on disk before any
    // krvfnt run opens it.
    std::string path = temp(name);
    std::ofstream f(path);
    int bytes = (width + 7) / 8;
    // The counts must agree with what follows: four properties, one character, eight bitmap rows.
    // Ascent 7 and descent 1 add up to the height of 8, and the box starts one pixel below the
    // baseline.
    f << "STARTFONT 2.1\nFONT -test-box-medium-r-normal--8-80-75-75-c-80-" << registry << "-" << encoding
      << "\nSIZE 8 75 75\n"
      << "FONTBOUNDINGBOX " << width << " 8 0 -1\nSTARTPROPERTIES 4\nFONT_ASCENT 7\nFONT_DESCENT 1\n"
      << "CHARSET_REGISTRY \"" << registry << "\"\nCHARSET_ENCODING \"" << encoding << "\"\nENDPROPERTIES\nCHARS 1\n"
      << "STARTCHAR A\nENCODING " << code << "\nSWIDTH 500 0\nDWIDTH " << width << " 0\nBBX " << width
      << " 8 0 -1\nBITMAP\n";
    for (int row = 0; row < 8; ++row) {
        for (int b = 0; b < bytes; ++b) {
            char hex[3];
            // The top and bottom rows are solid and the others set only the outer bits of each
            // byte. At width 8 this is a hollow box; at 1600 each row has 200 bytes and the inner
            // rows show a pair of strokes per byte.
            std::snprintf(hex, sizeof hex, "%02X", row == 0 || row == 7 ? 0xFF : 0x81);
            f << hex;
        }
        f << "\n";
    }
    f << "ENDCHAR\nENDFONT\n";
    return path;
}

TEST(Krvfnt, MakesFromBdf) {
    std::string bdf = write_bdf("box.bdf", 8), out = temp("box.fnt");
    Outcome r = krvfnt({"make", bdf, "--size", "8", "--variant", "32", "-o", out});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // A 12-byte header and 256 table entries of 16 bytes make 4108, so a larger file holds pixels
    // too, and the table reads below stay inside the buffer.
    ASSERT_GT(b.size(), 4108u);
    auto le32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    // The entry of 'A' starts at 12 + 65 * 16 = 1052. Its four 32-bit fields are width, height, y
    // offset and, at +12, the file position of the pixels, which is 0 for a character the font
    // lacks.
    size_t a = 12 + 65 * 16;
    EXPECT_EQ(le32(a), 8u);        // width
    EXPECT_EQ(le32(a + 4), 8u);    // height
    EXPECT_EQ(le32(12 + 66 * 16 + 12), 0u);   // 'B' is not in the font
    size_t px = le32(a + 12);
    EXPECT_EQ(le32(px), 0xFFFFFFu);               // top-left corner of the box
    // Row 1, column 1 is pixel 9, so 36 bytes after the first one. It is clear because 0x81 sets
    // only columns 0 and 7.
    EXPECT_EQ(le32(px + 4 * (8 + 1)), 0u);        // inside the box
    // The 8 by 8 pixels of four bytes take 256 bytes and end the file, so nothing may follow the
    // only glyph.
    EXPECT_EQ(b.size(), px + 8 * 8 * 4);
    std::remove(out.c_str());
}

TEST(Krvfnt, BadInputGetsOneErrorLine) {
    std::string junk = temp("junk.txt");
    std::ofstream(junk) << "this is a plain text file and not a font at all\n";
    // One file serves two errors: at size 8 the glyph is too wide, while at size 9 the BDF has no
    // such size to offer.
    std::string wide = write_bdf("wide.bdf", 1600), out = temp("bad.fnt");
    std::string empty = temp("empty.ttf"), png = temp("picture.png"), cut = temp("cut.ttf");
    std::ofstream(empty).close();
    // The eight bytes of the PNG signature are enough to be named a picture, though no image
    // follows.
    std::ofstream(png) << "\x89PNG\r\n\x1a\n and then no picture";
    std::ifstream ttf(KRVFNT_TTF, std::ios::binary);
    // The first 4000 bytes keep the start that identifies a TrueType font but lose most of its
    // data, so the message must say damaged, not unknown.
    std::string head(4000, '\0');
    ttf.read(head.data(), std::streamsize(head.size()));
    std::ofstream(cut, std::ios::binary) << head;
    struct Case { std::vector<std::string> args; int exit; const char* says; };
    // Status 64 marks a command line that cannot be understood, 1 a well-formed request that
    // fails. So a size of 257 gives 1, while a size of "x" gives 64.
    const Case cases[] = {
        {{"make", junk, "--size", "16", "--variant", "8", "-o", out}, 1, "not a font that FreeType reads"},
        {{"make", temp("missing.ttf"), "--size", "16", "--variant", "8", "-o", out}, 1, ": No such file or directory"},
        {{"make", empty, "--size", "16", "--variant", "8", "-o", out}, 1, ": the file is empty"},
        {{"make", png, "--size", "16", "--variant", "8", "-o", out}, 1, ": it is a PNG picture, not a font"},
        {{"make", cut, "--size", "16", "--variant", "8", "-o", out}, 1, ": a TrueType font, but truncated or damaged"},
        {{"make", ::testing::TempDir(), "--size", "16", "--variant", "8", "-o", out}, 1, ": it is a folder"},
        {{"make", KRVFNT_TTF, "--size", "0", "--variant", "8", "-o", out}, 1, "out of range"},
        {{"make", KRVFNT_TTF, "--size", "257", "--variant", "8", "-o", out}, 1, "out of range"},
        {{"make", wide, "--size", "8", "--variant", "32", "-o", out}, 1, "does not fit"},
        {{"make", wide, "--size", "9", "--variant", "32", "-o", out}, 1, "no 9-pixel size"},
        {{"make", KRVFNT_TTF, "--size", "16", "--variant", "24", "-o", out}, 64, "unknown variant"},
        {{"make", KRVFNT_TTF, "--size", "16", "--variant", "8"}, 64, "-o is required"},
        {{"make", KRVFNT_TTF, "--size", "x", "--variant", "8", "-o", out}, 64, "--size"},
        {{"make", KRVFNT_TTF, "--size=x", "--variant=8", "-o", out}, 64, "--size"},
        {{"make", KRVFNT_TTF, "--size", "16", "--variant", "8", "-o", temp("no-dir/x.fnt")}, 1, "cannot write"},
        {{"show", junk, "-o", out}, 1, "not an FNT font"},
        {{"show", temp("missing.fnt"), "-o", out}, 1, "cannot open"},
        {{"frobnicate"}, 64, "unknown command"},
        {{}, 64, "no command"},
        {{"info", junk}, 1, "not an FNT font"},
        {{"info", font("dejavu-32-key.fnt")}, 1, "give its key"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Outcome r = krvfnt(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("krvfnt: "), 0u) << r.err;
        // The one-line rule is checked for status 1 only; usage errors need just the prefix and
        // the expected words.
        if (c.exit == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    // The cases share this output path, so a single check at the end catches a file left by any of
    // them.
    EXPECT_FALSE(std::ifstream(out).good());   // no file left behind by a failed make
}

TEST(Krvfnt, ShowRefusesDamagedFonts) {
    std::ifstream in(font("dejavu-32.fnt"), std::ios::binary);
    const std::vector<uint8_t> good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(good.size(), 4108u);
    // Writes little-endian, lowest byte first, as the FNT stores its numbers; a negative value
    // goes in as its two's complement.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const size_t a = 12 + 65 * 16;   // glyph table entry of 'A'
    struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; const char* says; };
    // Each case spoils one aspect of a good font so that the message can be tied to it. Cutting to
    // 2000 bytes, for instance, ends the table inside entry 124, as (2000 - 12) / 16 is 124.25.
    const Case cases[] = {
        {"huge width", [&](auto& b) { put32(b, a, 100000); }, "bad size"},
        {"negative height", [&](auto& b) { put32(b, a + 4, uint32_t(-3)); }, "bad size"},
        // No pixels to read, but its cell would be taller than any specimen.
        {"tall empty glyph", [&](auto& b) { put32(b, a, 0), put32(b, a + 4, 0x7FFFFFF0); }, "bad size"},
        {"wild y offset", [&](auto& b) { put32(b, a + 8, 0x7FFFFFF0); }, "bad y offset"},
        {"cut pixels", [&](auto& b) { b.erase(b.end() - 100, b.end()); }, "truncated pixels"},
        {"cut table", [&](auto& b) { b.resize(2000); }, "truncated glyph table"},
        {"unknown depth", [&](auto& b) { b[5] = 0x24; }, "unknown header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one damage from adding to the next.
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        std::string path = temp("damaged.fnt");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        Outcome r = krvfnt({"show", path, "-o", temp("damaged.png")});
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// The font of a file that krvfnt made: its glyph table entry's width for `code`.
int32_t glyph_width(const std::string& fnt, int code) {
    std::ifstream f(fnt, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    size_t at = 12 + size_t(code) * 16;
    // A missing file reads as empty, so it gives -1 like one too short for the entry, and no
    // expected width matches that. The last code, 255, needs all 4108 bytes.
    if (b.size() < at + 16) return -1;
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// Legacy code pages reach the FNT's Latin-1 codes through iconv, --code-page
// gives the FNT another, a gzipped BDF reads as a gzipped PCF does, and a
// font with nothing the FNT can hold says so.
TEST(Krvfnt, LegacyCodePagesAndGzippedBdf) {
    // `code` is the character's number in the BDF's own charset and `fnt_code` where it must land
    // in the FNT; 0 there means that `make` must refuse. KOI8-R 0x9C, for example, is U+00B0 and
    // so lands at 0xB0.
    struct Case { const char* registry; const char* encoding; int code; int fnt_code; };
    for (const Case& c : {Case{"ISO8859", "2", 0xE9, 0xE9},       // e acute in Latin-2 and Latin-1
                          Case{"KOI8", "R", 0x9C, 0xB0},          // the degree sign
                          Case{"ISO8859", "7", 0xB0, 0xB0},
                          Case{"ISO8859", "15", 0xA4, 0},         // the euro sign: no Latin-1 code
                          Case{"ISO8859", "15", 0xE9, 0xE9}}) {
        SCOPED_TRACE(std::string(c.registry) + "-" + c.encoding);
        std::string bdf = write_bdf("legacy.bdf", 8, c.registry, c.encoding, c.code), out = temp("legacy.fnt");
        Outcome r = krvfnt({"make", bdf, "--size=8", "--variant=32", "--output=" + out});
        if (!c.fnt_code) {
            EXPECT_EQ(r.exit, 1);
            // The text names ISO-8859-15, so another row that expects a refusal would need its own
            // charset here.
            EXPECT_NE(r.err.find("none of its characters is in the FNT's code page (Latin-1; the font's is ISO-8859-15)"),
                      std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(glyph_width(out, c.fnt_code), 8);
        std::remove(out.c_str());
    }
    // --code-page puts another code page in the FNT: Cyrillic Zhe is 0xF6 in KOI8-R.
    std::string zhe = write_bdf("zhe.bdf", 8, "ISO10646", "1", 0x416), koi = temp("koi.fnt");
    Outcome cyrillic = krvfnt({"make", zhe, "--size", "8", "--variant", "32", "--code-page", "KOI8-R", "-o", koi});
    // Asserted, as are the later successful runs, because `koi` is reused: after a failed run
    // glyph_width could read the font of an earlier one.
    ASSERT_EQ(cyrillic.exit, 0) << cyrillic.err;
    EXPECT_EQ(glyph_width(koi, 0xF6), 8);
    // The same character without the option: U+0416 lies beyond Latin-1's 0xFF, so no glyph is
    // left, and the message must point to --code-page.
    Outcome latin = krvfnt({"make", zhe, "--size", "8", "--variant", "32", "-o", koi});
    EXPECT_NE(latin.err.find("none of its characters is in the FNT's code page (Latin-1; the font's is Unicode); "
                             "--code-page chooses another"), std::string::npos) << latin.err;
    // A symbol font's codes stand as they are, low ones too; with --code-page
    // they are taken for the characters they mostly are.
    std::string symbols = write_bdf("symbols.bdf", 8, "FontSpecific", "0", 5);
    // 0x627 does not fit in one byte, so this font can only be made when the code is read as a
    // Unicode character and converted.
    std::string arabic = write_bdf("ar.bdf", 8, "FontSpecific", "0", 0x627);
    Outcome cursor = krvfnt({"make", symbols, "--size", "8", "--variant", "32", "-o", koi});
    ASSERT_EQ(cursor.exit, 0) << cursor.err;
    EXPECT_EQ(glyph_width(koi, 5), 8);
    Outcome alef = krvfnt({"make", arabic, "--size", "8", "--variant", "32", "--code-page", "ISO-8859-6", "-o", koi});
    ASSERT_EQ(alef.exit, 0) << alef.err;
    EXPECT_EQ(glyph_width(koi, 0xC7), 8);  // alef in ISO 8859-6
    Outcome unknown = krvfnt({"make", zhe, "--size", "8", "--variant", "32", "--code-page=KLINGON", "-o", koi});
    EXPECT_EQ(unknown.exit, 1);
    EXPECT_NE(unknown.err.find("iconv knows no code page KLINGON"), std::string::npos) << unknown.err;
    std::remove(koi.c_str());

    std::string bdf = write_bdf("gz.bdf", 8), gz = temp("box.bdf.gz"), out = temp("gz.fnt");
    std::ifstream in(bdf, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    gzFile z = gzopen(gz.c_str(), "wb");
    ASSERT_NE(z, nullptr);
    gzwrite(z, text.data(), unsigned(text.size()));
    // Closing writes out the buffered data and the gzip trailer, so it must come before krvfnt
    // opens the file.
    gzclose(z);
    Outcome r = krvfnt({"make", gz, "--size", "8", "--variant", "32", "-o", out});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(glyph_width(out, 65), 8);
    std::remove(out.c_str());
}

// Success is one line on standard output; a container that cannot shrink the
// file says why; info tells a font's facts; --version answers.
TEST(Krvfnt, ReportsWhatItDid) {
    std::string out = temp("told.fnt");
    Outcome plain = krvfnt({"make", KRVFNT_TTF, "--size=12", "--variant=16", "-o", out});
    ASSERT_EQ(plain.exit, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    // rfind with position 0 looks only at the start of the text, so this tests a prefix.
    EXPECT_EQ(plain.out.rfind("krvfnt: wrote " + out + ": 16-bit font of ", 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find(" glyphs, plain, "), std::string::npos) << plain.out;
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1);

    Outcome both = krvfnt({"make", KRVFNT_TTF, "--size=12", "--variant=32", "--compress", "--encrypt=k", "-o", out});
    ASSERT_EQ(both.exit, 0) << both.err;
    EXPECT_NE(both.err.find("krvfnt: warning: --compress saves only"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("does not compress"), std::string::npos) << both.err;
    // The same font without encryption must give no warning, which ties the warning above to the
    // combination and not to --compress alone.
    Outcome squeezed = krvfnt({"make", KRVFNT_TTF, "--size=12", "--variant=32", "--compress", "-o", out});
    EXPECT_EQ(squeezed.err, "");

    Outcome info = krvfnt({"info", font("dejavu-classic-gzkey.fnt"), "--key=sesame"});
    ASSERT_EQ(info.exit, 0) << info.err;
    for (const char* line : {"variant: classic", "container: compressed, encrypted", "code page: 858", "glyphs: ",
                             "height: ", "glyph sizes: "}) {
        // The newline in front pins each label to the start of a line, and so also requires some
        // other line before it.
        EXPECT_NE(info.out.find(std::string("\n") + line), std::string::npos) << line << "\n" << info.out;
    }
    Outcome version = krvfnt({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out.rfind("krvfnt ", 0), 0u);
    std::remove(out.c_str());
}

}  // namespace
