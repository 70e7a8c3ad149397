// source.hpp: the font a FONT argument names, opened through FreeType, with
// the way from a Unicode character to its glyph whatever the font's code page.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace krvfnt {

// An opened font. `memory` holds an unpacked .gz file while the face lives.
struct Source {
    FT_Face face = nullptr;
    std::vector<unsigned char> memory;
    std::string code_page;               // "Unicode", or the legacy one ("ISO-8859-2")
    std::map<uint32_t, uint32_t> legacy; // Unicode -> the font's code, for a legacy code page
    bool identity = false;               // a symbol font: code n of the FNT is the font's code n
};

// Opens PATH; false with a one-line reason. The caller frees out.face.
bool open_source(FT_Library lib, const std::string& path, Source& out, std::string& error);
// The glyph of a Unicode character (of a code, for a symbol font), or 0 when the font lacks it.
FT_UInt glyph_index(const Source& s, uint32_t unicode);

}  // namespace krvfnt
