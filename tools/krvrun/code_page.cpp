// code_page.cpp: why a script's text would not draw as written. Fonts draw
// one byte a character (Latin-1, or code page 858 in classic fonts), so a
// UTF-8 text from an editor shows two or three glyphs for each accent.
#include "script.hpp"

#include <cstdio>

namespace krvrun {
namespace {

// The code points of valid UTF-8, or false when the bytes are no UTF-8
// (they are then taken to be in the font's code page already).
bool decode_utf8(std::string_view text, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size() + (extra == 0)) return false;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;  // overlong or no character
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

std::string code_page_warning(std::string_view text) {
    std::vector<uint32_t> points;
    if (!decode_utf8(text, points) || points.size() == text.size()) return "";
    std::string latin1;
    for (uint32_t cp : points) {
        if (cp > 0xFF) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
            return quoted(text) + " is UTF-8, but a font draws one byte a character (Latin-1, or code page 858 in "
                   "classic fonts), and " + buf + " is in neither";
        }
        latin1.push_back(static_cast<char>(cp));
    }
    return quoted(text) + " is UTF-8, but a font draws one byte a character (Latin-1, or code page 858 in classic "
           "fonts): write " + quoted(latin1) + " for Latin-1";
}

}  // namespace krvrun
