// make_seeds.cpp: writes the seed corpora of the fuzz targets, made by the
// project's own code: small fonts of every variant and their containers
// (from the host's container writers), the build's generated fonts, files
// that the file module itself compresses and encodes, zlib buffers from the
// host, and call scripts (the examples and a few of our own).
//
//   krv_fuzz_seeds OUT_DIR EXAMPLES_DIR [FONT_DIR]
#include <krv/containers.hpp>
#include <krv/host.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

void put(const fs::path& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Going through Bytes and the binary stream keeps "\r\n" and NUL characters exactly as they stand
// in the string.
void put(const fs::path& path, const std::string& s) { put(path, Bytes(s.begin(), s.end())); }
// Raw stream buffer iterators skip no whitespace, so every byte arrives; a file that does not open
// gives an empty vector.
Bytes get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
Bytes prefixed(uint8_t first, const Bytes& b) {
    // Fills all size + 1 bytes with the prefix, then copies the payload over all but byte 0.
    Bytes out(b.size() + 1, first);
    std::copy(b.begin(), b.end(), out.begin() + 1);
    return out;
}
// Appends the low byte first, whatever the host's byte order: 0x80000000 goes out as 00 00 00 80.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A small font: glyphs for 'A' to 'E' and the space, 3 to 7 pixels wide,
// 6 high, with a y offset on 'C'. Variant 0 classic, 1/2/3 new 8/16/32-bit.
Bytes small_font(int variant, uint32_t flags = 0) {
    static const char* kMagic[] = {"fnt\x1a\x0d\x0a", "fnt\x1a\x0d\x08", "fnt\x1a\x0d\x16", "fnt\x1a\x0d\x32"};
    const int depth = variant == 2 ? 16 : variant == 3 ? 32 : 8, bpp = depth / 8;
    // Copies six bytes, so the literal's terminator stays out; the two zeros pushed next complete
    // an 8-byte header.
    Bytes out(kMagic[variant], kMagic[variant] + 6);
    out.push_back(0);
    out.push_back(0);
    // Only 8-bit fonts carry a palette, 256 triples or 768 bytes. The classic one keeps each
    // component in 0 to 63, the new one wraps at 256: entry 100 has a second component of 200 % 64
    // = 8 in variant 0 and 200 in variant 1.
    if (depth == 8)
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) out.push_back(uint8_t(variant == 0 ? (i * (c + 1)) % 64 : i * (c + 1)));
    // With this block the classic glyph table starts at 8 + 768 + 576 + 4 = 1356, the
    // kClassicTable that the fnt_load target computes.
    if (variant == 0) out.insert(out.end(), 576, 0);
    put32(out, flags);
    // Kept as an offset, not a pointer, because the pixel appends below can reallocate the vector.
    size_t table = out.size();
    // 256 entries of 16 bytes, one per character code; codes without a glyph here keep an all-zero
    // entry.
    out.insert(out.end(), 4096, 0);
    const int codes[] = {'A', 'B', 'C', 'D', 'E', ' '};
    for (int k = 0; k < 6; ++k) {
        int code = codes[k], w = 3 + k % 5, h = 6, y = code == 'C' ? 1 : 0;
        // The last field is the position of the glyph's pixels from the start of the font, so it
        // must be taken before they are appended. In variant 0 'A' starts at 1356 + 4096 = 5452
        // and, being 3 x 6 bytes, puts 'B' at 5470.
        uint32_t fields[4] = {uint32_t(w), uint32_t(h), uint32_t(y), uint32_t(out.size())};
        std::memcpy(out.data() + table + size_t(code) * 16, fields, 16);
        for (int p = 0; p < w * h; ++p) {
            // Every third pixel is 0. The others differ by glyph, and the byte loop cuts them to
            // the depth: for 'C' (k = 2) 0x42, 0x8042 or 0x00C08042.
            uint32_t px = (p % 3) ? 0x00C08040u + uint32_t(k) : 0;
            for (int b = 0; b < bpp; ++b) out.push_back(uint8_t(px >> (8 * b)));
        }
    }
    return out;
}

// Option byte of the fnt_load target: depth index, remap bit, key bit.
enum : uint8_t { kDepth8 = 0, kDepth16 = 1, kDepth32 = 2, kRemap = 4, kSesame = 8 };

// Seeds of the loader (behind its option byte) and bare ones for the font
// tool's reader.
void font_seeds(const fs::path& dir, const fs::path& bare, const fs::path& font_dir) {
    // Indexed by variant: the classic font meets an 8-bit screen with the remap on, while the new
    // 8-bit one is loaded on a 16-bit screen.
    const uint8_t depth_of[] = {kDepth8 | kRemap, kDepth16, kDepth16, kDepth32};
    for (int v = 0; v < 4; ++v) {
        Bytes f = small_font(v, v == 1 ? 0x80000000u : 0);
        std::string n = "small-" + std::to_string(v);
        put(bare / (n + ".fnt"), f);
        put(bare / (n + "-gz.fnt"), krv::make_compressed_container(f));
        put(dir / (n + ".seed"), prefixed(depth_of[v], f));
        put(dir / (n + "-gz.seed"), prefixed(depth_of[v], krv::make_compressed_container(f)));
        // The key bit makes the target pass "sesame" to load_fnt, so the container has to be
        // encrypted with that same word.
        put(dir / (n + "-key.seed"), prefixed(depth_of[v] | kSesame, krv::make_encrypted_container(f, "sesame")));
        put(dir / (n + "-emptykey.seed"), prefixed(depth_of[v], krv::make_encrypted_container(f, "")));
    }
    // The generated fonts are optional: without a usable directory the small fonts alone make up
    // the corpus, and no error is reported.
    if (font_dir.empty() || !fs::is_directory(font_dir)) return;
    for (const auto& e : fs::directory_iterator(font_dir)) {
        if (e.path().extension() != ".fnt") continue;
        std::string stem = e.path().stem().string();
        // The file name decides the key bit: a stem containing "-key" gets option byte 2 | 8 = 10,
        // any other gets 2.
        uint8_t opt = stem.find("-key") != std::string::npos ? kDepth32 | kSesame : kDepth32;
        put(dir / (stem + ".seed"), prefixed(opt, get(e.path())));
        fs::copy_file(e.path(), bare / e.path().filename());
    }
}

// Files the file module compresses and encodes itself, and plain ones.
bool file_seeds(const fs::path& dir) {
    krv::Host host;
    std::string error;
    if (!host.load("file", &error)) {
        std::fprintf(stderr, "krv_fuzz_seeds: %s\n", error.c_str());
        return false;
    }
    host.start();
    // Covers a line longer than the target's 7-character string variable, a CRLF ending, an empty
    // line and a last line without a newline.
    std::string lines = "first line\nsecond, a longer line than the string holds\r\n\nlast";
    std::string zeros(300, '\0');
    std::string words;
    // A newline follows every fifth word, starting with the first, and a space follows the others.
    for (int i = 0; i < 40; ++i) words += "word " + std::to_string(i * 7) + (i % 5 ? " " : "\n");
    struct Seed { const char* name; std::string text; const char* transform; };
    for (const Seed& s : {Seed{"lines.txt", lines, nullptr}, Seed{"zeros-z.bin", zeros, "compress_file"},
                          Seed{"words-z.txt", words, "compress_file"}, Seed{"lines-e.txt", lines, "encode_file"},
                          Seed{"words-e.txt", words, "encode_file"}, Seed{"short.bin", "zx!", nullptr}}) {
        fs::path p = dir / s.name;
        // The transforms are given a path, so the plain text must be on disk before the call; a
        // null transform leaves it as it is.
        put(p, s.text);
        if (!s.transform) continue;
        // Only encode_file takes a key, the same one the file_transforms target hands to
        // decode_file.
        krv::CallResult r = std::strcmp(s.transform, "encode_file") == 0
                                ? host.call(s.transform, p.string().c_str(), "sesame")
                                : host.call(s.transform, p.string().c_str());
        if (r.i != 1) {
            std::fprintf(stderr, "krv_fuzz_seeds: %s of %s answered %d\n", s.transform, s.name, r.i);
            return false;
        }
    }
    // A gzip stream for the "rz" reads.
    host.call("fopen", (dir / "lines-gz.bin").string().c_str(), "wz");
    // The handle is the literal 1, not fopen's result, so this relies on the stream above being
    // the one open under that number.
    host.call("fputs", lines.c_str(), 1);
    host.call("fclose", 0);
    host.shutdown();
    return true;
}

// Option bytes and payloads of the host file layer target.
void host_seeds(const fs::path& dir) {
    krv::Host host;
    host.start();
    FileServices* files = host.services()->files;
    Bytes text;
    for (int i = 0; i < 30; ++i) {
        std::string l = "line " + std::to_string(i) + (i % 4 ? " of text\n" : "\n");
        text.insert(text.end(), l.begin(), l.end());
    }
    // The spare 256 bytes leave room for output larger than its input. n goes in as the capacity
    // and comes back as the packed length, to which the buffer is then cut.
    Bytes packed(text.size() + 256);
    unsigned long n = packed.size();
    if (files->compress_buffer(packed.data(), &n, text.data(), text.size()) == 0) packed.resize(n);
    const Bytes opts = {0x12, 0x34, 0x56, 0x78};
    // Puts the same four option bytes before each payload, so these seeds differ only in what
    // follows them.
    auto with = [&](Bytes b) {
        Bytes out = opts;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    put(dir / "text.seed", with(text));
    put(dir / "zlib.seed", with(packed));
    put(dir / "container.seed", with(krv::make_compressed_container(small_font(3))));
    put(dir / "keyed.seed", with(krv::make_encrypted_container(text, "sesame")));
}

// Pairs of file name and script source; main writes each one to the runner_script corpus.
const char* const kScripts[][2] = {
    {"text.krs",
     "load text2D\n"
     "int t = write(0, 10, 20, 4, \"Hi\")\n"
     "global text_z = -10\n"
     "int w = fnt_get_strwidth(0, \"Hello\")\n"
     "expect w > 0\n"
     "frame 2\n"
     "string s[16] = \"abc\"\n"
     "write(0, 0, 0, 0, s)\n"
     "delete_text(all_text)\n"
     "expect error 0\n"
     "screen 64x48x8\n"
     "frame\n"
     "shot out.png\n"},
    {"math.krs",
     "load math2D\n"
     "double d = 1.5\n"
     "float f = 2.5f\n"
     "print fget_angle(0, 0, 10, 10), sqrt(d), abs(-3), 'A', @temp(\"x\")\n"
     "expect sin(30000) == 500\n"
     "int p = spawn\n"
     "local p.x = 3\n"
     "current @main\n"
     "help fget_dist\n"
     "exit 3\n"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: krv_fuzz_seeds OUT_DIR EXAMPLES_DIR [FONT_DIR]\n");
        return 64;
    }
    fs::path out = argv[1];
    for (const char* t : {"fnt_load", "krvfnt_read", "file_transforms", "host_files", "runner_script"}) {
        // Emptying each corpus first drops seeds of earlier runs and lets the copies succeed,
        // since fs::copy_file throws when its destination exists. Other entries of OUT_DIR are
        // left alone.
        fs::remove_all(out / t);
        fs::create_directories(out / t);
    }
    font_seeds(out / "fnt_load", out / "krvfnt_read", argc > 3 ? fs::path(argv[3]) : fs::path());
    if (!file_seeds(out / "file_transforms")) return 1;
    host_seeds(out / "host_files");
    for (const auto& e : fs::directory_iterator(argv[2]))
        if (e.path().extension() == ".krs") fs::copy_file(e.path(), out / "runner_script" / e.path().filename());
    // The "own-" prefix keeps these apart from the examples copied just above, so an example named
    // text.krs is not overwritten.
    for (const auto& s : kScripts) put(out / "runner_script" / (std::string("own-") + s[0]), std::string(s[1]));
    return 0;
}
