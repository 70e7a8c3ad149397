// texts.cpp: the text table and the write family: texts that show a fixed
// string or follow a script variable, write_in_map, deletion and counters.
//
// Buffers: a copied string gets 257 bytes and shows at most its first 256
// characters; a number gets 65 bytes and its formatted form is cut at 64
// characters (a large float at a high precision); a followed string variable
// gets its capacity + 1. Every copy is bounded by the buffer's recorded size.
// An overwrite that needs a larger buffer than the reused text has replaces
// it, so nothing is cut that a new text would show whole.
#include "state.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>

namespace text2d {

namespace {

constexpr int32_t kCopyBuffer = 257, kNumberBuffer = 65;

// The value a write shows: a raw string or a typed variable.
struct WriteValue {
    int32_t kind;         // kind when followed
    bool is_unsigned;
    int32_t raw = 0;      // string forms
    void* variable = nullptr;
};

struct WriteArgs {
    int32_t font, x, y, align;
    uint32_t follow = 1;
    uint32_t precision = 0;
};

// A zero-filled block of `count` records on a cache-line boundary, their
// looks after them: free it by its records.
TextRecord* new_text_table(int32_t count, TextLook*& looks) {
    size_t records = size_t(count) * sizeof(TextRecord);  // a multiple of 64
    size_t bytes = records + size_t(count) * sizeof(TextLook);
    void* p = std::aligned_alloc(alignof(TextRecord), bytes);
    if (!p) return nullptr;
    std::memset(p, 0, bytes);
    looks = reinterpret_cast<TextLook*>(static_cast<unsigned char*>(p) + records);
    return static_cast<TextRecord*>(p);
}

// The free slots are a min-heap, so a write takes the lowest free slot
// without walking the records before it.
void free_slot_push(int32_t slot) {
    S.free_texts[S.free_text_count++] = slot;
    std::push_heap(S.free_texts, S.free_texts + S.free_text_count, std::greater<>());
}
int32_t free_slot_lowest() { return S.free_text_count ? S.free_texts[0] : -1; }
void free_slot_pop() {
    std::pop_heap(S.free_texts, S.free_texts + S.free_text_count, std::greater<>());
    --S.free_text_count;
}

// Grows the text table by 16 records; -1 when it may not grow. The records
// behind it double when full, so that creating n texts copies O(n) records;
// the capacity scripts see still grows by 16.
int32_t grow_texts() {
    if (S.text_capacity >= kTextMax) return -1;
    int32_t grown = S.text_capacity + kTextStep;
    if (grown > S.text_allocated) {
        int32_t allocated = std::min(std::max(grown, S.text_allocated * 2), kTextMax);
        TextLook* looks = nullptr;
        auto* table = new_text_table(allocated, looks);
        if (!table) {
            S.rt->fatal_error(2, "TEXT 2D: Error to Resize TEXT2D list");
            return -1;
        }
        std::memcpy(table, S.texts, size_t(S.text_capacity) * sizeof(TextRecord));
        std::memcpy(looks, S.text_looks, size_t(S.text_capacity) * sizeof(TextLook));
        std::free(S.texts);
        S.texts = table;
        S.text_looks = looks;
        S.text_allocated = allocated;
    }
    int32_t first_new = S.text_capacity;
    S.text_capacity = grown;
    for (int32_t i = first_new; i < grown; ++i) free_slot_push(i);
    return first_new;
}

// The slot a write takes by the writer behaviour; `reused` tells an
// overwrite of a live text. -1 when the table cannot grow.
int32_t choose_slot(const WriteArgs& a, bool& reused) {
    reused = false;
    int32_t free_slot = free_slot_lowest();
    if (S.writer_behaviour == 2) {
        // The first live text at the same place before the lowest free slot.
        int32_t end = free_slot < 0 ? S.text_capacity : free_slot;
        for (int32_t i = 0; i < end; ++i) {
            const TextRecord& t = S.texts[i];
            if (S.text_looks[i].align == a.align && t.x == a.x && t.y == a.y) {
                reused = true;
                return i;
            }
        }
    }
    return free_slot >= 0 ? free_slot : grow_texts();
}

void format_number(TextLook& t, const WriteValue& v) {
    char* out = t.string;
    size_t n = size_t(t.buffer_size);
    switch (v.kind) {
    case kByte:
        if (v.is_unsigned) std::snprintf(out, n, "%d", v.variable ? *static_cast<uint8_t*>(v.variable) : 0);
        else std::snprintf(out, n, "%d", v.variable ? *static_cast<int8_t*>(v.variable) : 0);
        break;
    case kWord:
        if (v.is_unsigned) std::snprintf(out, n, "%d", v.variable ? *static_cast<uint16_t*>(v.variable) : 0);
        else std::snprintf(out, n, "%d", v.variable ? *static_cast<int16_t*>(v.variable) : 0);
        break;
    case kDword:
        if (v.is_unsigned) std::snprintf(out, n, "%u", v.variable ? *static_cast<uint32_t*>(v.variable) : 0u);
        else std::snprintf(out, n, "%d", v.variable ? *static_cast<int32_t*>(v.variable) : 0);
        break;
    case kFloat:
        std::snprintf(out, n, "%.*f", t.digits, v.variable ? double(*static_cast<float*>(v.variable)) : 0.0);
        break;
    case kDouble:
        std::snprintf(out, n, "%.*f", t.digits, v.variable ? *static_cast<double*>(v.variable) : 0.0);
        break;
    }
}

void remember_value(TextRecord& t, const WriteValue& v) {
    t.last_value.bits = 0;
    if (!v.variable) return;
    switch (v.kind) {
    case kByte: t.last_value.u8 = *static_cast<uint8_t*>(v.variable); break;
    case kWord: t.last_value.u16 = *static_cast<uint16_t*>(v.variable); break;
    case kDword: t.last_value.u32 = *static_cast<uint32_t*>(v.variable); break;
    case kFloat: t.last_value.f = *static_cast<float*>(v.variable); break;
    case kDouble: t.last_value.d = *static_cast<double*>(v.variable); break;
    }
}

// Gives the text a buffer of at least `size` bytes; false when out of memory.
bool ensure_buffer(TextLook& t, int32_t size) {
    if (t.string && t.buffer_size >= size) return true;
    char* b = static_cast<char*>(std::calloc(size_t(size), 1));
    if (!b) return false;
    std::free(t.string);
    t.string = b;
    t.buffer_size = size;
    return true;
}

// A new text takes its properties from the text_* globals.
void init_new_text(TextRecord& t, const WriteArgs& a, const FontRecord& f) {
    TextLook& l = look_of(t);
    l.font = a.font;
    l.direct_codes = f.direct_codes;
    l.align = a.align;
    t.x = a.x;
    t.y = a.y;
    l.width = l.height = 0;
    l.fixed = t.locked = 0;
    t.z = global(gZ);
    l.angle = global(gAngle);
    l.size_x = global(gSizeX);
    l.size_y = global(gSizeY);
    l.flags = global(gFlags);
    l.region = global(gRegion);
    l.fx_mode = global(gFxMode);
    l.fx_color = global(gFxColor);
    l.fx_intensity = global(gFxIntensity);
    l.alpha = global(gAlpha);
    l.transform_order = global(gTfmOrder);
    l.shear_x = global(gShearX);
    l.shear_y = global(gShearY);
    l.destination_file = global(gDestFile);
    l.destination_graph = global(gDestGraph);
    l.size = 100;
    l.spare_a = 0;
    t.map = nullptr;
    t.target = uint32_t(gfx()->screen_target);
    ++S.texts_written;
}

// Every write form, after its arguments are popped.
int32_t write_text(const WriteArgs& a, const WriteValue& v, const char* name) {
    const FontRecord* f = font_get(a.font);
    if (!f) return fail(116, name, 1, a.font);
    if (uint32_t(a.align) > 8) return fail(117, name, 4, a.align);
    bool floating = v.kind == kFloat || v.kind == kDouble;
    if (!floating && a.follow > 1) return kRefused;
    if (floating && a.precision > 128) return kRefused;
    // A raw value above 255 is read as an address only when the host knows it as a text.
    if (v.kind == kString && raw_is_no_text(v.raw)) return kRefused;
    if (S.texts_written >= kTextMax) return fail(118, name, 1, a.font);
    bool reused = false;
    int32_t slot = choose_slot(a, reused);
    if (slot < 0) return fail(118, name, 1, a.font);
    TextRecord& t = S.texts[slot];
    TextLook& l = S.text_looks[slot];

    bool is_string = v.kind == kString;
    const char* text = nullptr;
    char one[2] = {};
    bool followable = false;
    if (is_string) {
        if (uint32_t(v.raw) > KRV_RAW_CHAR_MAX) {
            text = krv_text_from_raw(v.raw);
            followable = S.rt->string_has_capacity(v.raw) && !S.rt->string_is_temporary(v.raw);
        } else {
            one[0] = char(v.raw);
            text = one;
        }
    }
    int32_t capacity = followable ? S.rt->string_capacity(v.raw) : 0;
    if (capacity < 0) capacity = 0;
    int32_t size = !is_string ? kNumberBuffer : followable ? capacity + 1 : kCopyBuffer;
    if (!ensure_buffer(l, size)) return fail(100, name, 1, a.font);

    if (floating) {
        l.digits = a.precision >= 1 ? int32_t(a.precision) : 6;  // no precision: printf's own six
    }
    if (is_string) text_buffer_copy(l, text);
    else format_number(l, v);

    l.follow = int32_t(a.follow);
    if (a.follow == 0) t.kind = kFixed;
    else if (is_string) t.kind = a.follow == 1 && followable ? kFollowedString : kString;
    else t.kind = v.kind;
    t.is_unsigned = v.is_unsigned;
    if (is_string) {
        l.source = v.raw;
        t.variable = nullptr;
    } else {
        t.variable = v.variable;
        remember_value(t, v);
    }
    if (!reused) free_slot_pop();
    t.in_use = 1;
    t.dirty = 1;
    t.visible = uint8_t(global(gVisible));
    if (!reused) init_new_text(t, a, *f);
    return slot + 1;
}

// Pops the arguments common to every write form around the value.
template <class PopValue>
int32_t write_form(PopValue pop_value, int32_t kind, bool is_unsigned) {
    WriteArgs a{};
    WriteValue v{kind, is_unsigned};
    int32_t n = arg_count();
    bool floating = kind == kFloat || kind == kDouble;
    if (floating && n == 7) a.precision = uint32_t(pop_int());
    if (n >= 6) a.follow = uint32_t(pop_int());
    pop_value(v);
    a.align = pop_int();
    a.y = pop_int();
    a.x = pop_int();
    a.font = pop_int();
    return ret(write_text(a, v, "WRITE"));
}

}  // namespace

void text_buffer_copy(TextLook& t, const char* s) {
    size_t n = 0, room = size_t(t.buffer_size) - 1;
    while (n < room && s[n]) { t.string[n] = s[n]; ++n; }
    t.string[n] = 0;
}

void text_table_create() {
    S.texts = new_text_table(kTextStart, S.text_looks);
    S.free_texts = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kTextMax));
    if (!S.texts || !S.free_texts) {
        std::free(S.texts);
        std::free(S.free_texts);
        S.texts = nullptr;
        S.text_looks = nullptr;
        S.free_texts = nullptr;
        S.rt->fatal_error(2, "TEXT 2D: Error to Create TEXT2D list");
        return;
    }
    S.text_capacity = S.text_allocated = kTextStart;
    S.free_text_count = 0;
    for (int32_t i = 0; i < kTextStart; ++i) free_slot_push(i);
    S.texts_written = S.texts_fixed = S.texts_locked = 0;
}

TextRecord* text_get(int32_t id) { return id >= 1 && id <= S.text_capacity ? &S.texts[id - 1] : nullptr; }

void text_delete_record(TextRecord& t) {
    if (!t.in_use) return;
    TextLook& l = look_of(t);
    if (t.map) gfx()->map_free(t.map);
    std::free(l.string);
    t.map = nullptr;
    l.string = nullptr;
    l.buffer_size = 0;
    t.in_use = 0;
    --S.texts_written;
    if (l.fixed) --S.texts_fixed;
    if (t.locked) --S.texts_locked;
    l.fixed = t.locked = 0;
    free_slot_push(int32_t(&t - S.texts));
}

void text_table_release() {
    if (!S.texts) return;
    for (int32_t i = 0; i < S.text_capacity; ++i)
        if (S.texts[i].in_use) text_delete_record(S.texts[i]);
    std::free(S.texts);
    std::free(S.free_texts);
    S.texts = nullptr;
    S.text_looks = nullptr;
    S.free_texts = nullptr;
    S.text_capacity = S.text_allocated = S.free_text_count = 0;
}

int32_t h_write_string() {
    return write_form([](WriteValue& v) { v.raw = pop_int(); }, kString, false);
}
int32_t h_write_sbyte() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_sbyte_pointer(); }, kByte, false);
}
int32_t h_write_byte() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_byte_pointer(); }, kByte, true);
}
int32_t h_write_sword() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_sword_pointer(); }, kWord, false);
}
int32_t h_write_word() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_word_pointer(); }, kWord, true);
}
int32_t h_write_int() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_pointer(); }, kDword, false);
}
int32_t h_write_dword() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_dword_pointer(); }, kDword, true);
}
int32_t h_write_float() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_float_pointer(); }, kFloat, false);
}
int32_t h_write_double() {
    return write_form([](WriteValue& v) { v.variable = S.rt->pop_double_pointer(); }, kDouble, false);
}

namespace {

int32_t write_in_map(int32_t id, int32_t raw, int32_t align) {
    const FontRecord* f = font_get(id);
    if (!f) return fail(116, "WRITE_IN_MAP", 1, id);
    if (uint32_t(align) > 8) return fail(117, "WRITE_IN_MAP", 3, align);
    // "V" takes a value of any type: above 255 it must be a text the host knows.
    if (raw_is_no_text(raw)) return kRefused;
    int32_t code = gfx()->graph_code_new(0);
    if (!code) return kRefused;
    char one[2] = {char(raw), 0};
    const char* text = uint32_t(raw) > KRV_RAW_CHAR_MAX ? krv_text_from_raw(raw) : one;
    int32_t width = measure_string(*f, text);
    if (width <= 0 || f->height <= 0) return kRefused;
    KrvMap* m = gfx()->map_new(width, f->height, S.screen_depth, 1);
    if (!m) return fail(100, "WRITE_IN_MAP", 1, id);
    if (id == 0 && S.screen_depth == 8 && *gfx()->palette_changed) system_font_refresh();
    compose_string(*f, text, align, m);
    if (gfx()->map_add(0, code, m)) return code;
    gfx()->map_free(m);  // the host did not take it
    return kRefused;
}

// delete_text over one slot or, for 0, all; fixed texts stay.
int32_t delete_texts(int32_t id) {
    if (id < 0 || id > S.text_capacity) return fail(119, "TEXT_DELETE", 1, id);
    if (S.texts_written == 0) return 0;
    int32_t first = id ? id - 1 : 0, last = id ? id - 1 : S.text_capacity - 1, count = 0;
    for (int32_t i = first; i <= last; ++i) {
        TextRecord& t = S.texts[i];
        if (t.in_use && !S.text_looks[i].fixed) { text_delete_record(t); ++count; }
    }
    return count;
}

}  // namespace

// write_in_map (font, value, alignment)
int32_t h_write_in_map() {
    int32_t align = pop_int();
    int32_t raw = pop_int();
    int32_t font = pop_int();
    return ret(write_in_map(font, raw, align));
}

int32_t h_writer_get_behaviour() { return ret(S.writer_behaviour); }

int32_t h_writer_set_behaviour() {
    int32_t v = pop_int();
    if (v != 1 && v != 2) return ret(kRefused);
    S.writer_behaviour = v;
    return ret(1);
}

// delete_text / text_delete (text or all_text)
int32_t h_delete_text() { return ret(delete_texts(pop_int())); }

int32_t h_text_exists() {
    const TextRecord* t = text_get(pop_int());
    return ret(t && t->in_use ? 1 : 0);
}

int32_t h_textlib_get_textswritten() { return ret(S.texts_written); }
int32_t h_textlib_get_textsfixed() { return ret(S.texts_fixed); }
int32_t h_textlib_get_textslocked() { return ret(S.texts_locked); }

}  // namespace text2d
