// immediate.cpp: drawing a string once, into a map or onto the background
// (composed into a temporary map and drawn at once through the module's one
// put record), or onto the screen for this frame (queued, and composed into
// the shared screen-text map inside its own draw callback).
#include "state.hpp"

#include <cstdlib>
#include <cstring>

namespace text2d {

namespace {

// The arguments of one put call by position (1-based); the string is popped apart.
struct PutArgs {
    int32_t v[20] = {};
    const char* text = nullptr;
    int32_t count = 0;
};

PutArgs pop_put_args() {
    PutArgs a;
    a.count = arg_count();
    if (a.count > 19) a.count = 19;
    for (int32_t i = a.count; i >= 1; --i) {
        if (i == 2) a.text = pop_string();
        else a.v[i] = pop_int();
    }
    return a;
}

// The transform of one put: the quantities a shorter form leaves out keep
// their defaults.
struct Transform {
    int32_t angle = 0, size_x = 100, size_y = 100, shear_x = 0, shear_y = 0, order = 0;
    int32_t flags = 0, region = 0, alpha = 255, fx_mode = 0, fx_color = 0, fx_intensity = 0;
};

void fill_record(DrawRecord& r, int32_t x, int32_t y, const Transform& t, KrvMap* map, uint32_t target) {
    r.cleared4 = 0;
    r.x = x;
    r.y = y;
    r.angle = t.angle % 360000;
    r.size = 100;
    r.size_x = t.size_x;
    r.size_y = t.size_y;
    r.flags = t.flags;
    r.region = t.region;
    r.fx_mode = t.fx_mode;
    r.fx_color = t.fx_color;
    r.fx_intensity = t.fx_intensity;
    r.alpha = t.alpha;
    r.transform_order = t.order;
    r.shear_x = t.shear_x;
    r.shear_y = t.shear_y;
    r.spare_b = 0;
    r.map = map;
    r.target = target;
}

int32_t draw_record(DrawRecord& r) {
    return choose_routine(r.angle, r.size, r.size_x, r.size_y, r.shear_x, r.shear_y)(&r);
}

bool region_usable(int32_t region, int32_t lowest) {
    return region >= lowest && region < gfx()->region_limit() && gfx()->region_defined(region);
}

// Composes the string into a temporary map, draws it and frees the map.
int32_t put_text(const char* name, const FontRecord& f, const char* s, int32_t align, int32_t x, int32_t y,
                 const Transform& t, uint32_t target) {
    int32_t width = measure_string(f, s);
    if (width < 1 || f.height < 1) return kRefused;
    KrvMap* m = gfx()->map_new(width, f.height, S.screen_depth, 1);
    if (!m) {
        report_plain(100, name);
        return 0;
    }
    compose_string(f, s, align, m);
    fill_record(S.put_record, x, y, t, m, target);
    int32_t result = draw_record(S.put_record);
    S.put_record.map = nullptr;
    gfx()->map_free(m);
    return result;
}

// Reads the transform from position `at` on, in the order angle, size x,
// size y, shears, transform order, flags, region, alpha, effects, as far as
// the form goes.
Transform put_transform(const PutArgs& a, int32_t at) {
    Transform t;
    if (a.count <= at) return t;
    const int32_t* v = a.v + at;
    t.angle = v[0]; t.size_x = v[1]; t.size_y = v[2]; t.shear_x = v[3]; t.shear_y = v[4];
    t.order = v[5]; t.flags = v[6]; t.region = v[7]; t.alpha = v[8]; t.fx_mode = v[9];
    if (a.count >= at + 11) { t.fx_color = v[10]; t.fx_intensity = v[11]; }
    return t;
}

// A copy of a screen text's string, kept until its frame is over: the host
// may also drop a frame's records without calling their callbacks.
char* keep_string(const char* s) {
    if (S.screen_texts_used == S.screen_texts_capacity) {
        int32_t grown = S.screen_texts_capacity ? S.screen_texts_capacity * 2 : 16;
        auto* list = static_cast<char**>(std::realloc(S.screen_texts, size_t(grown) * sizeof(char*)));
        if (!list) return nullptr;
        S.screen_texts = list;
        S.screen_texts_capacity = grown;
    }
    size_t n = std::strlen(s);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) {
        std::memcpy(copy, s, n + 1);
        S.screen_texts[S.screen_texts_used++] = copy;
    }
    return copy;
}

// The record carries its string copy at 164 while the routine draws it, as
// the draw record's table says; the field is cleared once the routine returned.
int32_t screen_text_draw_callback(DrawRecord* r) {
    const char* s = r->string_copy;
    const FontRecord* f = font_get(r->font);
    int32_t result = 0;
    if (f && s && S.screen_text_map) {
        int32_t width = measure_string(*f, s);
        if (width < 1 || f->height < 1) {
            // nothing to draw: a zero-sized map would not resize
        } else if (!gfx()->map_resize(S.screen_text_map, width, f->height, 1, 1)) {
            report_plain(100, "KRV_mod_text2D internal");
        } else {
            compose_string(*f, s, r->alignment, S.screen_text_map);
            r->map = S.screen_text_map;
            result = draw_record(*r);
            gfx()->map_discard_cache(S.screen_text_map);
        }
    }
    r->string_copy = nullptr;  // released: the memory goes with the frame (screen_texts_release)
    return result;
}

}  // namespace

// Strings queued before the previous frame hook belong to a frame that has
// been drawn (or dropped): they go; the ones queued since wait for theirs.
void screen_texts_release(bool all) {
    int32_t old = all ? S.screen_texts_used : S.screen_texts_older;
    for (int32_t k = 0; k < old; ++k) std::free(S.screen_texts[k]);
    int32_t kept = S.screen_texts_used - old;
    if (kept) std::memmove(S.screen_texts, S.screen_texts + old, size_t(kept) * sizeof(char*));
    S.screen_texts_used = S.screen_texts_older = kept;
    if (all) {
        std::free(S.screen_texts);
        S.screen_texts = nullptr;
        S.screen_texts_capacity = 0;
    }
}

namespace {

// The checks every put function starts with: font, string, alignment.
int32_t check_put(const char* name, const PutArgs& a, const FontRecord*& f) {
    f = font_get(a.v[1]);
    if (!f) return fail(116, name, 1, a.v[1]);
    if (!a.text || !*a.text) return kRefused;
    if (uint32_t(a.v[3]) > 8) return fail(117, name, 3, a.v[3]);
    return 0;
}

int32_t map_put_text(const PutArgs& a) {
    const char* name = "MAP_PUT_TEXT";
    const FontRecord* f;
    if (int32_t refused = check_put(name, a, f)) return refused;
    Transform t = put_transform(a, 8);
    if (!region_usable(t.region, -1)) return fail(108, name, 15, t.region);
    int32_t file = a.v[4], graph = a.v[5];
    if (file < 0 || file >= gfx()->file_limit()) return fail(109, name, 4, file);
    bool graph_ok = file ? graph >= 1 && graph < 1000 : graph >= 0 && graph < gfx()->graph_limit();
    if (!graph_ok) return fail(110, name, 5, graph);
    const KrvMap* into = gfx()->map_get(file, graph);
    if (!into || !into->target) return 0;  // nothing there to draw into
    return put_text(name, *f, a.text, a.v[3], a.v[6], a.v[7], t, into->target);
}

int32_t ground_put_text(const PutArgs& a) {
    const char* name = "GROUND_PUT_TEXT";
    const FontRecord* f;
    if (int32_t refused = check_put(name, a, f)) return refused;
    Transform t = put_transform(a, 6);
    if (!region_usable(t.region, 0)) return fail(108, name, 13, t.region);
    return put_text(name, *f, a.text, a.v[3], a.v[4], a.v[5], t, uint32_t(gfx()->ground_target));
}

// The transform of a screen text: its forms add angle and sizes at 9
// arguments, shears and transform order at 12, flags and region at 14,
// alpha and effect mode at 16, effect colour and intensity at 18.
Transform screen_transform(const PutArgs& a) {
    Transform t;
    const int32_t* v = a.v;
    if (a.count >= 9) { t.angle = v[7]; t.size_x = v[8]; t.size_y = v[9]; }
    if (a.count >= 12) { t.shear_x = v[10]; t.shear_y = v[11]; t.order = v[12]; }
    if (a.count >= 14) { t.flags = v[13]; t.region = v[14]; }
    if (a.count >= 16) { t.alpha = v[15]; t.fx_mode = v[16]; }
    if (a.count >= 18) { t.fx_color = v[17]; t.fx_intensity = v[18]; }
    return t;
}

int32_t screen_draw_text(const PutArgs& a) {
    const char* name = "SCREEN_DRAW_TEXT";
    const FontRecord* f;
    if (int32_t refused = check_put(name, a, f)) return refused;
    Transform t = screen_transform(a);
    if (!region_usable(t.region, 0)) return fail(108, name, 14, t.region);
    if (!S.screen_text_map) S.screen_text_map = gfx()->map_new(1, 1, S.screen_depth, 1);
    char* copy = S.screen_text_map ? keep_string(a.text) : nullptr;
    if (!copy) {
        report_plain(100, name);
        return kRefused;
    }
    DrawRecord* r = gfx()->draw_record_new();
    if (!r) return kRefused;  // the copy goes with the frame
    fill_record(*r, a.v[4], a.v[5], t, S.screen_text_map, uint32_t(gfx()->screen_target));
    r->z = a.v[6];
    r->cleared44 = 0;
    for (int32_t& q : r->reserved_rect) q = -1;
    r->font = a.v[1];
    r->alignment = a.v[3];
    r->string_copy = copy;
    r->callback = screen_text_draw_callback;
    return 1;
}

}  // namespace

// map_put_text (font, string, alignment, file, graph, x, y[, angle ... effect mode[, colour, intensity]])
int32_t h_map_put_text() { return ret(map_put_text(pop_put_args())); }

// ground_put_text (font, string, alignment, x, y[, angle ... effect mode[, colour, intensity]])
int32_t h_ground_put_text() { return ret(ground_put_text(pop_put_args())); }

// screen_draw_text (font, string, alignment, x, y, z[, angle, size x, size y
// [, shears, transform order[, flags, region[, alpha, effect mode[, colour, intensity]]]]])
int32_t h_screen_draw_text() { return ret(screen_draw_text(pop_put_args())); }

}  // namespace text2d
