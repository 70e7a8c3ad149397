// fnt.hpp: the font tool's model of an FNT font (variant, palette, flags and
// 256 glyphs), and the steps that make, write, read and show one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileServices;
namespace krv { class GraphicsLayer; }

namespace krvfnt {

enum class Variant { Classic, Bits8, Bits16, Bits32 };

int32_t depth_of(Variant v);   // 8, 8, 16 or 32

// One glyph cell: `pixels` holds width x height values at the variant's depth
// (palette indexes for 8-bit fonts), row after row.
struct Glyph {
    bool present = false;      // written with a nonzero data offset
    int32_t width = 0, height = 0, y_offset = 0;
    int32_t data_offset = 0;   // as read back from a file
    std::vector<uint32_t> pixels;
};

struct Font {
    Variant variant = Variant::Bits32;
    uint8_t palette[768] = {};   // as stored: 6-bit components for classic, 8-bit for new 8-bit
    uint32_t flags = 0x80000000u;
    Glyph glyphs[256];
    int32_t space_width = 0;     // as a loader computes it when glyph 32 has width 0
    std::string container;       // as read: "plain", "compressed", "encrypted" or both
};

// The Unicode character a code stands for in a variant (code page 858 for the
// classic format, Latin-1 for the others); 0 when the code has no glyph.
uint32_t unicode_for(Variant v, int32_t code);

// The Unicode characters of codes 0..255 in the code page iconv calls NAME
// (0 where a code is a control or no character); false when iconv knows no
// such code page.
bool code_page_table(const std::string& name, uint32_t (&out)[256]);

// Makes a font from any font FreeType reads; false with a one-line reason.
struct MakeOptions {
    std::string path;
    int32_t size = 0;
    Variant variant = Variant::Bits32;
    bool no_space = false;
    std::string code_page;   // the FNT's code page by its iconv name; empty: the variant's own
};
bool render_font(const MakeOptions& o, Font& out, std::string& error);

// The file bytes: the font, optionally enciphered (a non-empty key enciphers
// the new formats' pixel data) inside the encrypted container, optionally
// inside the compressed container.
struct PackOptions {
    bool compress = false;
    bool encrypt = false;
    std::string key;
};
bool pack_font(const Font& f, const PackOptions& o, std::vector<uint8_t>& out, std::string& error);

// Reads a font file through the host's file layer as the text module's loader
// does; a null key reads unkeyed. False with a one-line reason.
bool read_font(FileServices* fs, const std::string& path, const char* key, Font& out, std::string& error);

// Draws every glyph in a 16 x 16 grid labelled with hex codes, saved as PNG.
bool write_specimen(krv::GraphicsLayer& layer, const Font& f, const std::string& png, std::string& error);

}  // namespace krvfnt
