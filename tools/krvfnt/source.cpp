// source.cpp: opens the font a FONT argument names, saying why when it
// cannot (missing, empty, not a font, damaged), gunzipping .gz files that
// FreeType's own drivers do not (BDF), and finding each Unicode character in
// fonts whose character map is a legacy code page (ISO 8859-n, KOI8-R, the
// CJK sets, ...), converted with iconv from the charset the BDF or PCF font
// names; a symbol font's codes are taken as they stand.
#include "source.hpp"

#include FT_BDF_H

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <sys/stat.h>

namespace krvfnt {
namespace {

constexpr size_t kMaxUnpacked = size_t(64) << 20;  // a gunzipped font larger than this is refused

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Why FreeType refused a file it could read, in words.
std::string refusal(const std::string& path, FT_Error e) {
    std::ifstream f(path, std::ios::binary);
    char head[8] = {};
    f.read(head, sizeof head);
    if (std::memcmp(head, "\x89PNG", 4) == 0) return "it is a PNG picture, not a font";
    // A known font's first bytes, but FreeType could not read the rest.
    static const char* const kFonts[][2] = {{"\x00\x01\x00\x00", "TrueType"}, {"OTTO", "OpenType"},
                                            {"true", "TrueType"}, {"ttcf", "TrueType collection"},
                                            {"STAR", "BDF"}, {"\x01" "fcp", "PCF"}};
    for (const auto& [magic, kind] : kFonts) {
        if (std::memcmp(head, magic, 4) == 0) return std::string("a ") + kind + " font, but truncated or damaged";
    }
    if (e == FT_Err_Unknown_File_Format) return "not a font that FreeType reads (TrueType, OpenType, BDF or PCF)";
    if (const char* s = FT_Error_String(e)) return std::string("damaged or truncated font (") + s + ")";
    return "damaged or truncated font (FreeType error " + std::to_string(e) + ")";
}

// The whole of a gzip file, bounded by kMaxUnpacked.
bool gunzip(const std::string& path, std::vector<unsigned char>& out, std::string& why) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    unsigned char buf[65536];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) {
        if (out.size() + size_t(n) > kMaxUnpacked) {
            gzclose(in);
            why = "it unpacks to more than 64 MiB";
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    int err = 0;
    const char* msg = gzerror(in, &err);
    gzclose(in);
    if (n < 0) {
        why = std::string("damaged gzip data (") + msg + ")";
        return false;
    }
    return true;
}

// How a BDF charset's codes are found: the iconv code page that holds them,
// and whether a code is one byte or, for the 94 x 94 sets, the two bytes of
// its EUC form less their high bits (GB2312.1980 0x3021 is EUC-CN B0 A1).
struct Charset {
    std::string iconv;
    bool two_bytes = false;
};

Charset charset_of(std::string registry, const std::string& encoding) {
    for (char& c : registry) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (registry == "ISO8859") return {"ISO-8859-" + encoding};
    if (registry.rfind("JISX0201", 0) == 0) return {"SHIFT_JIS"};  // its one-byte half is JIS X 0201
    if (registry.rfind("JISX0208", 0) == 0) return {"EUC-JP", true};
    if (registry.rfind("GB2312", 0) == 0) return {"EUC-CN", true};
    if (registry.rfind("KSC5601", 0) == 0) return {"EUC-KR", true};
    return {registry + "-" + encoding};
}

// The font's code of each character its code page holds.
bool legacy_codes(const Charset& cs, std::map<uint32_t, uint32_t>& out) {
    iconv_t cd = iconv_open(cs.iconv.c_str(), "UTF-32LE");
    if (cd == iconv_t(-1)) return false;
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        unsigned char in[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), 0};
        unsigned char outb[8];
        char* ip = reinterpret_cast<char*>(in);
        char* op = reinterpret_cast<char*>(outb);
        size_t il = 4, ol = sizeof outb;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) continue;
        size_t n = size_t(op - reinterpret_cast<char*>(outb));
        if (!cs.two_bytes && n == 1) out[u] = outb[0];
        if (cs.two_bytes && n == 2 && outb[0] >= 0xA1 && outb[1] >= 0xA1) out[u] = uint32_t(outb[0] & 0x7F) << 8 | (outb[1] & 0x7F);
    }
    iconv_close(cd);
    return true;
}

}  // namespace

bool open_source(FT_Library lib, const std::string& path, Source& out, std::string& error) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot read font " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read font " + path + ": it is a folder";
        return false;
    }
    if (st.st_size == 0) {
        error = "cannot read font " + path + ": the file is empty";
        return false;
    }
    FT_Error e = FT_New_Face(lib, path.c_str(), 0, &out.face);
    if (e && ends_with(path, ".gz")) {
        // FreeType unpacks PCF itself; BDF it reads only from memory.
        std::string why;
        if (!gunzip(path, out.memory, why)) {
            error = "cannot read font " + path + ": " + why;
            return false;
        }
        if (out.memory.empty()) {
            error = "cannot read font " + path + ": it unpacks to nothing";
            return false;
        }
        e = FT_New_Memory_Face(lib, out.memory.data(), FT_Long(out.memory.size()), 0, &out.face);
    }
    if (e) {
        out.face = nullptr;
        error = "cannot read font " + path + ": " + refusal(path, e);
        return false;
    }
    if (FT_Select_Charmap(out.face, FT_ENCODING_UNICODE) == 0) {
        out.code_page = "Unicode";
        return true;
    }
    const char* registry = nullptr;
    const char* encoding = nullptr;
    if (out.face->num_charmaps > 0) FT_Set_Charmap(out.face, out.face->charmaps[0]);
    if (FT_Get_BDF_Charset_ID(out.face, &encoding, &registry) == 0 && registry && encoding) {
        Charset cs = charset_of(registry, encoding);
        if (legacy_codes(cs, out.legacy)) {
            out.code_page = cs.iconv;
            return true;
        }
    }
    // A symbol font (cursors, glyph sets of its own): its codes stand as they are.
    out.code_page = registry && encoding ? std::string(registry) + "-" + encoding + ", codes as they stand"
                                         : "none named, codes as they stand";
    out.identity = true;
    return true;
}

FT_UInt glyph_index(const Source& s, uint32_t unicode) {
    if (s.legacy.empty() || s.identity) return FT_Get_Char_Index(s.face, unicode);
    auto it = s.legacy.find(unicode);
    return it == s.legacy.end() ? 0 : FT_Get_Char_Index(s.face, it->second);
}

}  // namespace krvfnt
