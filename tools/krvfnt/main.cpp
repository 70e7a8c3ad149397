// main.cpp: the font tool's command line.
//   krvfnt make FONT --size N --variant classic|8|16|32 [--compress]
//               [--encrypt KEY | --encrypt=KEY | --encrypt-key-file FILE]
//               [--no-space] -o OUT.fnt
//   krvfnt show IN.fnt [--key KEY | --key-file FILE] -o specimen.png
// A key given on the command line shows in the process list; the key-file
// forms read it from the first line of a file instead.
// Errors print one line on stderr; the exit code is 1 for a failure, 2 for
// a command line that cannot be understood.
#include "fnt.hpp"

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>
#include <krv/krv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: krvfnt make FONT --size N --variant classic|8|16|32 [--compress] "
    "[--encrypt KEY|--encrypt=KEY|--encrypt-key-file FILE] [--no-space] -o OUT.fnt\n"
    "       krvfnt show IN.fnt [--key KEY|--key-file FILE] -o SPECIMEN.png\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "krvfnt: %s\n%s", why.c_str(), kUsage);
    return 2;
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
    if (!key.empty() && key.back() == '\r') key.pop_back();
    return !f.bad();
}

bool parse_int(const std::string& s, int32_t& out) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

int make(const std::vector<std::string>& a) {
    krvfnt::MakeOptions mo;
    krvfnt::PackOptions po;
    std::string out;
    bool have_size = false, have_variant = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& s = a[i];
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
        } else if (s.rfind("--encrypt=", 0) == 0) {   // --encrypt= gives the empty key
            po.key = s.substr(10);
            po.encrypt = true;
        } else if (s == "--compress") {
            po.compress = true;
        } else if (s == "--encrypt") {
            if (!value(po.key)) return usage("--encrypt needs a key (\"\" for the empty key)");
            po.encrypt = true;
        } else if (s == "--encrypt-key-file") {
            if (!value(v)) return usage("--encrypt-key-file needs a file name");
            if (!read_key_file(v, po.key)) return failure("cannot read the key file " + v);
            po.encrypt = true;
        } else if (s == "--no-space") {
            mo.no_space = true;
        } else if (s == "-o") {
            if (!value(out)) return usage("-o needs a file name");
        } else if (!s.empty() && s[0] == '-') {
            return usage("unknown option " + s);
        } else if (mo.path.empty()) {
            mo.path = s;
        } else {
            return usage("more than one font given");
        }
    }
    if (mo.path.empty()) return usage("no font given");
    if (!have_size) return usage("--size is required");
    if (!have_variant) return usage("--variant is required");
    if (out.empty()) return usage("-o is required");
    krvfnt::Font font;
    std::string error;
    std::vector<uint8_t> bytes;
    if (!krvfnt::render_font(mo, font, error) || !krvfnt::pack_font(font, po, bytes, error))
        return failure(error);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    if (!f) {
        std::remove(out.c_str());   // no half-written font left behind
        return failure("cannot write " + out);
    }
    return 0;
}

int show(const std::vector<std::string>& a) {
    std::string in, out, key;
    bool have_key = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& s = a[i];
        if (s == "--key") {
            if (i + 1 >= a.size()) return usage("--key needs a key");
            key = a[++i];
            have_key = true;
        } else if (s == "--key-file") {
            if (i + 1 >= a.size()) return usage("--key-file needs a file name");
            if (!read_key_file(a[++i], key)) return failure("cannot read the key file " + a[i]);
            have_key = true;
        } else if (s == "-o") {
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
    if (out.empty()) return usage("-o is required");
    // The host's file layer reads the containers, as it does for the loader.
    krv::Host host;
    krvfnt::Font font;
    std::string error;
    if (!krvfnt::read_font(host.services()->files, in, have_key ? key.c_str() : nullptr, font, error))
        return failure(error);
    if (!krvfnt::write_specimen(host.graphics(), font, out, error)) return failure(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no command given");
    std::string cmd = argv[1];
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (cmd == "make") return make(rest);
    if (cmd == "show") return show(rest);
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage("unknown command '" + cmd + "'");
}
