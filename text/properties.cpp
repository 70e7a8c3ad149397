// properties.cpp: reading and changing the properties of text objects:
// readers of one text, writers that change locked texts, locking, fixing
// and moving.
#include "state.hpp"

#include <cstring>

namespace text2d {

namespace {

// Readers: 1..capacity or 119; a free slot refuses without a report.
template <class Field>
int32_t read_field(const char* name, Field field) {
    // The identifier is popped before any check, so the argument is consumed on the refusing paths
    // as well. The field callback runs only on a slot in use and need not test that itself.
    int32_t id = pop_int();
    TextRecord* t = text_get(id);
    if (!t) return ret(fail(119, name, 1, id));
    if (!t->in_use) return ret(kRefused);
    return ret(field(*t));
}

// A reader of one field of the text's look.
int32_t read_look(const char* name, int32_t TextLook::*field) {
    // Serves the int32_t members of TextLook. Members of TextRecord itself, and fixed, which needs
    // a cast, go through read_field with a lambda of their own.
    return read_field(name, [field](const TextRecord& t) { return look_of(t).*field; });
}

// Readers into two or three variables, popped last first.
template <int N, class Store>
int32_t read_into(const char* name, Store store) {
    // Both arrays hold three entries, so N may be at most 3.
    int32_t* out[3] = {};
    // Arguments come off in reverse: for text_get_pos the pointer for y is popped first into
    // out[1], then the one for x into out[0], and the identifier last.
    for (int i = N - 1; i >= 0; --i) out[i] = static_cast<int32_t*>(S.rt->pop_pointer());
    int32_t id = pop_int();
    TextRecord* t = text_get(id);
    if (!t) return ret(fail(119, name, 1, id));
    if (!t->in_use) return ret(kRefused);
    // The values are gathered here first and written out only after both checks have passed, so a
    // refused call leaves the script's variables untouched. A null pointer skips just its own
    // value.
    int32_t values[3] = {};
    store(*t, values);
    for (int i = 0; i < N; ++i)
        if (out[i]) *out[i] = values[i];
    return ret(1);
}

// The identifier check every writer shares: 0 (all) to capacity, else 119.
bool id_in_range(int32_t id) { return id >= 0 && id <= S.text_capacity; }

// Applies `set` to every in-use text of the range that `pick` accepts; the
// count. Identifier 0 covers every slot.
template <class Pick, class Set>
int32_t for_texts(int32_t id, Pick pick, Set set) {
    // With 8 slots, identifier 0 gives the range 0 to 7 and identifier 3 gives 2 to 2. The
    // identifier must have passed id_in_range, as the index is not checked again. With no slots,
    // identifier 0 gives last = -1 and the loop does not run.
    int32_t first = id ? id - 1 : 0, last = id ? id - 1 : S.text_capacity - 1, count = 0;
    for (int32_t i = first; i <= last; ++i) {
        TextRecord& t = S.texts[i];
        // The pick is asked before the change is made, so it sees the old state; the lock and fix
        // functions depend on that.
        if (t.in_use && pick(t)) { set(t); ++count; }
    }
    return count;
}

// No text in use, or a free named slot: nothing to change.
bool nothing_to_do(int32_t id) { return S.texts_written == 0 || (id && !S.texts[id - 1].in_use); }

// The writers on locked texts, after their values are popped and checked.
template <class Set>
int32_t set_locked(const char* name, int32_t id, bool value_ok, Set set) {
    // The order decides the answer: a bad identifier is reported even when the value is bad too,
    // while a bad value alone is refused without a report.
    if (!id_in_range(id)) return fail(119, name, 1, id);
    if (!value_ok) return kRefused;
    if (nothing_to_do(id)) return 0;
    // An unlocked text is passed over and not counted, so naming one that is in use but unlocked
    // returns 0.
    return for_texts(id, [](const TextRecord& t) { return t.locked != 0; }, set);
}

// text_set_angle, _alpha, _flags, _tfmorder, _visible, _z: (text, value)
template <class Set>
int32_t set_one(const char* name, uint32_t limit, Set set) {
    int32_t v = pop_int();
    int32_t id = pop_int();
    // The comparison is unsigned, so one test covers both ends: -1 becomes 4294967295 and fails a
    // limit of 255.
    return ret(set_locked(name, id, uint32_t(v) <= limit, [&](TextRecord& t) { set(t, v); }));
}

// And of one field of the look.
int32_t set_look(const char* name, uint32_t limit, int32_t TextLook::*field) {
    return set_one(name, limit, [field](TextRecord& t, int32_t v) { look_of(t).*field = v; });
}

// text_set_shear, _size: (text, a, b)
template <class Set>
int32_t set_two(const char* name, Set set) {
    int32_t b = pop_int();
    int32_t a = pop_int();
    int32_t id = pop_int();
    // Pairs have no range check; true lets any two values through.
    return ret(set_locked(name, id, true, [&](TextRecord& t) { set(t, a, b); }));
}

int32_t lock_texts(const char* name, bool lock) {
    int32_t id = pop_int();
    if (!id_in_range(id)) return ret(fail(119, name, 1, id));
    if (nothing_to_do(id)) return ret(0);
    // Only texts whose state really changes are picked, which keeps S.texts_locked equal to the
    // number of locked texts. With three texts in use and one locked, locking all changes two,
    // moves the counter from 1 to 3 and returns 2; a second call returns 0.
    return ret(for_texts(
        id, [lock](const TextRecord& t) { return (t.locked != 0) != lock; },
        [lock](TextRecord& t) {
            t.locked = lock;
            S.texts_locked += lock ? 1 : -1;
        }));
}

// Resolves the destination before touching any text. Numbers out of range are reported, whereas a
// map that does not exist or has no target just gives 0.
int32_t set_destination(int32_t id, int32_t file, int32_t graph) {
    const char* name = "TEXT_SET_DESTINATION";
    if (!id_in_range(id)) return fail(119, name, 1, id);
    GraphicsServices* g = gfx();
    if (file < 0 || file >= g->file_limit()) return fail(109, name, 2, file);
    if (graph < 0 || graph >= g->graph_limit()) return fail(110, name, 3, graph);
    uint32_t target;
    // Graph 0 means the screen, and only together with file 0; with another file the call returns
    // 0 and changes nothing.
    if (graph == 0) {
        if (file != 0) return 0;
        target = uint32_t(g->screen_target);
    } else {
        const KrvMap* m = g->map_get(file, graph);
        if (!m || !m->target) return 0;
        target = m->target;
    }
    if (id && !S.texts[id - 1].in_use) return 0;
    return for_texts(id, [](const TextRecord& t) { return t.locked != 0; }, [&](TextRecord& t) {
        // The two numbers are what text_get_destination reads back, and target is the value
        // resolved above. They have to change together, or the readers would name a different
        // place from the stored target.
        look_of(t).destination_file = file;
        look_of(t).destination_graph = graph;
        t.target = target;
    });
}

}  // namespace

int32_t h_text_get_align() { return read_look("TEXT_GET_ALIGN", &TextLook::align); }
int32_t h_text_get_alpha() { return read_look("TEXT_GET_ALPHA", &TextLook::alpha); }
int32_t h_text_get_angle() { return read_look("TEXT_GET_ANGLE", &TextLook::angle); }
int32_t h_text_get_flags() { return read_look("TEXT_GET_FLAGS", &TextLook::flags); }
int32_t h_text_get_fnt() { return read_look("TEXT_GET_FNT", &TextLook::font); }
int32_t h_text_get_height() { return read_look("TEXT_GET_HEIGHT", &TextLook::height); }
int32_t h_text_get_region() { return read_look("TEXT_GET_REGION", &TextLook::region); }
int32_t h_text_get_tfmorder() { return read_look("TEXT_GET_TFMORDER", &TextLook::transform_order); }
int32_t h_text_get_type() { return read_field("TEXT_GET_TYPE", [](const TextRecord& t) { return t.kind; }); }
int32_t h_text_get_visible() {
    return read_field("TEXT_GET_VISIBLE", [](const TextRecord& t) { return int32_t(t.visible); });
}
int32_t h_text_get_width() { return read_look("TEXT_GET_WIDTH", &TextLook::width); }
int32_t h_text_get_x() { return read_field("TEXT_GET_X", [](const TextRecord& t) { return t.x; }); }
int32_t h_text_get_y() { return read_field("TEXT_GET_Y", [](const TextRecord& t) { return t.y; }); }
int32_t h_text_get_z() { return read_field("GET_TEXT_Z", [](const TextRecord& t) { return t.z; }); }
int32_t h_text_is_fixed() {
    return read_field("TEXT_IS_FIXED", [](const TextRecord& t) { return int32_t(look_of(t).fixed); });
}
int32_t h_text_is_locked() {
    return read_field("TEXT_IS_LOCKED", [](const TextRecord& t) { return int32_t(t.locked); });
}

// text_get_value: the shown string, at most 255 characters in the result buffer.
int32_t h_text_get_value() {
    int32_t id = pop_int();
    TextRecord* t = text_get(id);
    if (!t) return ret(fail(119, "TEXT_GET_VALUE", 1, id));
    const char* shown = look_of(*t).string;
    // A free slot answers 0 here, not kRefused as in the other readers, and so does a text without
    // a string.
    if (!t->in_use || !shown) return ret(0);
    char* out = S.rt->result_string_buffer();
    size_t n = std::strlen(shown);
    // A string of 300 characters is cut to 255, and the terminator then lands in out[255], so the
    // buffer must hold 256 bytes.
    if (n > 255) n = 255;
    std::memcpy(out, shown, n);
    out[n] = 0;
    // Reached only with a string to return; the paths above leave with a plain integer and must
    // not set the mark.
    S.rt->mark_string_result();
    return ret(krv_raw_from_ptr(out));
}

int32_t h_text_get_pos() {
    return read_into<2>("TEXT_GET_POS", [](const TextRecord& t, int32_t* v) { v[0] = t.x; v[1] = t.y; });
}
int32_t h_text_get_size() {
    return read_into<2>("TEXT_GET_SIZE", [](const TextRecord& t, int32_t* v) {
        v[0] = look_of(t).size_x;
        v[1] = look_of(t).size_y;
    });
}
int32_t h_text_get_shear() {
    return read_into<2>("TEXT_GET_SHEAR", [](const TextRecord& t, int32_t* v) {
        v[0] = look_of(t).shear_x;
        v[1] = look_of(t).shear_y;
    });
}
int32_t h_text_get_destination() {
    return read_into<2>("TEXT_GET_DESTINATION", [](const TextRecord& t, int32_t* v) {
        v[0] = look_of(t).destination_file;
        v[1] = look_of(t).destination_graph;
    });
}
// The order of the values must match the order of the pointer arguments in the registered
// signature: mode, colour, intensity.
int32_t h_text_get_fx() {
    return read_into<3>("TEXT_GET_FX", [](const TextRecord& t, int32_t* v) {
        v[0] = look_of(t).fx_mode;
        v[1] = look_of(t).fx_color;
        v[2] = look_of(t).fx_intensity;
    });
}

// As the limit of set_one it lets every value through, negative ones included: -90000 turns into
// 4294877296, which is still not above it.
constexpr uint32_t kAny = UINT32_MAX;

int32_t h_text_set_angle() { return set_look("TEXT_SET_ANGLE", kAny, &TextLook::angle); }
int32_t h_text_set_alpha() { return set_look("TEXT_SET_ALPHA", 255, &TextLook::alpha); }
// A plain range test, not a mask: 0 to 11 pass, and 12 or a negative number is refused without a
// report.
int32_t h_text_set_flags() { return set_look("TEXT_SET_FLAGS", 11, &TextLook::flags); }
int32_t h_text_set_tfmorder() { return set_look("TEXT_SET_TFMORDER", 5, &TextLook::transform_order); }
int32_t h_text_set_visible() {
    return set_one("TEXT_SET_VISIBLE", kAny, [](TextRecord& t, int32_t v) { t.visible = uint8_t(v); });
}
int32_t h_text_set_z() { return set_one("TEXT_SET_Z", kAny, [](TextRecord& t, int32_t v) { t.z = v; }); }
int32_t h_text_set_shear() {
    return set_two("TEXT_SET_SHEAR", [](TextRecord& t, int32_t a, int32_t b) {
        look_of(t).shear_x = a;
        look_of(t).shear_y = b;
    });
}
int32_t h_text_set_size() {
    return set_two("TEXT_SET_SIZE", [](TextRecord& t, int32_t a, int32_t b) {
        look_of(t).size_x = a;
        look_of(t).size_y = b;
    });
}

// text_set_fx (text, mode[, colour, intensity]); the short form keeps the
// colour and intensity of the text_fx* globals.
int32_t h_text_set_fx() {
    // Both are read from the globals first and replaced only in the form with four arguments.
    // Intensity is the last argument and so is popped before colour.
    int32_t colour = global(gFxColor), intensity = global(gFxIntensity);
    if (arg_count() == 4) {
        intensity = pop_int();
        colour = pop_int();
    }
    int32_t mode = pop_int();
    int32_t id = pop_int();
    return ret(set_locked("TEXT_SET_FX", id, true, [&](TextRecord& t) {
        look_of(t).fx_mode = mode;
        look_of(t).fx_color = colour;
        look_of(t).fx_intensity = intensity;
    }));
}

int32_t h_text_set_region() {
    int32_t region = pop_int();
    int32_t id = pop_int();
    if (!id_in_range(id)) return ret(fail(119, "TEXT_SET_REGION", 1, id));
    // The range tests have to come first, because they guard the index into regions. An x0 of -1
    // marks a region that is not defined.
    if (region < 0 || region >= gfx()->region_limit() || gfx()->regions[region].x0 == -1)
        return ret(fail(108, "TEXT_SET_REGION", 2, region));
    return ret(set_locked("TEXT_SET_REGION", id, true, [&](TextRecord& t) { look_of(t).region = region; }));
}

// text_set_destination (text, file, graph): also the target a locked text draws to.
int32_t h_text_set_destination() {
    // All three are popped here because set_destination takes plain values and can then return
    // from any of its checks.
    int32_t graph = pop_int();
    int32_t file = pop_int();
    int32_t id = pop_int();
    return ret(set_destination(id, file, graph));
}

// text_move / move_text (text, x, y): locked or not.
int32_t h_text_move() {
    int32_t y = pop_int();
    int32_t x = pop_int();
    int32_t id = pop_int();
    // Moves the one named text, without the walk over all slots that the writers make for
    // identifier 0. A free slot gives 0, a moved text 1.
    TextRecord* t = text_get(id);
    if (!t) return ret(fail(119, "TEXT_MOVE", 1, id));
    if (!t->in_use) return ret(0);
    t->x = x;
    t->y = y;
    return ret(1);
}

int32_t h_text_lock() { return lock_texts("TEXT_LOCK", true); }
int32_t h_text_unlock() { return lock_texts("TEXT_UNLOCK", false); }

// text_fix (text, 0 or 1): fixed texts survive delete_text.
int32_t h_text_fix() {
    int32_t value = pop_int();
    int32_t id = pop_int();
    if (!id_in_range(id)) return ret(fail(119, "TEXT_FIX", 1, id));
    // Unsigned again, so negative values are refused along with those above 1.
    if (uint32_t(value) > 1) return ret(kRefused);
    if (nothing_to_do(id)) return ret(0);
    bool fix = value == 1;
    // Works like lock_texts: only texts that change are picked, so S.texts_fixed stays in step and
    // the result counts real changes. Whether a text is locked plays no part.
    return ret(for_texts(
        id, [fix](const TextRecord& t) { return (look_of(t).fixed != 0) != fix; },
        [fix](TextRecord& t) {
            look_of(t).fixed = fix;
            S.texts_fixed += fix ? 1 : -1;
        }));
}

}  // namespace text2d
