// state.hpp: the text module's records and its one module-wide state object
// (services, font table, text table, the text_* globals), with the small
// helpers every file of the module shares: argument pops, results, reports.
#pragma once

#include <krv/krv.h>

#include <cstddef>
#include <cstdint>

namespace text2d {

constexpr int32_t kRefused = INT32_MIN;  // the refusal result, "min_int"
constexpr int32_t kGlyphs = 256;

// Capacities: the font table starts at 5 and grows by 4 up to 65537; the text
// table starts at 16 and grows by 16 up to 65536.
constexpr int32_t kFontStart = 5, kFontStep = 4, kFontMax = 65537;
constexpr int32_t kTextStart = 16, kTextStep = 16, kTextMax = 65536;

// One glyph of a font, as the file gave it.
struct GlyphEntry {
    int32_t file_offset, y_offset, width, height;
};

// How composing copies the glyph of one character code, derived once from
// its entry and map (compose.cpp): the rows that can ever land in a map, the
// bytes of each and the pen step. Nothing is copied when rows is 0. Glyph
// maps are recoloured in place and never resized, so `pixels` stays valid
// until the map is freed, which zeroes the font slot.
struct GlyphCopy {
    const uint8_t* pixels;  // the first row copied, inside the glyph map
    int32_t stride;         // bytes per row of the glyph map
    int32_t bytes;          // bytes copied per row
    int32_t advance;        // pen step after the character
    int32_t left;           // pixels from the pen to the first column copied
    int16_t rows, top;      // rows copied and the map row of the first (0 or more)
    uint8_t blocks;         // the block pattern of a row of `bytes` (compose.cpp)
};

// One font slot; slot 0 is the built-in font.
struct FontRecord {
    uint8_t in_use;
    uint8_t map_flag;      // flag byte of every glyph and composed map
    char name[82];         // the file name when shorter than 80 characters
    int32_t space_width;   // advance of code 32 when nonzero
    int32_t height;        // line height: every composed string is this high
    int32_t depth;         // depth of the file (screen depth for the built-in font)
    uint8_t direct_codes;  // 0: codes go through the 1252 -> 858 map first
    GlyphEntry glyphs[kGlyphs];
    KrvMap* glyph_maps[kGlyphs];
    // By character code, for maps of copies_bpp bytes a pixel; 0: to be made.
    // Whatever changes a glyph entry or a glyph map's pixels sets copies_bpp
    // to 0 (zeroing the slot does), and composing makes them again.
    mutable GlyphCopy copies[kGlyphs];
    mutable int32_t copies_bpp;
    mutable int32_t copies_bottom;  // the row below the lowest copied; INT32_MAX when a code steps back
};

// What a text shows.
enum TextKind : int32_t {
    kFixed = 0, kString = 1, kByte = 2, kWord = 3, kDword = 4,
    kFloat = 5, kDouble = 6, kFollowedString = 7
};

// The last value formatted, in its own width.
union LastValue {
    int8_t i8; uint8_t u8; int16_t i16; uint16_t u16; int32_t i32; uint32_t u32;
    float f; double d; intptr_t p; uint64_t bits;
};

// One text object; identifier = slot + 1. A text lives in two tables of
// the same slots: this record, one cache line, holds all that a frame reads
// of a text that did not change, and its TextLook the rest. A frame over
// many texts then drags one line a text through the cache, not three. An
// unlocked text stamped with the frame's fields (fields_stamp) is drawn from
// this line alone.
struct alignas(64) TextRecord {
    uint8_t in_use;
    uint8_t dirty;          // the string changed: compose again
    uint8_t locked, visible;
    int32_t kind;
    uint32_t target;        // the drawing target used while the text is locked
    int32_t is_unsigned;
    void* variable;         // followed numeric variable or null
    LastValue last_value;
    KrvMap* map;            // the composed map, null until the first composition
    int32_t unused;         // free: a draw record's spare_b is always 0
    uint32_t fields_stamp;  // State::fields_stamp when it last held the frame's fields; 0: never
    int32_t x, y, z;
};
static_assert(sizeof(TextRecord) == 64);
// The frame reads a record's flags and kind, and writes a draw record's slot
// and cleared word, as whole words: little-endian order is assumed.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// The rest of a text: first what the draw callback copies, in draw record
// order from angle to shear_y (so it copies them as two blocks), then what
// is read only when the shown string changes. The fields the text_* globals
// feed change only by copy_globals (hooks.cpp), for a new text (which is
// dirty) and for locked texts.
struct alignas(64) TextLook {
    int32_t angle;
    int32_t size;           // always 100
    int32_t size_x, size_y;
    int32_t flags, region;
    int32_t spare_a;        // always 0
    int32_t fx_mode, fx_color, fx_intensity, alpha;
    int32_t transform_order, shear_x, shear_y;
    int32_t destination_file, destination_graph;
    int32_t font, align;
    uint8_t fixed;
    int32_t follow;
    intptr_t source;        // raw string value; for kind 7 the followed variable
    char* string;           // the text's own buffer
    int32_t buffer_size;    // bytes of `string`: no copy into it runs past this
    int32_t direct_codes, width, height;
    int32_t digits;         // decimals of a floating value (the rectangle a record gives is always -1)
};
static_assert(sizeof(TextLook) == 128);

// The callback's block copies need the draw record's spacing from angle to
// alpha and from transform_order to shear_y.
#define KRV_TEXT_SPACED_AS_DRAW(a, b) \
    static_assert(offsetof(TextLook, b) - offsetof(TextLook, a) == offsetof(DrawRecord, b) - offsetof(DrawRecord, a))
KRV_TEXT_SPACED_AS_DRAW(angle, size);
KRV_TEXT_SPACED_AS_DRAW(angle, size_x);
KRV_TEXT_SPACED_AS_DRAW(angle, size_y);
KRV_TEXT_SPACED_AS_DRAW(angle, flags);
KRV_TEXT_SPACED_AS_DRAW(angle, region);
KRV_TEXT_SPACED_AS_DRAW(angle, spare_a);
KRV_TEXT_SPACED_AS_DRAW(angle, fx_mode);
KRV_TEXT_SPACED_AS_DRAW(angle, fx_color);
KRV_TEXT_SPACED_AS_DRAW(angle, fx_intensity);
KRV_TEXT_SPACED_AS_DRAW(angle, alpha);
KRV_TEXT_SPACED_AS_DRAW(transform_order, shear_x);
KRV_TEXT_SPACED_AS_DRAW(transform_order, shear_y);
#undef KRV_TEXT_SPACED_AS_DRAW
static_assert(offsetof(DrawRecord, y) - offsetof(DrawRecord, x) == offsetof(TextRecord, y) - offsetof(TextRecord, x));

// The 16 text_* globals, in registration order.
enum Global {
    gZ, gAngle, gSizeX, gSizeY, gShearX, gShearY, gTfmOrder, gFlags, gRegion,
    gFxMode, gFxColor, gFxIntensity, gAlpha, gDestFile, gDestGraph, gVisible, kGlobalCount
};

// An unlocked text's fields from angle to destination_graph, as 32-bit
// values: what it holds after taking the text_* globals.
constexpr int32_t kTextFields = 16;
static_assert(offsetof(TextLook, destination_graph) + 4 - offsetof(TextLook, angle) == kTextFields * 4);

// A glyph copy request: source x, source y, destination x, destination y, width, height.
struct GlyphRect {
    int32_t sx, sy, dx, dy, w, h;
};

// The walk that copies a string's glyphs into a map, with the copy routine
// for the screen depth and copy mode built in.
using ComposeLoop = void (*)(const FontRecord& f, const char* s, KrvMap* map);

// A count that also counts how often it was changed: the frame hook learns
// from texts_locked whether any text may have been locked, changed and
// unlocked again since the last frame.
struct ChangeCount {
    int32_t value = 0;
    uint32_t changes = 0;
    operator int32_t() const { return value; }
    ChangeCount& operator=(int32_t v) { value = v; ++changes; return *this; }
    ChangeCount& operator+=(int32_t d) { value += d; ++changes; return *this; }
    ChangeCount& operator-=(int32_t d) { value -= d; ++changes; return *this; }
    ChangeCount& operator++() { return *this += 1; }
    ChangeCount& operator--() { return *this -= 1; }
};

// A fields stamp no text ever holds.
constexpr uint32_t kNoStamp = UINT32_MAX;

// Everything the module holds, from its start hook to its shutdown hook.
struct State {
    RuntimeServices* rt = nullptr;
    FontRecord* fonts = nullptr;
    int32_t font_capacity = 0;
    int32_t fonts_loaded = 0;
    TextRecord* texts = nullptr;
    TextLook* text_looks = nullptr;     // the rest of each text, by the same slot
    int32_t text_capacity = 0;          // the records scripts see: grows by 16
    int32_t text_allocated = 0;         // records behind `texts`, zero beyond text_capacity
    int32_t* free_texts = nullptr;      // min-heap of the free slots below text_capacity
    int32_t free_text_count = 0;
    int32_t texts_written = 0, texts_fixed = 0;
    ChangeCount texts_locked;
    int32_t writer_behaviour = 1;
    int32_t screen_depth = 0;
    int32_t* globals[kGlobalCount] = {};
    int32_t drawn_globals[kGlobalCount] = {};  // the globals as this frame's hook found them
    int32_t drawn_fields[kTextFields] = {};    // and as an unlocked text holds them
    int32_t drawn_routine = 0;                 // the drawing routine those fields ask for
    KrvDrawRoutine drawn_draw = nullptr;       // and that routine as the host gave it this frame
    // Raised whenever the frame's fields may differ from the last frame's for
    // a text that holds the last ones: the fields changed, or a text was
    // locked or unlocked (only locked texts take other values). Never 0.
    uint32_t fields_stamp = 1;
    uint32_t drawn_stamp = kNoStamp;           // fields_stamp when this frame has its routine, else kNoStamp
    uint32_t stamped_lock_changes = 0;         // texts_locked.changes when it was last raised
    uint32_t sys_ink = 0, sys_shadow = 0, sys_background = 0;
    KrvMap* screen_text_map = nullptr;
    DrawRecord put_record = {};
    ComposeLoop compose_loop = nullptr;  // chosen by select_glyph_copy
    char** screen_texts = nullptr;       // strings of queued screen texts, oldest first
    int32_t screen_texts_used = 0, screen_texts_capacity = 0;
    int32_t screen_texts_older = 0;      // how many were queued before the last frame hook
};
extern State S;

// The rest of a text's record.
inline TextLook& look_of(const TextRecord& t) { return S.text_looks[&t - S.texts]; }

inline GraphicsServices* gfx() { return S.rt->graphics; }
inline FileServices* files() { return S.rt->files; }
inline int32_t current_screen_depth() { return gfx()->screen->depth; }
inline int32_t global(Global g) { return *S.globals[g]; }
// The registered name of a text_* global.
const char* global_name(int32_t g);

// Argument pops and results, named after the operations they use.
inline int32_t arg_count() { return S.rt->arg_count(); }
inline int32_t pop_int() { return S.rt->pop_int(); }
inline uint32_t pop_uint() { return S.rt->pop_uint(); }
inline const char* pop_string() { return S.rt->pop_string(); }
inline int32_t ret(int32_t value) { return S.rt->return_int(value); }
// A raw "S" or "V" value above 255 that the host knows as no text: never an address to read.
inline bool raw_is_no_text(int32_t raw) {
    return uint32_t(raw) > KRV_RAW_CHAR_MAX && S.rt->string_is_invalid && S.rt->string_is_invalid(raw);
}

// Reports an integer detail and gives the refusal value.
int32_t fail(int32_t code, const char* name, int32_t position, int32_t value);
// Reports a text detail (a file name) and gives the refusal value.
int32_t fail_text(int32_t code, const char* name, int32_t position, const char* text);
// Reports with every detail 0 ("KRV_mod_text2D internal" and the put functions).
void report_plain(int32_t code, const char* name);

// Bytes per pixel of a map, from its own sizes (1 when it cannot tell).
inline int32_t map_bpp(const KrvMap* m) {
    return m->pixel_count > 0 && m->byte_size >= m->pixel_count ? m->byte_size / m->pixel_count : 1;
}
// Bytes per pixel of a depth: 8 -> 1, 16 -> 2, 32 -> 4.
inline int32_t depth_bpp(int32_t depth) { return depth == 16 ? 2 : depth == 32 ? 4 : 1; }

// ---- fonts (fonts.cpp, sysfont.cpp) ----
FontRecord* font_get(int32_t id);          // in use and in range, else null
int32_t font_load(const char* name, const char* key);  // identifier, or kRefused after a report
void font_table_create();
void font_table_release();
void font_slot_clear(FontRecord& f);       // map_free every glyph map, zero the slot
int32_t font_take_slot();                  // first free slot from 1, growing; -1 if refused
void system_font_build();
void system_font_release();
void system_font_refresh();
extern const uint8_t codepage_map[256];
// The 48 codes (0 background, 1 ink, 2 shadow) of one built-in glyph, rows top first.
const uint8_t* sysfont_glyph(int32_t code);

// ---- measuring and composing (compose.cpp) ----
int32_t measure_string(const FontRecord& f, const char* s);
void set_control_point(KrvMap* map, int32_t align);
void compose_string(const FontRecord& f, const char* s, int32_t align, KrvMap* map);
void select_glyph_copy();  // the copy routine by screen depth, copy mode and processor
void glyph_copies_make(const FontRecord& f);  // the font's GlyphCopy records for the screen depth
// The walks for a depth: groups of 16 bytes, 8 bytes at a time, and groups of
// 32 where the processor has them; gives how many it wrote.
int32_t glyph_copy_routines(int32_t depth, ComposeLoop out[3]);

// ---- text objects (texts.cpp) ----
void text_table_create();
void text_table_release();
TextRecord* text_get(int32_t id);          // 1..capacity, in use or not
void text_delete_record(TextRecord& t);
void text_buffer_copy(TextLook& l, const char* s);  // bounded by buffer_size

// ---- immediate drawing (immediate.cpp) ----
void screen_texts_release(bool all);  // frees the strings of frames that are over; all: every one

// ---- hooks (hooks.cpp) ----
int32_t text_update(int32_t slot);
// The host routine for a transform: plain, scaled, sheared, rotated,
// rotated and scaled, or all of them.
inline KrvDrawRoutine choose_routine(int32_t angle, int32_t size, int32_t size_x, int32_t size_y,
                                     int32_t shear_x, int32_t shear_y) {
    GraphicsServices* g = gfx();
    bool sheared = shear_x || shear_y;
    bool scaled = size != 100 || size_x != 100 || size_y != 100;
    if (angle == 0) return sheared ? g->draw_sheared : scaled ? g->draw_scaled : g->draw_plain;
    return sheared ? g->draw_transformed : scaled ? g->draw_rotated_scaled : g->draw_rotated;
}

// ---- handlers, by family; the registration table lists them ----
int32_t h_load_fnt();
int32_t h_unload_fnt();
int32_t h_fnt_clone();
int32_t h_fnt_convert_palette();
int32_t h_fnt_get_strheight();
int32_t h_fnt_get_strwidth();
int32_t h_fnt_set_color();
int32_t h_textlib_get_fntsloaded();

int32_t h_write_string();
int32_t h_write_sbyte();
int32_t h_write_byte();
int32_t h_write_sword();
int32_t h_write_word();
int32_t h_write_int();
int32_t h_write_dword();
int32_t h_write_float();
int32_t h_write_double();
int32_t h_write_in_map();
int32_t h_writer_get_behaviour();
int32_t h_writer_set_behaviour();
int32_t h_delete_text();
int32_t h_text_exists();
int32_t h_textlib_get_textswritten();
int32_t h_textlib_get_textsfixed();
int32_t h_textlib_get_textslocked();

int32_t h_text_move();
int32_t h_text_fix();
int32_t h_text_get_align();
int32_t h_text_get_alpha();
int32_t h_text_get_angle();
int32_t h_text_get_destination();
int32_t h_text_get_flags();
int32_t h_text_get_fnt();
int32_t h_text_get_fx();
int32_t h_text_get_height();
int32_t h_text_get_pos();
int32_t h_text_get_region();
int32_t h_text_get_shear();
int32_t h_text_get_size();
int32_t h_text_get_tfmorder();
int32_t h_text_get_type();
int32_t h_text_get_value();
int32_t h_text_get_visible();
int32_t h_text_get_width();
int32_t h_text_get_x();
int32_t h_text_get_y();
int32_t h_text_get_z();
int32_t h_text_is_fixed();
int32_t h_text_is_locked();
int32_t h_text_lock();
int32_t h_text_unlock();
int32_t h_text_set_alpha();
int32_t h_text_set_angle();
int32_t h_text_set_color();
int32_t h_text_set_destination();
int32_t h_text_set_flags();
int32_t h_text_set_fx();
int32_t h_text_set_region();
int32_t h_text_set_shear();
int32_t h_text_set_size();
int32_t h_text_set_tfmorder();
int32_t h_text_set_visible();
int32_t h_text_set_z();

int32_t h_map_put_text();
int32_t h_ground_put_text();
int32_t h_screen_draw_text();

void hook_start();
void hook_frame();
void hook_screen();
void hook_shutdown();

}  // namespace text2d
