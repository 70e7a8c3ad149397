// main.cpp: the font tool's command line.
//   krvfnt make FONT --size N --variant classic|8|16|32 [--code-page NAME] [--compress]
//               [--encrypt KEY | --encrypt=KEY | --encrypt-key-file FILE]
//               [--no-space] -o OUT.fnt
//   krvfnt show IN.fnt [--key KEY | --key-file FILE] -o specimen.png
//   krvfnt info IN.fnt [--key KEY | --key-file FILE]
// Every option with a value takes it as --opt VALUE or --opt=VALUE. A key
// given on the command line shows in the process list; the key-file forms
// read it from the first line of a file instead.
// Errors print one line on stderr; the exit code is 1 for a failure and 64
// (as krvrun's) for a command line that cannot be understood.
#include "fnt.hpp"

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>
#include <krv/krv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Printed on stdout by --help. A bad command line gets the one-line pointer from usage() instead,
// so stderr stays short.
const char kUsage[] =
    "usage: krvfnt make FONT --size N --variant classic|8|16|32 [--code-page NAME]\n"
    "                   [--compress] [--encrypt KEY|--encrypt-key-file FILE] [--no-space] -o OUT.fnt\n"
    "       krvfnt show IN.fnt [--key KEY|--key-file FILE] -o SPECIMEN.png\n"
    "       krvfnt info IN.fnt [--key KEY|--key-file FILE]\n"
    "       krvfnt --help | --version\n"
    "FONT is any font FreeType reads (TrueType, OpenType, BDF, PCF, also gzipped), in any\n"
    "code page; the FNT's own is Latin-1 (858 for classic) unless --code-page names another\n"
    "(an iconv name: KOI8-R, ISO-8859-7, CP1251, ...).\n"
    "Options take their value as --opt VALUE or --opt=VALUE (--encrypt= is the empty key).\n"
    "Exit status: 0 done, 1 a failure, 64 a bad command line.\n";

constexpr int kExitUsage = 64;  // as krvrun's

// Returns the exit code so that a parser can report and leave in one statement, return usage(...).
// failure() works the same way with code 1.
int usage(const std::string& why) {
    std::fprintf(stderr, "krvfnt: %s\nTry 'krvfnt --help' for more information.\n", why.c_str());
    return kExitUsage;
}

// --opt=VALUE becomes --opt VALUE, so each command reads one form.
std::vector<std::string> split_values(const std::vector<std::string>& a) {
    std::vector<std::string> out;
    for (const std::string& s : a) {
        size_t eq = s.find('=');
        // The split is at the first '=', so a value may itself hold more of them: --key=a=b
        // becomes --key and a=b. With nothing after the sign the value is an empty string, which
        // is how --encrypt= names the empty key. A single-dash option is left whole, so -o=x ends
        // up as an unknown option.
        if (s.rfind("--", 0) == 0 && eq != std::string::npos) {
            out.push_back(s.substr(0, eq));
            out.push_back(s.substr(eq + 1));
        } else {
            out.push_back(s);
        }
    }
    return out;
}

int failure(const std::string& why) {
    std::fprintf(stderr, "krvfnt: error: %s\n", why.c_str());
    return 1;
}

// The key is the file's first line, without its line end.
bool read_key_file(const std::string& path, std::string& key) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::getline(f, key);
    // The file is opened in binary mode, so a CR LF line end leaves its CR in the string; one is
    // dropped here, or it would become part of the key.
    if (!key.empty() && key.back() == '\r') key.pop_back();
    // An empty file sets the stream's fail and end bits but not its bad bit, so it counts as read
    // and gives the empty key.
    return !f.bad();
}

bool parse_int(const std::string& s, int32_t& out) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12px" leaves end on 'p' and is
    // refused. The empty string needs its own test, because there end already points at the
    // terminator. out is written on success alone.
    if (s.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// What `info` prints: one fact a line.
int info(const std::string& path, const krvfnt::Font& font) {
    // Indexed by the variant's numeric value, so the order must follow the enumerators of
    // krvfnt::Variant; make() has a shorter table with the same constraint.
    static const char* kVariant[] = {"classic (8-bit, 6-bit palette)", "8-bit", "16-bit", "32-bit"};
    int32_t glyphs = 0, height = 0, min_w = INT32_MAX, max_w = 0, min_h = INT32_MAX, max_h = 0;
    for (const krvfnt::Glyph& g : font.glyphs) {
        if (!g.present) continue;
        ++glyphs;
        // The lowest edge reached by a present glyph, measured from the line's top: a y_offset of
        // 3 and a height of 10 give 13. Glyphs without width count here and in the total, but not
        // in the size ranges below.
        height = std::max(height, g.y_offset + g.height);
        if (g.width <= 0) continue;
        min_w = std::min(min_w, g.width), max_w = std::max(max_w, g.width);
        min_h = std::min(min_h, g.height), max_h = std::max(max_h, g.height);
    }
    std::printf("file: %s\nvariant: %s\ncontainer: %s\ncode page: %s\nglyphs: %d\nheight: %d\n", path.c_str(),
                kVariant[int(font.variant)], font.container.c_str(),
                font.variant == krvfnt::Variant::Classic
                    ? "858 (850 with the euro sign), unless --code-page chose another (a font does not record it)"
                    : "Latin-1 (ISO 8859-1), unless --code-page chose another (a font does not record it)",
                glyphs, height);
    // max_w stays 0 until a glyph with a width is seen, so this test also keeps the INT32_MAX
    // starting values of the minimums from being printed.
    if (max_w > 0) std::printf("glyph sizes: %d to %d wide, %d to %d high\n", min_w, max_w, min_h, max_h);
    if (font.space_width) std::printf("space: %d wide, as a loader makes it\n", font.space_width);
    return 0;
}

int make(const std::vector<std::string>& a) {
    krvfnt::MakeOptions mo;
    krvfnt::PackOptions po;
    std::string out;
    bool have_size = false, have_variant = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& s = a[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop does not
        // read it again as an option or font name. It is taken whatever it looks like, so a key
        // may begin with '-'. At the end of the line it returns false and leaves v as it was.
        auto value = [&](std::string& v) {
            if (i + 1 >= a.size()) return false;
            v = a[++i];
            return true;
        };
        std::string v;
        if (s == "--size") {
            if (!value(v) || !parse_int(v, mo.size)) return usage("--size needs a number of pixels");
            have_size = true;
        } else if (s == "--variant") {
            if (!value(v)) return usage("--variant needs classic, 8, 16 or 32");
            if (v == "classic") mo.variant = krvfnt::Variant::Classic;
            else if (v == "8") mo.variant = krvfnt::Variant::Bits8;
            else if (v == "16") mo.variant = krvfnt::Variant::Bits16;
            else if (v == "32") mo.variant = krvfnt::Variant::Bits32;
            else return usage("unknown variant '" + v + "' (classic, 8, 16 or 32)");
            have_variant = true;
        } else if (s == "--code-page") {
            // An empty name is refused because render_font takes an empty code_page to mean that
            // none was chosen.
            if (!value(mo.code_page) || mo.code_page.empty()) return usage("--code-page needs a code page, as iconv names it");
        } else if (s == "--compress") {
            po.compress = true;
        } else if (s == "--encrypt") {
            if (!value(po.key)) return usage("--encrypt needs a key (\"\" for the empty key)");
            // Kept apart from the key, since an empty key still asks for the encrypted container;
            // pack_font then leaves the pixels themselves unenciphered.
            po.encrypt = true;
        } else if (s == "--encrypt-key-file") {
            if (!value(v)) return usage("--encrypt-key-file needs a file name");
            if (!read_key_file(v, po.key)) return failure("cannot read the key file " + v);
            po.encrypt = true;
        } else if (s == "--no-space") {
            mo.no_space = true;
        } else if (s == "-o" || s == "--output") {
            if (!value(out)) return usage("-o needs a file name");
        } else if (!s.empty() && s[0] == '-') {
            return usage("unknown option " + s);
        } else if (mo.path.empty()) {
            mo.path = s;
        } else {
            return usage("more than one font given");
        }
    }
    // Required arguments are checked after the loop, so options and the font may come in any
    // order. The range of the size is left to render_font.
    if (mo.path.empty()) return usage("no font given");
    if (!have_size) return usage("--size is required");
    if (!have_variant) return usage("--variant is required");
    if (out.empty()) return usage("-o is required");
    krvfnt::Font font;
    std::string error;
    std::vector<uint8_t> bytes;
    if (!krvfnt::render_font(mo, font, error) || !krvfnt::pack_font(font, po, bytes, error))
        return failure(error);
    if (po.compress) {
        // Enciphered pixels look random, and random bytes do not compress: say so.
        krvfnt::PackOptions plain = po;
        // Packed a second time with the same encryption but no compression, so the two sizes
        // differ by the compression alone.
        plain.compress = false;
        std::vector<uint8_t> unpacked;
        // Warns when less than a tenth is saved: 950 of 1000 bytes gives 9500 > 9000 and warns,
        // while 900 gives 9000 > 9000 and does not. If the second packing fails, the warning is
        // skipped and the font is still written.
        if (krvfnt::pack_font(font, plain, unpacked, error) && bytes.size() * 10 > unpacked.size() * 9) {
            // The saving is clamped to 0 when compression made the file larger, because the
            // unsigned subtraction would wrap to a huge number.
            std::fprintf(stderr, "krvfnt: warning: --compress saves only %zu of %zu bytes: %s\n",
                         unpacked.size() > bytes.size() ? unpacked.size() - bytes.size() : 0, unpacked.size(),
                         po.encrypt && !po.key.empty()
                             ? "the enciphered pixel data is as good as random and does not compress"
                             : "the glyphs leave little to compress");
        }
    }
    // Written beside the target and renamed over it, so a failure leaves any old font whole.
    std::string temp = out + ".tmp";
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closed before the test because closing flushes the last buffered bytes; a disk that fills up
    // may show itself no earlier. The stream's state then covers opening, writing and closing
    // together, and the rename runs only if all three worked.
    f.close();
    if (!f || std::rename(temp.c_str(), out.c_str()) != 0) {
        // Read before std::remove, which may change errno.
        std::string why = std::strerror(errno);
        std::remove(temp.c_str());   // no half-written font left behind
        return failure("cannot write " + out + ": " + why);
    }
    static const char* kVariant[] = {"classic", "8-bit", "16-bit", "32-bit"};
    int glyphs = 0;
    for (const krvfnt::Glyph& g : font.glyphs) glyphs += g.present;
    std::printf("krvfnt: wrote %s: %s font of %d glyphs, %s%s, %zu bytes\n", out.c_str(), kVariant[int(mo.variant)],
                glyphs, po.compress ? "compressed" : "plain", po.encrypt ? ", encrypted" : "", bytes.size());
    return 0;
}

// show, and info (info_only): the font's facts instead of a specimen.
int show(const std::vector<std::string>& a, bool info_only) {
    std::string in, out, key;
    // Tells a missing key from an empty one: without a key option read_font gets a null pointer,
    // with an empty key an empty string.
    bool have_key = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& s = a[i];
        if (s == "--key") {
            if (i + 1 >= a.size()) return usage("--key needs a key");
            key = a[++i];
            have_key = true;
        } else if (s == "--key-file") {
            if (i + 1 >= a.size()) return usage("--key-file needs a file name");
            // The increment is finished before the message is built, so a[i] there is the file
            // name just tried.
            if (!read_key_file(a[++i], key)) return failure("cannot read the key file " + a[i]);
            have_key = true;
        } else if (s == "-o" || s == "--output") {
            if (info_only) return usage("info takes no -o");
            if (i + 1 >= a.size()) return usage("-o needs a file name");
            out = a[++i];
        } else if (!s.empty() && s[0] == '-') {
            return usage("unknown option " + s);
        } else if (in.empty()) {
            in = s;
        } else {
            return usage("more than one font given");
        }
    }
    if (in.empty()) return usage("no font given");
    if (out.empty() && !info_only) return usage("-o is required");
    // The host's file layer reads the containers, as it does for the loader.
    krv::Host host;
    krvfnt::Font font;
    std::string error;
    if (!krvfnt::read_font(host.services()->files, in, have_key ? key.c_str() : nullptr, font, error))
        return failure(error);
    // info leaves here, before the host's graphics are asked for.
    if (info_only) return info(in, font);
    if (!krvfnt::write_specimen(host.graphics(), font, out, error)) return failure(error);
    std::printf("krvfnt: wrote %s: a specimen of %s\n", out.c_str(), in.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come first: argv + 2 below lies within the array's bounds only when there is a command.
    // With a command and nothing else, rest is empty and the command reports what it lacks.
    if (argc < 2) return usage("no command given");
    std::string cmd = argv[1];
    std::vector<std::string> rest = split_values(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "make") return make(rest);
    if (cmd == "show") return show(rest, false);
    if (cmd == "info") return show(rest, true);
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "--version" || cmd == "-V") {
        // Joined by the compiler as adjacent string literals, so KRVFNT_VERSION has to be defined
        // as a quoted string.
        std::puts("krvfnt " KRVFNT_VERSION);
        return 0;
    }
    return usage("unknown command '" + cmd + "'");
}
