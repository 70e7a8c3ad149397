// hooks.cpp: the module's life cycle and per-frame work: the start, frame,
// screen-change and shutdown hooks, the update of one text (reformat a
// followed value, compose only on change) and the draw callback that hands
// a text to one of the host's six drawing routines.
#include "state.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace text2d {

namespace {

// Formats a followed integer that changed, or whose text is to be composed
// again; out of line, so that the unchanged case is a load and a compare.
template <class T>
[[gnu::noinline]] void reformat_integer(TextRecord& t, T now) {
    std::memcpy(&t.last_value, &now, sizeof now);
    TextLook& l = look_of(t);
    if (t.is_unsigned) std::snprintf(l.string, size_t(l.buffer_size), "%u", unsigned(now));
    else std::snprintf(l.string, size_t(l.buffer_size), "%d", int(now));
    t.dirty = 1;
}

template <class T>
[[gnu::noinline]] void reformat_floating(TextRecord& t, T now) {
    std::memcpy(&t.last_value, &now, sizeof now);
    TextLook& l = look_of(t);
    std::snprintf(l.string, size_t(l.buffer_size), "%.*f", l.digits, double(now));
    t.dirty = 1;
}

// Reformats a followed integer when it changed since the last update.
template <class T>
[[gnu::always_inline]] inline void follow_integer(TextRecord& t, T stored) {
    T now = *static_cast<const T*>(t.variable);
    if (now != stored || t.dirty) reformat_integer(t, now);
}

template <class T>
[[gnu::always_inline]] inline void follow_floating(TextRecord& t, T stored) {
    T now = *static_cast<const T*>(t.variable);
    if (!(now == stored) || t.dirty) reformat_floating(t, now);  // a NaN never equals: always reformatted
}

// Step 1 of an update: look at the source. False when the text is not drawn.
[[gnu::always_inline]] inline bool follow_source(TextRecord& t) {
    switch (t.kind) {
    case kByte:
        if (!t.variable) break;
        if (t.is_unsigned) follow_integer<uint8_t>(t, t.last_value.u8);
        else follow_integer<int8_t>(t, t.last_value.i8);
        break;
    case kWord:
        if (!t.variable) break;
        if (t.is_unsigned) follow_integer<uint16_t>(t, t.last_value.u16);
        else follow_integer<int16_t>(t, t.last_value.i16);
        break;
    case kDword:
        if (!t.variable) break;
        if (t.is_unsigned) follow_integer<uint32_t>(t, t.last_value.u32);
        else follow_integer<int32_t>(t, t.last_value.i32);
        break;
    case kFloat:
        if (t.variable) follow_floating<float>(t, t.last_value.f);
        break;
    case kDouble:
        if (t.variable) follow_floating<double>(t, t.last_value.d);
        break;
    case kFollowedString: {
        TextLook& l = look_of(t);
        if (t.last_value.p != l.source) t.last_value.p = l.source;  // a line only read stays clean
        const char* followed = krv_text_from_raw(int32_t(l.source));
        if (!*followed) return false;
        // Compare within the buffer: a longer value is shown cut to it.
        size_t room = size_t(l.buffer_size) - 1;
        if (std::strncmp(l.string, followed, room) != 0) {
            text_buffer_copy(l, followed);
            t.dirty = 1;
        }
        break;
    }
    default: break;
    }
    return true;
}

// Step 3: a new map, or the old one cleared or resized, with the string composed.
[[gnu::noinline]] bool compose_text(TextRecord& t, const FontRecord& f) {
    TextLook& l = look_of(t);
    int32_t width = measure_string(f, l.string), height = f.height;
    GraphicsServices* g = gfx();
    bool drawable = width > 0 && height > 0;
    if (t.map && map_bpp(t.map) != depth_bpp(S.screen_depth)) {
        g->map_free(t.map);  // made before the screen depth changed
        t.map = nullptr;
    }
    if (!drawable) {
        // A string that measures nothing is drawn with no map at all.
        if (t.map) g->map_free(t.map);
        t.map = nullptr;
    } else if (width == l.width && height == l.height && t.map) {
        g->map_clear(t.map, 0);
    } else if (t.map) {
        if (!g->map_resize(t.map, width, height, 1, 1)) {
            report_plain(100, "KRV_mod_text2D internal");
            return false;
        }
    } else {
        t.map = g->map_new(width, height, S.screen_depth, 1);
        if (!t.map) {
            report_plain(100, "KRV_mod_text2D internal");
            return false;
        }
        t.map->flag = f.map_flag;
    }
    l.width = width;
    l.height = height;
    if (t.map) compose_string(f, l.string, l.align, t.map);
    t.dirty = 0;
    return true;
}

// Step 4: an unlocked text takes the text_* globals (`g`, by enum Global).
inline void copy_globals(TextRecord& r, TextLook& t, const int32_t* g) {
    r.visible = uint8_t(g[gVisible]);
    t.alpha = g[gAlpha];
    t.angle = g[gAngle];
    t.fx_mode = g[gFxMode];
    t.fx_color = g[gFxColor];
    t.fx_intensity = g[gFxIntensity];
    t.flags = g[gFlags];
    t.region = g[gRegion];
    t.size_x = g[gSizeX];
    t.size_y = g[gSizeY];
    t.transform_order = g[gTfmOrder];
    t.shear_x = g[gShearX];
    t.shear_y = g[gShearY];
    t.destination_file = g[gDestFile];
    t.destination_graph = g[gDestGraph];
}

// The bytes of a text's record or look from field offset `first` on.
template <class Part>
inline const unsigned char* bytes_of(const Part& t, size_t first) {
    return reinterpret_cast<const unsigned char*>(&t) + first;
}

// The drawing routines by the number routine_of gives.
constexpr KrvDrawRoutine GraphicsServices::*kRoutines[6] = {
    &GraphicsServices::draw_plain,   &GraphicsServices::draw_scaled,         &GraphicsServices::draw_sheared,
    &GraphicsServices::draw_rotated, &GraphicsServices::draw_rotated_scaled, &GraphicsServices::draw_transformed,
};

// choose_routine as a number: plain, scaled or sheared, each rotated or not.
inline int32_t routine_of(int32_t angle, int32_t size, int32_t size_x, int32_t size_y, int32_t shear_x,
                          int32_t shear_y) {
    bool sheared = shear_x || shear_y;
    bool scaled = size != 100 || size_x != 100 || size_y != 100;
    return (angle != 0 ? 3 : 0) + (sheared ? 2 : scaled ? 1 : 0);
}

// `fields` as an unlocked text holds them after copy_globals with `g`
// (angle reduced, size 100, spare_a 0); the routine they ask for.
int32_t globals_as_fields(const int32_t* g, int32_t* fields) {
    TextRecord r{};
    TextLook t{};
    t.size = 100;
    copy_globals(r, t, g);
    if (t.angle >= 360000 || t.angle <= -360000) t.angle %= 360000;
    std::memcpy(fields, bytes_of(t, offsetof(TextLook, angle)), kTextFields * 4);
    return routine_of(t.angle, t.size, t.size_x, t.size_y, t.shear_x, t.shear_y);
}

// True when the text already holds `fields` and this frame's visibility:
// such a text is only read, never written, so its cache lines stay clean.
inline bool holds_fields(const TextRecord& t, const TextLook& l, const int32_t* fields, uint8_t visible) {
    const unsigned char* p = bytes_of(l, offsetof(TextLook, angle));
#ifdef __SSE2__
    static_assert(kTextFields == 16);
    auto same = [&](int k) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(fields) + k));
    };
    __m128i all = _mm_and_si128(_mm_and_si128(same(0), same(1)), _mm_and_si128(same(2), same(3)));
    return t.visible == visible && _mm_movemask_epi8(all) == 0xFFFF;
#else
    return t.visible == visible && std::memcmp(p, fields, kTextFields * 4) == 0;
#endif
}

// The update of one text with the globals `g` (`fields` made from them by
// globals_as_fields). 0: not to be drawn; 1: drawn with its own fields;
// 2: drawn with `fields`, as every unlocked text of the frame.
// `stamp` is what the text's fields_stamp becomes when it then holds
// `fields` exactly; 0 when `fields` are not the frame's.
[[gnu::always_inline]] inline int32_t update(TextRecord& t, const int32_t* g, const int32_t* fields, uint32_t stamp) {
    if (!follow_source(t)) return 0;
    TextLook& l = look_of(t);
    if (t.dirty) {
        const FontRecord* f = font_get(l.font);
        if (!f || !compose_text(t, *f)) return 0;
    }
    if (!t.locked) {
        if (!holds_fields(t, l, fields, uint8_t(g[gVisible]))) {
            copy_globals(t, l, g);
            if (l.angle >= 360000 || l.angle <= -360000) l.angle %= 360000;
        }
        uint32_t held = l.size == 100 && l.spare_a == 0 ? stamp : 0;  // now equal to `fields`, or not
        if (t.fields_stamp != held) t.fields_stamp = held;
        return l.size == 100 ? 2 : 1;  // another size asks for its own routine
    }
    if (l.angle >= 360000 || l.angle <= -360000) l.angle %= 360000;  // a division only when needed
    return 1;
}

// Copies the fields from `first` to `last` of a text's record or look
// (`Part`) into the same fields of the draw record.
#define KRV_COPY_AS_BLOCK(r, Part, t, first, last)                                     \
    std::memcpy(reinterpret_cast<unsigned char*>(r) + offsetof(DrawRecord, first),     \
                bytes_of(t, offsetof(Part, first)),                                    \
                offsetof(Part, last) + sizeof(int32_t) - offsetof(Part, first))

// Fills the record from a text that is up to date.
inline void fill_record(DrawRecord* r, const TextRecord& t) {
    // These lie as in a draw record (see state.hpp).
    const TextLook& l = look_of(t);
    KRV_COPY_AS_BLOCK(r, TextRecord, t, x, y);
    KRV_COPY_AS_BLOCK(r, TextLook, l, angle, alpha);
    KRV_COPY_AS_BLOCK(r, TextLook, l, transform_order, shear_y);
    for (int32_t& q : r->reserved_rect) q = -1;  // the text's rectangle is always -1
    r->spare_b = 0;
    r->map = t.map;
}

// The callback with the whole update, for any text.
[[gnu::noinline]] int32_t draw_updated(DrawRecord* r, TextRecord& t) {
    if (!t.in_use) return 0;
    int32_t drawn = update(t, S.drawn_globals, S.drawn_fields, S.fields_stamp);
    if (!drawn) return 0;
    fill_record(r, t);
    const TextLook& l = look_of(t);
    int32_t routine = drawn == 2 ? S.drawn_routine
                                 : routine_of(l.angle, l.size, l.size_x, l.size_y, l.shear_x, l.shear_y);
    KrvDrawRoutine draw = gfx()->*kRoutines[routine];
    return draw ? draw(r) : 0;  // a host without this routine draws nothing
}

// True when the text shows no value or an integer that has not changed
// (floating values and followed strings take the whole update).
[[gnu::always_inline]] inline bool integer_unchanged(const TextRecord& t) {
    switch (t.kind) {
    case kFixed: case kString: return true;
    case kByte: return !t.variable || *static_cast<const uint8_t*>(t.variable) == t.last_value.u8;
    case kWord: return !t.variable || *static_cast<const uint16_t*>(t.variable) == t.last_value.u16;
    case kDword: return !t.variable || *static_cast<const uint32_t*>(t.variable) == t.last_value.u32;
    default: return false;
    }
}

// A record's first eight bytes are its in-use, dirty, locked and visible
// flags and its kind. Read as one word, in use, clean and unlocked is
// (word & kHeadFlags) == 1, and the same showing a 4-byte integer is
// (word & kHeadKind) == kDwordHead.
static_assert(offsetof(TextRecord, in_use) == 0 && offsetof(TextRecord, dirty) == 1 &&
              offsetof(TextRecord, locked) == 2 && offsetof(TextRecord, kind) == 4);
constexpr uint64_t kHeadFlags = 0xFFFFFF, kHeadKind = 0xFFFFFFFF00FFFFFF;
constexpr uint64_t kDwordHead = uint64_t(kDword) << 32 | 1;

inline uint64_t head_of(const TextRecord& t) {
    uint64_t head;
    std::memcpy(&head, &t, sizeof head);
    return head;
}

// A record for an unlocked text that holds the frame's fields: those come
// from the frame (as a look holds them), the rest from the text's record.
inline void fill_frame_record(DrawRecord* r, const TextRecord& t) {
    static_assert(offsetof(TextLook, angle) == 0);  // drawn_fields holds a look's first kTextFields
    const unsigned char* frame = reinterpret_cast<const unsigned char*>(S.drawn_fields);
    unsigned char* out = reinterpret_cast<unsigned char*>(r);
    KRV_COPY_AS_BLOCK(r, TextRecord, t, x, y);
    std::memcpy(out + offsetof(DrawRecord, angle), frame, offsetof(TextLook, alpha) + 4);
    std::memcpy(out + offsetof(DrawRecord, transform_order), frame + offsetof(TextLook, transform_order),
                offsetof(TextLook, shear_y) + 4 - offsetof(TextLook, transform_order));
    for (int32_t& q : r->reserved_rect) q = -1;  // the text's rectangle is always -1
    r->spare_b = 0;
    r->map = t.map;
}

// The frame's common case first: an unlocked text in use whose stamp says
// it holds this frame's fields and whose integer did not change. The update
// would change nothing in it, so it is drawn as it stands from its record
// alone, without its look. drawn_stamp is the frame's stamp only when the
// frame's routine is there, so a match also says there is one to call.
int32_t text_draw_callback(DrawRecord* r) {
    uint32_t slot = uint32_t(r->text_index);
    if (slot >= uint32_t(S.text_capacity)) return 0;
    TextRecord& t = S.texts[slot];
    if (t.fields_stamp == S.drawn_stamp) {
        uint64_t head = head_of(t);
        bool unchanged = (head & kHeadKind) == kDwordHead  // the usual followed value: no jump through the table
                             ? !t.variable || *static_cast<const uint32_t*>(t.variable) == t.last_value.u32
                             : (head & kHeadFlags) == 1 && integer_unchanged(t);
        if (unchanged) {
            fill_frame_record(r, t);
            return S.drawn_draw(r);
        }
    }
    return draw_updated(r, t);
}
#undef KRV_COPY_AS_BLOCK

// Where an unlocked text goes this frame by the destination globals; 0: not queued.
uint32_t destination_target(int32_t file_limit, int32_t graph_limit) {
    int32_t f = global(gDestFile), g = global(gDestGraph);
    if (f < 0 || f >= file_limit || g < 0 || g >= graph_limit || (f != 0 && g == 0)) return 0;
    if (f == 0 && g == 0) return uint32_t(gfx()->screen_target);
    const KrvMap* m = gfx()->map_get(f, g);
    return m ? m->target : 0;
}

}  // namespace

int32_t text_update(int32_t slot) {
    int32_t now[kGlobalCount], fields[kTextFields];
    for (int32_t g = 0; g < kGlobalCount; ++g) now[g] = *S.globals[g];
    globals_as_fields(now, fields);
    return update(S.texts[slot], now, fields, 0) != 0;
}

void hook_start() {
    S.screen_depth = current_screen_depth();
    font_table_create();
    text_table_create();
    S.screen_text_map = nullptr;
    std::memset(&S.put_record, 0, sizeof S.put_record);
    system_font_build();
    for (int32_t g = 0; g < kGlobalCount; ++g)
        S.globals[g] = reinterpret_cast<int32_t*>(S.rt->globals_base + S.rt->variable_address(0, global_name(g)));
    S.writer_behaviour = 1;
    select_glyph_copy();
}

void hook_frame() {
    GraphicsServices* g = gfx();
    screen_texts_release(false);  // the strings of screen texts whose frame is over
    if (S.screen_depth == 8 && *g->palette_changed) system_font_refresh();
    if (S.texts_written == 0 || *files()->exiting) return;
    if (!g->drawing_enabled(0)) return;
    const int32_t file_limit = g->file_limit(), graph_limit = g->graph_limit();
    const uint32_t screen = uint32_t(g->screen_target);
    const bool plain_screen = global(gDestFile) == 0 && global(gDestGraph) == 0;
    // Unlocked texts share one destination this frame: look it up once.
    const bool shown = global(gVisible) != 0;
    const uint32_t unlocked_target = !shown ? 0 : plain_screen ? screen : destination_target(file_limit, graph_limit);
    const int32_t z = global(gZ);
    // The host runs no script between its frame hooks and its drawing: the
    // draw callbacks take the globals as they are now.
    int32_t last_fields[kTextFields];
    std::memcpy(last_fields, S.drawn_fields, sizeof last_fields);
    const int32_t last_visible = uint8_t(S.drawn_globals[gVisible]);
    for (int32_t k = 0; k < kGlobalCount; ++k) S.drawn_globals[k] = *S.globals[k];
    S.drawn_routine = globals_as_fields(S.drawn_globals, S.drawn_fields);
    if (std::memcmp(last_fields, S.drawn_fields, sizeof last_fields) != 0 ||
        last_visible != uint8_t(S.drawn_globals[gVisible]) || S.texts_locked.changes != S.stamped_lock_changes) {
        // No text holds a stamp of 0, and none holds kNoStamp either.
        if (++S.fields_stamp == kNoStamp) S.fields_stamp = 1;
        S.stamped_lock_changes = S.texts_locked.changes;
    }
    S.drawn_draw = g->*kRoutines[S.drawn_routine];
    S.drawn_stamp = S.drawn_draw ? S.fields_stamp : kNoStamp;
    DrawRecord* (*const record_new)() = g->draw_record_new;
    TextRecord* const texts = S.texts;
    const int32_t capacity = S.text_capacity;
    // The walk ends after the last text in use. An unlocked text in use is
    // the usual case: its in-use and locked flags are tested as one word,
    // and its record takes the frame's target and z.
    auto queue = [record_new](int32_t slot, uint32_t target, int32_t text_z) {
        DrawRecord* r = record_new();
        if (!r) return;
        // The slot and the cleared word after it, as one store.
        static_assert(offsetof(DrawRecord, cleared4) == offsetof(DrawRecord, text_index) + 4);
        uint64_t both = uint32_t(slot);
        std::memcpy(&r->text_index, &both, sizeof both);
        r->z = text_z;
        r->target = target;
        r->callback = text_draw_callback;
    };
    int32_t left = S.texts_written;
    for (int32_t i = 0; i < capacity; ++i) {
        TextRecord& t = texts[i];
        uint32_t flags;
        std::memcpy(&flags, &t, sizeof flags);
        if (!(flags & 0xFF)) continue;  // not in use
        if ((flags & 0xFF0000) == 0) {  // unlocked
            if (unlocked_target) {
                if (t.z != z) t.z = z;  // a line that is only read stays clean
                queue(i, unlocked_target, z);
            }
        } else if (t.visible) {
            queue(i, t.target, t.z);
        }
        if (--left == 0) break;
    }
}

void hook_screen() {
    int32_t depth = current_screen_depth();
    if (depth != S.screen_depth) {
        S.screen_depth = depth;
        system_font_release();
        system_font_build();
        if (S.screen_text_map) {
            gfx()->map_free(S.screen_text_map);
            S.screen_text_map = gfx()->map_new(1, 1, S.screen_depth, 1);
            if (!S.screen_text_map) report_plain(100, "KRV_mod_text2D internal");
        }
    }
    select_glyph_copy();
}

void hook_shutdown() {
    screen_texts_release(true);
    text_table_release();
    system_font_release();
    font_table_release();
    if (S.screen_text_map) {
        gfx()->map_free(S.screen_text_map);
        S.screen_text_map = nullptr;
    }
}

}  // namespace text2d
