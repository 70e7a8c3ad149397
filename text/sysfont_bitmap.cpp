// sysfont_bitmap.cpp: the built-in 6x8 font as data. Each glyph is drawn in
// ink ('#') on five columns; the shadow (code 2) is derived one pixel to the
// right of the ink, so the sixth column holds only shadow. Accented letters
// of code page 858 are composed from an accent and a base letter; line and
// block characters are drawn on all six columns, without shadow.
#include "state.hpp"

#include <initializer_list>

namespace text2d {

namespace {

// One glyph: eight rows of five columns, separated by spaces.
struct Glyph { uint8_t code; const char* rows; };

// Codes 0x21 to 0x7E. A row's place in the table does not matter, since each entry names the cell
// it draws into. Two entries with the same code would not replace each other: draw_rows only adds
// ink, so their shapes would merge.
constexpr Glyph kAscii[] = {
    {'!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. ....."},
    {'"', ".#.#. .#.#. .#.#. ..... ..... ..... ..... ....."},
    {'#', ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. ....."},
    {'$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.. ....."},
    {'%', "##... ##..# ...#. ..#.. .#... #..## ...## ....."},
    {'&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# ....."},
    {'\'', "..#.. ..#.. .#... ..... ..... ..... ..... ....."},
    {'(', "...#. ..#.. .#... .#... .#... ..#.. ...#. ....."},
    {')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#... ....."},
    {'*', "..... ..#.. #.#.# .###. #.#.# ..#.. ..... ....."},
    {'+', "..... ..#.. ..#.. ##### ..#.. ..#.. ..... ....."},
    {',', "..... ..... ..... ..... ..... .##.. ..#.. .#..."},
    {'-', "..... ..... ..... ##### ..... ..... ..... ....."},
    {'.', "..... ..... ..... ..... ..... .##.. .##.. ....."},
    {'/', "..... ....# ...#. ..#.. .#... #.... ..... ....."},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###. ....."},
    {'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. ....."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... ##### ....."},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###. ....."},
    {'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#. ....."},
    {'5', "##### #.... ####. ....# ....# #...# .###. ....."},
    {'6', "..##. .#... #.... ####. #...# #...# .###. ....."},
    {'7', "##### ....# ...#. ..#.. .#... .#... .#... ....."},
    {'8', ".###. #...# #...# .###. #...# #...# .###. ....."},
    {'9', ".###. #...# #...# .#### ....# ...#. .##.. ....."},
    {':', "..... .##.. .##.. ..... .##.. .##.. ..... ....."},
    {';', "..... .##.. .##.. ..... .##.. ..#.. .#... ....."},
    {'<', "...#. ..#.. .#... #.... .#... ..#.. ...#. ....."},
    {'=', "..... ..... ##### ..... ##### ..... ..... ....."},
    {'>', ".#... ..#.. ...#. ....# ...#. ..#.. .#... ....."},
    {'?', ".###. #...# ....# ...#. ..#.. ..... ..#.. ....."},
    {'@', ".###. #...# ....# .##.# #.#.# #.#.# .###. ....."},
    {'A', ".###. #...# #...# ##### #...# #...# #...# ....."},
    {'B', "####. #...# #...# ####. #...# #...# ####. ....."},
    {'C', ".###. #...# #.... #.... #.... #...# .###. ....."},
    {'D', "###.. #..#. #...# #...# #...# #..#. ###.. ....."},
    {'E', "##### #.... #.... ####. #.... #.... ##### ....."},
    {'F', "##### #.... #.... ####. #.... #.... #.... ....."},
    {'G', ".###. #...# #.... #.### #...# #...# .#### ....."},
    {'H', "#...# #...# #...# ##### #...# #...# #...# ....."},
    {'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ....."},
    {'J', "..### ...#. ...#. ...#. ...#. #..#. .##.. ....."},
    {'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...# ....."},
    {'L', "#.... #.... #.... #.... #.... #.... ##### ....."},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...# ....."},
    {'N', "#...# #...# ##..# #.#.# #..## #...# #...# ....."},
    {'O', ".###. #...# #...# #...# #...# #...# .###. ....."},
    {'P', "####. #...# #...# ####. #.... #.... #.... ....."},
    {'Q', ".###. #...# #...# #...# #.#.# #..#. .##.# ....."},
    {'R', "####. #...# #...# ####. #.#.. #..#. #...# ....."},
    {'S', ".#### #.... #.... .###. ....# ....# ####. ....."},
    {'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ....."},
    {'U', "#...# #...# #...# #...# #...# #...# .###. ....."},
    {'V', "#...# #...# #...# #...# #...# .#.#. ..#.. ....."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. ....."},
    {'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...# ....."},
    {'Y', "#...# #...# #...# .#.#. ..#.. ..#.. ..#.. ....."},
    {'Z', "##### ....# ...#. ..#.. .#... #.... ##### ....."},
    {'[', ".###. .#... .#... .#... .#... .#... .###. ....."},
    {'\\', "..... #.... .#... ..#.. ...#. ....# ..... ....."},
    {']', ".###. ...#. ...#. ...#. ...#. ...#. .###. ....."},
    {'^', "..#.. .#.#. #...# ..... ..... ..... ..... ....."},
    {'_', "..... ..... ..... ..... ..... ..... ..... #####"},
    {'`', ".#... ..#.. ...#. ..... ..... ..... ..... ....."},
    {'a', "..... ..... .###. ....# .#### #...# .#### ....."},
    {'b', "#.... #.... #.##. ##..# #...# #...# ####. ....."},
    {'c', "..... ..... .###. #.... #.... #...# .###. ....."},
    {'d', "....# ....# .##.# #..## #...# #...# .#### ....."},
    {'e', "..... ..... .###. #...# ##### #.... .###. ....."},
    {'f', "..##. .#..# .#... ###.. .#... .#... .#... ....."},
    {'g', "..... ..... .#### #...# #...# .#### ....# .###."},
    {'h', "#.... #.... #.##. ##..# #...# #...# #...# ....."},
    {'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. ....."},
    {'j', "...#. ..... ..##. ...#. ...#. ...#. #..#. .##.."},
    {'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#. ....."},
    {'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ....."},
    {'m', "..... ..... ##.#. #.#.# #.#.# #...# #...# ....."},
    {'n', "..... ..... #.##. ##..# #...# #...# #...# ....."},
    {'o', "..... ..... .###. #...# #...# #...# .###. ....."},
    {'p', "..... ..... ####. #...# #...# ####. #.... #...."},
    {'q', "..... ..... .##.# #..## #...# .#### ....# ....#"},
    {'r', "..... ..... #.##. ##..# #.... #.... #.... ....."},
    {'s', "..... ..... .###. #.... .###. ....# ####. ....."},
    {'t', ".#... .#... ###.. .#... .#... .#..# ..##. ....."},
    {'u', "..... ..... #...# #...# #...# #..## .##.# ....."},
    {'v', "..... ..... #...# #...# #...# .#.#. ..#.. ....."},
    {'w', "..... ..... #...# #...# #.#.# #.#.# .#.#. ....."},
    {'x', "..... ..... #...# .#.#. ..#.. .#.#. #...# ....."},
    {'y', "..... ..... #...# #...# #...# .#### ....# .###."},
    {'z', "..... ..... ##### ...#. ..#.. .#... ##### ....."},
    {'{', "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. ....."},
    {'|', "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ....."},
    {'}', ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... ....."},
    {'~', "..... ..... .#... #.#.# ...#. ..... ..... ....."},
};

// Letters and signs of the upper half drawn whole.
constexpr Glyph kUpperWhole[] = {
    {0x80, ".###. #...# #.... #.... #...# .###. ..#.. .##.."},  // C cedilla
    {0x86, "..#.. .#.#. ..#.. .#### #...# #..## .##.# ....."},  // a ring
    {0x87, "..... ..... .###. #.... #...# .###. ..#.. .##.."},  // c cedilla
    {0x8F, "..#.. .#.#. ..#.. .###. #...# ##### #...# ....."},  // A ring
    {0x91, "..... ..... ##.#. ..#.# ##### #.#.. ##.## ....."},  // ae
    {0x92, ".#### #.#.. #.#.. ##### #.#.. #.#.. #.### ....."},  // AE
    {0x98, ".#.#. ..... #...# #...# .#### ....# .###. ....."},  // y diaeresis
    {0x9B, "..... ....# .###. #..## #.#.# ##..# .###. #...."},  // o stroke
    {0x9C, "..##. .#..# .#... ###.. .#... .#..# #.##. ....."},  // pound
    {0x9D, ".#### #..## #.#.# #.#.# #.#.# ##..# ####. ....."},  // O stroke
    {0x9E, "..... #...# .#.#. ..#.. .#.#. #...# ..... ....."},  // multiply
    {0x9F, "...## ..#.. ..#.. .###. ..#.. ..#.. ##... ....."},  // f hook
    {0xA6, ".###. ....# .#### #...# .#### ..... ##### ....."},  // feminine ordinal
    {0xA7, ".###. #...# #...# #...# .###. ..... ##### ....."},  // masculine ordinal
    {0xA8, "..#.. ..... ..#.. .#... #.... #...# .###. ....."},  // inverted question
    {0xA9, ".###. #...# #.##. #.#.# #.##. #.#.# .###. ....."},  // registered
    {0xAA, "..... ..... ..... ##### ....# ....# ..... ....."},  // not
    {0xAB, "#.... #.... #..#. #.#.. .#.## #...# ...#. ...##"},  // one half
    {0xAC, "#.... #.... #..#. #.#.. .#.#. #.### ...#. ...#."},  // one quarter
    {0xAD, "..#.. ..... ..#.. ..#.. ..#.. ..#.. ..#.. ....."},  // inverted exclamation
    {0xAE, "..... ..#.# .#.#. #.#.. .#.#. ..#.# ..... ....."},  // left guillemet
    {0xAF, "..... #.#.. .#.#. ..#.# .#.#. #.#.. ..... ....."},  // right guillemet
    {0xB8, ".###. #...# #.##. #.#.# #.##. #...# .###. ....."},  // copyright
    {0xBD, "..#.. .###. #.#.. #.#.. #.#.# .###. ..#.. ....."},  // cent
    {0xBE, "#...# .#.#. ..#.. ##### ..#.. ##### ..#.. ....."},  // yen
    {0xCF, "..... #...# .###. .#.#. .###. #...# ..... ....."},  // currency
    {0xD0, ".#.#. ..#.. .#.#. ....# .#### #...# .###. ....."},  // eth
    {0xD1, "###.. #..#. #...# ###.# #...# #..#. ###.. ....."},  // capital eth
    {0xD5, "..### .#... ####. .#... ####. .#... ..### ....."},  // euro
    {0xDD, "..#.. ..#.. ..#.. ..... ..#.. ..#.. ..#.. ....."},  // broken bar
    {0xE1, ".##.. #..#. #..#. #.#.. #..#. #..#. #.#.. #...."},  // sharp s
    {0xE6, "..... ..... #..#. #..#. #..#. ###.# #.... #...."},  // micro
    {0xE7, "..... #.... ####. #...# #...# ####. #.... #...."},  // thorn
    {0xE8, "#.... ####. #...# #...# ####. #.... #.... ....."},  // capital thorn
    {0xEE, "##### ..... ..... ..... ..... ..... ..... ....."},  // macron
    {0xEF, "...#. ..#.. ..... ..... ..... ..... ..... ....."},  // acute accent
    {0xF0, "..... ..... ..... .###. ..... ..... ..... ....."},  // soft hyphen
    {0xF1, "..#.. ..#.. ##### ..#.. ..#.. ..... ##### ....."},  // plus-minus
    {0xF2, "..... ..... ..... ..... ..... ##### ..... #####"},  // double low line
    {0xF3, "##... .#... ##.#. .##.. ##.## #...# ...#. ...##"},  // three quarters
    {0xF4, ".#### ###.# ###.# .##.# ..#.# ..#.# ..#.# ....."},  // pilcrow
    {0xF5, ".###. #.... .##.. #..#. .##.. ...#. ###.. ....."},  // section
    {0xF6, "..... ..#.. ..... ##### ..... ..#.. ..... ....."},  // divide
    {0xF7, "..... ..... ..... ..... ..... ..#.. ...#. ..##."},  // cedilla
    {0xF8, ".##.. #..#. .##.. ..... ..... ..... ..... ....."},  // degree
    {0xF9, ".#.#. ..... ..... ..... ..... ..... ..... ....."},  // diaeresis
    {0xFA, "..... ..... ..... .##.. ..... ..... ..... ....."},  // middle dot
    {0xFB, ".#... ##... .#... ###.. ..... ..... ..... ....."},  // superscript one
    {0xFC, "##... ..#.. .#... ..#.. ##... ..... ..... ....."},  // superscript three
    {0xFD, "##... ..#.. .#... ###.. ..... ..... ..... ....."},  // superscript two
    {0xFE, "..... ..... .###. .###. .###. ..... ..... ....."},  // black square
};

// Accents on the two top rows, over a letter drawn on the six rows below.
constexpr const char* kAcute = "...#. ..#..";
// Like the other accents, two rows and one space: draw_rows started at row 0 moves down once and
// ends on row 1, which leaves rows 2 to 7 to the base letter.
constexpr const char* kGrave = ".#... ..#..";
constexpr const char* kCircumflex = "..#.. .#.#.";
// The blank second row keeps a gap between the dots and the letter.
constexpr const char* kDiaeresis = ".#.#. .....";
// Both rows carry ink: columns 1, 2 and 4 above, columns 0, 2 and 3 below.
constexpr const char* kTilde = ".##.# #.##.";

// Letters as they sit under an accent: small letters at their own height,
// capitals shortened to five rows.
constexpr const char* kBaseA = ".###. #...# ##### #...# #...# .....";
// Six rows, the last one blank, so a base drawn from row 2 has its foot on row 6, level with the
// plain letters in kAscii.
constexpr const char* kBaseE = "##### #.... ####. #.... ##### .....";
constexpr const char* kBaseI = ".###. ..#.. ..#.. ..#.. .###. .....";
constexpr const char* kBaseO = ".###. #...# #...# #...# .###. .....";
constexpr const char* kBaseU = "#...# #...# #...# #...# .###. .....";
// The plain 'N' without its first and last stem rows; the diagonal keeps its three steps.
constexpr const char* kBaseN = "#...# ##..# #.#.# #..## #...# .....";
constexpr const char* kBaseY = "#...# .#.#. ..#.. ..#.. ..#.. .....";
constexpr const char* kBasea = ".###. ....# .#### #...# .#### .....";
constexpr const char* kBasee = ".###. #...# ##### #.... .###. .....";
// Rows 2 to 7 of the plain 'i'. The dot on row 0 is left out because the accent takes that place.
constexpr const char* kBasei = ".##.. ..#.. ..#.. ..#.. .###. .....";
constexpr const char* kBaseo = ".###. #...# #...# #...# .###. .....";
constexpr const char* kBaseu = "#...# #...# #...# #..## .##.# .....";
constexpr const char* kBasen = "#.##. ##..# #...# #...# #...# .....";
// One stem row shorter than the plain 'y', so the tail ends on row 6 instead of row 7.
constexpr const char* kBasey = "#...# #...# .#### ....# .###. .....";

// `accent` must hold two rows and `base` six: the base is drawn from row 2 whatever the accent's
// length, and rows past the eighth are cut off.
struct Composed { uint8_t code; const char* accent; const char* base; };
// For 0x82, kAcute inks column 3 of row 0 (cell 3) and column 2 of row 1 (cell 8). Then the first
// row of kBasee, ".###.", lands on row 2 and inks cells 13 to 15. The shadow pass adds cells 4, 9
// and 16 beside them.
constexpr Composed kComposed[] = {
    {0x81, kDiaeresis, kBaseu}, {0x82, kAcute, kBasee}, {0x83, kCircumflex, kBasea},
    {0x84, kDiaeresis, kBasea}, {0x85, kGrave, kBasea}, {0x88, kCircumflex, kBasee},
    {0x89, kDiaeresis, kBasee}, {0x8A, kGrave, kBasee}, {0x8B, kDiaeresis, kBasei},
    {0x8C, kCircumflex, kBasei}, {0x8D, kGrave, kBasei}, {0x8E, kDiaeresis, kBaseA},
    {0x90, kAcute, kBaseE}, {0x93, kCircumflex, kBaseo}, {0x94, kDiaeresis, kBaseo},
    {0x95, kGrave, kBaseo}, {0x96, kCircumflex, kBaseu}, {0x97, kGrave, kBaseu},
    {0x99, kDiaeresis, kBaseO}, {0x9A, kDiaeresis, kBaseU}, {0xA0, kAcute, kBasea},
    {0xA1, kAcute, kBasei}, {0xA2, kAcute, kBaseo}, {0xA3, kAcute, kBaseu},
    {0xA4, kTilde, kBasen}, {0xA5, kTilde, kBaseN}, {0xB5, kAcute, kBaseA},
    {0xB6, kCircumflex, kBaseA}, {0xB7, kGrave, kBaseA}, {0xC6, kTilde, kBasea},
    {0xC7, kTilde, kBaseA}, {0xD2, kCircumflex, kBaseE}, {0xD3, kDiaeresis, kBaseE},
    {0xD4, kGrave, kBaseE}, {0xD6, kAcute, kBaseI}, {0xD7, kCircumflex, kBaseI},
    {0xD8, kDiaeresis, kBaseI}, {0xDE, kGrave, kBaseI}, {0xE0, kAcute, kBaseO},
    {0xE2, kCircumflex, kBaseO}, {0xE3, kGrave, kBaseO}, {0xE4, kTilde, kBaseo},
    {0xE5, kTilde, kBaseO}, {0xE9, kAcute, kBaseU}, {0xEA, kCircumflex, kBaseU},
    {0xEB, kGrave, kBaseU}, {0xEC, kAcute, kBasey}, {0xED, kAcute, kBaseY},
};

// Line characters by their arms: up, down, left, right; 1 single, 2 double.
struct Box { uint8_t code; uint8_t up, down, left, right; };
// Within an entry, the arms that are not 0 all have the same weight. draw_box relies on this: it
// picks where an arm ends from that arm's own weight and never looks at the weight of the arms it
// meets.
constexpr Box kBoxes[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0},
    {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1},
    {0xC1, 1, 0, 1, 1}, {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1},
    {0xC5, 1, 1, 1, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2},
    {0xCB, 0, 2, 2, 2}, {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2},
    {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

using Cell = uint8_t[48];

// Ink from five-column rows, then the shadow right of every ink pixel.
constexpr void draw_rows(Cell& cell, const char* rows, int32_t first_row) {
    // `r` is the row in the cell, not in the string, so the same parser serves whole glyphs
    // (first_row 0) and base letters (first_row 2).
    int32_t r = first_row, c = 0;
    // The bound on `r` keeps writes inside the 48 cells. A base letter started at row 2 reaches
    // row 7 after its five spaces; a seventh row would end the loop before drawing.
    for (const char* p = rows; *p && r < 8; ++p) {
        if (*p == ' ') { ++r; c = 0; continue; }
        // Column 5 is kept free for the shadow, and a sixth character in a row is ignored. Without
        // the c < 5 test an overlong row would run on into the next one, as r * 6 + 6 is column 0
        // of row r + 1. A '.' writes nothing, so a second call adds to the first.
        if (c < 5 && *p == '#') cell[r * 6 + c] = 1;
        ++c;
    }
}

// Call this once the ink of a glyph is complete, since ink laid afterwards would have no shadow.
// Shadow only fills empty cells beside ink (1), so it never covers ink and never casts a shadow
// itself: the row "#.#.#" becomes 121212 and ".###." becomes 011120.
constexpr void add_shadow(Cell& cell) {
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 5; c > 0; --c)
            if (cell[r * 6 + c - 1] == 1 && cell[r * 6 + c] == 0) cell[r * 6 + c] = 2;
}

// Draws each arm from its edge of the cell to the joint. Lines reach rows 0 and 7 and columns 0
// and 5, so neighbouring characters connect. An arm of kind 0 draws nothing, and arms may overlap
// at the joint because inking a pixel twice changes nothing.
constexpr void draw_box(Cell& cell, const Box& b) {
    auto ink = [&](int32_t r, int32_t c) { cell[r * 6 + c] = 1; };
    // A single upright stands on column 2, a double one on columns 1 and 3. Both ends of the range
    // are included.
    auto vertical = [&](int32_t kind, int32_t from, int32_t to) {
        for (int32_t r = from; r <= to; ++r) {
            if (kind == 1) ink(r, 2);
            if (kind == 2) { ink(r, 1); ink(r, 3); }
        }
    };
    // A single bar lies on row 3, a double one on rows 2 and 4. The end points chosen below depend
    // on these rows and on the columns of `vertical`.
    auto horizontal = [&](int32_t kind, int32_t from, int32_t to) {
        for (int32_t c = from; c <= to; ++c) {
            if (kind == 1) ink(3, c);
            if (kind == 2) { ink(2, c); ink(4, c); }
        }
    };
    // A double upper arm that meets a bar goes down to row 4, the lower of the two bars; stopping
    // at row 3 would leave 0xBC open at its corner. In the other cases row 3 is enough: it is the
    // single bar, or the row where the lower arm begins.
    vertical(b.up, 0, b.left || b.right ? (b.up == 2 ? 4 : 3) : 3);
    // The mirror case: a double lower arm that meets a bar starts at row 2, the upper bar. With no
    // bar it starts at row 3, so 0xBA has rows 0 to 3 from the upper arm and 3 to 7 from this one,
    // a line without a break.
    vertical(b.down, b.left || b.right ? (b.down == 2 ? 2 : 3) : 3, 7);
    // Where an upright is met, a double left arm runs to column 3, the far upright of the pair,
    // and a single one to the stem on column 2. With no upright it covers columns 0 to 2, half the
    // cell.
    horizontal(b.left, 0, b.up || b.down ? (b.left == 2 ? 3 : 2) : 2);
    // A double right arm starts at column 1, the left upright of the pair, and a single one at the
    // stem. With no upright it starts at column 3, so the two halves of 0xC4 are columns 0 to 2
    // and 3 to 5.
    horizontal(b.right, b.up || b.down ? (b.right == 2 ? 1 : 2) : 3, 5);
}

// Shades (0xB0 to 0xB2) and blocks: every sixth, third or half pixel inked.
constexpr void draw_fill(Cell& cell, uint8_t code) {
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 6; ++c) {
            // Of the 48 pixels, 0xB0 inks 16 (columns 0 and 3 on even rows, 2 and 5 on odd ones),
            // 0xB1 inks 24 and 0xB2 inks 32. Each pattern repeats within six columns, so shades
            // placed side by side join without a seam. Any code not tested here gets the upper
            // half, so a new code needs its own case.
            bool on = code == 0xB0   ? (r % 2 == 0 && c % 3 == 0) || (r % 2 == 1 && c % 3 == 2)
                      : code == 0xB1 ? (r + c) % 2 == 0
                      : code == 0xB2 ? (r + c) % 3 != 0
                      : code == 0xDB ? true
                      : code == 0xDC ? r >= 4
                                     : r < 4;  // 0xDF
            if (on) cell[r * 6 + c] = 1;
        }
}

// The struct is there because a function cannot return a bare array. Each cell holds 48 codes, row
// by row, six to a row.
struct Bitmap { uint8_t cells[256][48]; };

constexpr Bitmap build_bitmap() {
    // The zeroing matters: codes that no table names, such as 0 to 0x20 and 0x7F, stay blank, and
    // add_shadow recognises free pixels by their 0.
    Bitmap b{};
    for (const Glyph& g : kAscii) { draw_rows(b.cells[g.code], g.rows, 0); add_shadow(b.cells[g.code]); }
    for (const Glyph& g : kUpperWhole) { draw_rows(b.cells[g.code], g.rows, 0); add_shadow(b.cells[g.code]); }
    for (const Composed& g : kComposed) {
        // Accent and base go into the same cell on separate rows, and one shadow pass after both
        // covers the whole letter.
        draw_rows(b.cells[g.code], g.accent, 0);
        draw_rows(b.cells[g.code], g.base, 2);
        add_shadow(b.cells[g.code]);
    }
    // No add_shadow here or for the fills: these shapes use column 5 for ink, and a shadow would
    // fill the gaps in the shades and between double lines.
    for (const Box& g : kBoxes) draw_box(b.cells[g.code], g);
    // The casts make this a list of uint8_t, the type draw_fill takes; bare literals would make it
    // a list of int. The codes must match the cases in draw_fill.
    for (uint8_t code : {uint8_t(0xB0), uint8_t(0xB1), uint8_t(0xB2), uint8_t(0xDB), uint8_t(0xDC), uint8_t(0xDF)})
        draw_fill(b.cells[code], code);
    return b;
}

// Evaluated while compiling, so the table is ready before any start-up code runs. A drawing
// function that wrote outside its array would stop the build, since constant evaluation rejects
// such an access.
constexpr Bitmap kBitmap = build_bitmap();

// The one glyph whose shape is fixed by the font's documentation.
constexpr bool rows_are(const uint8_t* cell, const char* expected) {
    // `expected` holds one digit per pixel. A literal that is too short fails at its terminator: 0
    // - '0' is -48, which no cell holds.
    for (int32_t i = 0; i < 48; ++i)
        if (cell[i] != expected[i] - '0') return false;
    return true;
}
// Covers draw_rows and add_shadow together: row 0 of 'A', ".###.", must give 011120 and row 3,
// "#####", must give 111112. A change to the 'A' entry or to the shadow rule stops the build here.
static_assert(rows_are(kBitmap.cells[size_t{'A'}], "011120120012120012111112120012120012120012000000"));

}  // namespace

// The mask keeps the index within the 256 cells: 256 gives glyph 0 and -1 gives glyph 255. The
// pointer refers to constant data that lasts as long as the program, so callers must not free it.
// system_font_build indexes a table of three colours with these codes, so they must stay within 0
// to 2.
const uint8_t* sysfont_glyph(int32_t code) { return kBitmap.cells[code & 0xFF]; }

}  // namespace text2d
