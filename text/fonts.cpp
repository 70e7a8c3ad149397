// fonts.cpp: the font table and FNT loading, cloning and unloading.
// Fonts are read through the host's file layer (which unwraps the compressed
// and encrypted containers) and converted to the screen depth once, at load.
//
// Hostile files: every read is checked, and a file that ends early is refused
// with 115 like an unknown header. Glyph tables are bounded before anything
// is allocated: a width outside -kMaxSide..kMaxSide, a height outside
// 0..kMaxSide or a y offset outside -kMaxSide..kMaxSide in any entry refuses
// the file with 115, so width * height * 4 always fits an int. Maps made
// before a failure are released and the slot stays free.
#include "fnt_format.hpp"
#include "state.hpp"

#include <cstdlib>
#include <cstring>

namespace text2d {

namespace {

constexpr int32_t kMaxSide = 2048;

// Reads through the host file layer; the first short read sticks.
struct Reader {
    HostFile* file;
    bool ok = true;
    bool read(void* buffer, int32_t bytes, int32_t decrypt) {
        if (ok && bytes > 0) ok = files()->read(buffer, 1, bytes, decrypt, file) == bytes;
        return ok;
    }
    void close() {
        if (file) files()->close(file);
        file = nullptr;
    }
};

struct FntVariant { const char* magic; int32_t depth; bool classic; };
constexpr FntVariant kVariants[] = {
    {kFntClassicMagic, 8, true},
    {kFnt8Magic, 8, false},
    {kFnt16Magic, 16, false},
    {kFnt32Magic, 32, false},
};

// The first seven header bytes decide; the eighth is not looked at.
const FntVariant* match_variant(const char header[8]) {
    for (const FntVariant& v : kVariants)
        if (std::memcmp(header, v.magic, 7) == 0) return &v;
    return nullptr;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool entry_in_bounds(const GlyphEntry& g) {
    return g.width >= -kMaxSide && g.width <= kMaxSide && g.height >= 0 && g.height <= kMaxSide &&
           g.y_offset >= -kMaxSide && g.y_offset <= kMaxSide;
}

// The glyph table as the file gives it: width, height, y offset, data offset.
bool read_glyph_table(Reader& in, GlyphEntry out[kGlyphs]) {
    static uint8_t raw[kGlyphs * 16];
    if (!in.read(raw, sizeof raw, 0)) return false;
    for (int32_t i = 0; i < kGlyphs; ++i) {
        const uint8_t* e = raw + i * 16;
        out[i] = {int32_t(le32(e + 12)), int32_t(le32(e + 8)), int32_t(le32(e)), int32_t(le32(e + 4))};
        if (!entry_in_bounds(out[i])) return false;
    }
    return true;
}

void set_map_flag(KrvMap* m, uint8_t flag) { if (flag) m->flag = 1; }

// Replaces one glyph map by a screen-depth map of the same size whose pixels
// `convert` computes from the old ones.
template <class Convert>
bool replace_map(KrvMap*& slot, Convert convert) {
    KrvMap* old = slot;
    KrvMap* m = gfx()->map_new(old->width, old->height, S.screen_depth, 1);
    if (!m) return false;
    m->flag = old->flag;
    int32_t n = old->pixel_count < m->pixel_count ? old->pixel_count : m->pixel_count;
    convert(old, m, n);
    gfx()->map_free(old);
    slot = m;
    return true;
}

// Conversion of a loaded font to the screen depth (palette colours to direct
// pixels, RGB565 to 0x00RRGGBB). The file's depth stays in the record.
bool convert_to_screen(FontRecord& f, uint8_t palette[768], bool classic) {
    int32_t screen = S.screen_depth;
    if (f.depth == 8 && screen != 8) {
        if (classic)
            for (int32_t i = 0; i < 768; ++i) palette[i] = uint8_t(palette[i] << 2);
        for (KrvMap*& slot : f.glyph_maps) {
            if (!slot) continue;
            bool ok = replace_map(slot, [&](const KrvMap* from, KrvMap* to, int32_t n) {
                const uint8_t* src = static_cast<const uint8_t*>(from->pixels);
                for (int32_t i = 0; i < n; ++i) {
                    const uint8_t* c = palette + src[i] * 3;
                    if (screen == 16)
                        static_cast<uint16_t*>(to->pixels)[i] =
                            uint16_t((c[0] & 0xF8) << 8 | (c[1] & 0xFC) << 3 | c[2] >> 3);
                    else
                        static_cast<uint32_t*>(to->pixels)[i] = uint32_t(c[0]) << 16 | c[1] << 8 | c[2];
                }
            });
            if (!ok) return false;
        }
    } else if (f.depth == 16 && screen == 32) {
        for (KrvMap*& slot : f.glyph_maps) {
            if (!slot) continue;
            bool ok = replace_map(slot, [](const KrvMap* from, KrvMap* to, int32_t n) {
                const uint16_t* src = static_cast<const uint16_t*>(from->pixels);
                uint32_t* dst = static_cast<uint32_t*>(to->pixels);
                for (int32_t i = 0; i < n; ++i) {
                    uint32_t p = src[i];
                    dst[i] = (p & 0xF800) << 8 | (p & 0x07E0) << 5 | (p & 0x001F) << 3;
                }
            });
            if (!ok) return false;
        }
    }
    return true;
}

// Opens the file and leaves it positioned at the font's own header, having
// unwrapped the compressed container. Null after a report.
HostFile* open_font_file(const char* name, const char* key) {
    HostFile* file = files()->open(name, KRV_MODE_R, 1, key);
    if (!file) return nullptr;
    // Bytes 8 to 15 of the file tell a compressed container.
    char probe[16] = {};
    files()->read(probe, 1, 4, 0, file);
    files()->read(probe, 1, 4, 0, file);
    files()->read(probe, 1, 8, 0, file);
    if (std::strcmp(probe, kGzMagic) == 0) {
        files()->close(file);
        file = files()->open(name, KRV_MODE_RZ, 1, key);
        // A stream too short for these 8 bytes is opened all the same: the
        // header read after them fails and refuses it with 115.
        if (file) files()->read(probe, 1, 8, 0, file);
    } else {
        files()->seek(file, 0, 0);
    }
    return file;
}

// Steps 5 to 14 of loading into slot `id`; gives the identifier or refuses
// after its report. On refusal the file is closed and the slot left free.
int32_t load_into(int32_t id, const char* name, const char* key, HostFile* file) {
    Reader in{file};
    FontRecord& f = S.fonts[id];
    char header[9] = {};
    if (!in.read(header, 8, 0)) { in.close(); return fail_text(115, "FNT_LOAD", 1, name); }
    bool encrypted = false;
    if (std::strcmp(header, kKvMagic) == 0) {
        char check[17] = {};
        bool got = in.read(check, 16, 1);
        // The block is enciphered with the file's key, so every key can be
        // checked: a wrong key is refused instead of yielding scrambled glyphs.
        if (!key || std::strcmp(check, kContainerCheck) != 0) {
            in.close();
            return fail_text(204, "FNT_LOAD", 2, name);
        }
        if (!got || !in.read(header, 8, 0)) { in.close(); return fail_text(115, "FNT_LOAD", 1, name); }
        encrypted = true;
    }
    const FntVariant* v = match_variant(header);
    if (!v || v->depth > S.screen_depth) { in.close(); return fail_text(115, "FNT_LOAD", 1, name); }

    static uint8_t palette[768];
    std::memset(palette, 0, sizeof palette);
    if (v->depth == 8) {
        uint8_t ranges[576];
        in.read(palette, 768, 0);
        if (v->classic) in.read(ranges, 576, 0);
        if (in.ok && S.screen_depth == 8 && *gfx()->palette_remap_active) gfx()->palette_prepare_remap(palette);
    }
    uint8_t flags_le[4] = {};
    static GlyphEntry table[kGlyphs];
    in.read(flags_le, 4, 0);
    if (!in.ok || !read_glyph_table(in, table)) { in.close(); return fail_text(115, "FNT_LOAD", 1, name); }
    uint8_t map_flag = le32(flags_le) >> 31;

    int64_t sum = 0, count = 0, height = 0;
    for (const GlyphEntry& g : table) {
        if (g.width) { sum += g.width; ++count; }
        if (g.height && g.height + g.y_offset > height) height = g.height + g.y_offset;
    }
    std::memset(&f, 0, sizeof f);
    for (GlyphEntry& g : f.glyphs) g = {-1, -1, 0, 0};
    if (std::strlen(name) < 80) std::strcpy(f.name, name);
    f.height = int32_t(height);
    f.depth = v->depth;
    f.direct_codes = v->classic ? 0 : 1;
    f.space_width = table[32].width == 0 && count ? int32_t((sum / count) >> 1) : 0;

    int32_t bpp = v->depth / 8;
    int32_t decrypt = encrypted && key && *key ? 1 : 0;
    bool remap = S.screen_depth == 8 && *gfx()->palette_remap_active;
    for (int32_t c = 0; c < kGlyphs; ++c) {
        const GlyphEntry& g = table[c];
        if (g.file_offset == 0) continue;
        f.glyphs[c] = g;
        KrvMap* m = nullptr;
        // A map needs both sides: a zero-high glyph only advances the pen.
        if (c == 32 && f.space_width) {
            if (f.height > 0) m = gfx()->map_new(f.space_width, f.height, v->depth, 1);
        } else if (g.width <= 0) {
            continue;
        } else if (g.height > 0) {
            m = gfx()->map_new(g.width, g.height, v->depth, 0);
        } else {
            continue;
        }
        if (!m) { in.close(); font_slot_clear(f); return fail_text(100, "LOAD_FNT", 1, name); }
        f.glyph_maps[c] = m;
        if (c == 32 && f.space_width) {
        } else if (v->classic) {
            if (files()->seek(in.file, g.file_offset, 0) != 0) in.ok = false;
            in.read(m->pixels, g.width * g.height, 0);
        } else {
            in.read(m->pixels, g.width * g.height * bpp, decrypt);
        }
        if (!in.ok) { in.close(); font_slot_clear(f); return fail_text(115, "FNT_LOAD", 1, name); }
        set_map_flag(m, map_flag);
        if (remap) gfx()->map_remap(m);
    }
    f.map_flag = map_flag;
    in.close();
    if (!convert_to_screen(f, palette, v->classic)) {
        font_slot_clear(f);
        return fail_text(100, "FNT_LOAD", 1, name);
    }
    glyph_copies_make(f);
    f.in_use = 1;
    ++S.fonts_loaded;
    return id;
}

int32_t font_clone(int32_t source_id) {
    if (!font_get(source_id)) return fail(116, "FNT_CLONE", 1, source_id);
    int32_t id = font_take_slot();  // may move the table: look the source up again
    if (id < 0) return fail(113, "FNT_CLONE", 1, source_id);
    const FontRecord& src = S.fonts[source_id];
    FontRecord& f = S.fonts[id];
    std::memcpy(f.name, src.name, sizeof f.name);
    f.space_width = src.space_width;
    f.depth = src.depth;
    f.height = src.height;
    f.direct_codes = src.direct_codes;
    for (int32_t c = 0; c < kGlyphs; ++c) {
        const KrvMap* from = src.glyph_maps[c];
        if (!from) continue;
        KrvMap* m = gfx()->map_new(from->width, from->height, 8 * map_bpp(from), 1);
        if (!m) { font_slot_clear(f); return fail(100, "FNT_CLONE", 1, source_id); }
        int32_t n = from->byte_size < m->byte_size ? from->byte_size : m->byte_size;
        std::memcpy(m->pixels, from->pixels, size_t(n));
        f.glyph_maps[c] = m;
    }
    std::memcpy(f.glyphs, src.glyphs, sizeof f.glyphs);
    glyph_copies_make(f);
    f.in_use = 1;
    ++S.fonts_loaded;
    return id;
}

// Deletes every text of the font, fixed or not, then the font itself.
void font_unload_slot(int32_t id) {
    for (int32_t i = 0; i < S.text_capacity; ++i) {
        TextRecord& t = S.texts[i];
        if (t.in_use && S.text_looks[i].font == id) text_delete_record(t);
    }
    font_slot_clear(S.fonts[id]);
    --S.fonts_loaded;
}

int32_t font_unload(int32_t id) {
    if (id < 0 || id >= S.font_capacity) return fail(116, "FNT_UNLOAD", 1, id);
    int32_t first = id == 0 ? 1 : id, last = id == 0 ? S.font_capacity - 1 : id, count = 0;
    for (int32_t i = first; i <= last && i > 0; ++i)
        if (S.fonts[i].in_use) { font_unload_slot(i); ++count; }
    return count;
}

}  // namespace

int32_t font_load(const char* name, const char* key) {
    if (!name) name = "";
    int32_t id = font_take_slot();
    if (id < 0) return fail_text(113, "FNT_LOAD", 1, name);
    HostFile* file = open_font_file(name, key);
    if (!file) return fail_text(114, "FNT_LOAD", 1, name);
    return load_into(id, name, key, file);
}

FontRecord* font_get(int32_t id) {
    return id >= 0 && id < S.font_capacity && S.fonts[id].in_use ? &S.fonts[id] : nullptr;
}

void font_table_create() {
    S.fonts = static_cast<FontRecord*>(std::calloc(kFontStart, sizeof(FontRecord)));
    if (!S.fonts) {
        S.rt->fatal_error(2, "TEXT 2D: Error to Create FNT list");
        return;  // for a host whose fatal_error comes back: an empty table
    }
    S.font_capacity = kFontStart;
    S.fonts_loaded = 0;
}

void font_slot_clear(FontRecord& f) {
    for (KrvMap*& m : f.glyph_maps)
        if (m) { gfx()->map_free(m); m = nullptr; }
    std::memset(&f, 0, sizeof f);
}

int32_t font_take_slot() {
    for (int32_t i = 1; i < S.font_capacity; ++i)
        if (!S.fonts[i].in_use) return i;
    if (S.font_capacity >= kFontMax) return -1;
    int32_t grown = S.font_capacity + kFontStep;
    auto* table = static_cast<FontRecord*>(std::calloc(size_t(grown), sizeof(FontRecord)));
    if (!table) {
        S.rt->fatal_error(2, "TEXT 2D: Error to Resize FNT list");
        return -1;
    }
    std::memcpy(table, S.fonts, size_t(S.font_capacity) * sizeof(FontRecord));
    std::free(S.fonts);
    S.fonts = table;
    int32_t first_new = S.font_capacity;
    S.font_capacity = grown;
    return first_new;
}

void font_table_release() {
    if (!S.fonts) return;
    for (int32_t i = 1; i < S.font_capacity; ++i) font_slot_clear(S.fonts[i]);
    std::free(S.fonts);
    S.fonts = nullptr;
    S.font_capacity = 0;
    S.fonts_loaded = 0;
}

// load_fnt / fnt_load (name[, key])
int32_t h_load_fnt() {
    const char* key = arg_count() == 2 ? pop_string() : nullptr;
    const char* name = pop_string();
    return ret(font_load(name, key));
}

// fnt_clone (font)
int32_t h_fnt_clone() { return ret(font_clone(pop_int())); }

// unload_fnt / fnt_unload (font or all_fnt)
int32_t h_unload_fnt() { return ret(font_unload(pop_int())); }

int32_t h_textlib_get_fntsloaded() { return ret(S.fonts_loaded); }

}  // namespace text2d
