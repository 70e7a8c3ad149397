// text_bench.cpp: the text module's per-frame cost and its composing speed,
// each beside a bare baseline timed in the same run:
// - creating 1,000, 10,000 and 65,536 texts that follow int variables,
//   through Host::call; counters give the total and ns per text;
// - a frame of 1,000, 10,000 or 65,536 texts that follow int variables which
//   do not change (the frame hook plus every draw callback, the host's
//   drawing routines replaced by a no-op) beside a loop that copies the same
//   fields into the same draw records; counters give ns per text and the ratio;
// - composing a 40-character string with a 32-bit font beside a memcpy of
//   the composed map's bytes.
// Each checks its result once the timing is over: every draw record against
// its text, and the composed map against a pixel-by-pixel composition.
#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include "state.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTexts = 65536;  // the most the table holds

// Draw records handed out by the benchmark instead of the host's queue,
// which holds fewer records a frame.
DrawRecord g_pool[kTexts];
int32_t g_used = 0;
DrawRecord* pool_record() { return g_used < kTexts ? &g_pool[g_used++] : nullptr; }
int32_t no_draw(DrawRecord*) { return 1; }

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// What the baseline copies: the fields a draw callback fills, per text.
struct Fields {
    int32_t x, y, z, angle, size, size_x, size_y, flags, region, spare_a;
    int32_t fx_mode, fx_color, fx_intensity, alpha, transform_order, shear_x, shear_y, spare_b;
    int32_t rect[4];
    KrvMap* map;
    uint32_t target;
};

void copy_fields(DrawRecord& r, const Fields& f, int32_t slot) {
    r.text_index = slot;
    r.cleared4 = 0;
    r.target = f.target;
    r.z = f.z;
    r.callback = no_draw;
    r.x = f.x;
    r.y = f.y;
    r.angle = f.angle;
    r.size = f.size;
    r.size_x = f.size_x;
    r.size_y = f.size_y;
    r.flags = f.flags;
    r.region = f.region;
    r.spare_a = f.spare_a;
    r.fx_mode = f.fx_mode;
    r.fx_color = f.fx_color;
    r.fx_intensity = f.fx_intensity;
    r.alpha = f.alpha;
    r.transform_order = f.transform_order;
    r.shear_x = f.shear_x;
    r.shear_y = f.shear_y;
    std::memcpy(r.reserved_rect, f.rect, sizeof f.rect);
    r.spare_b = f.spare_b;
    r.map = f.map;
}

// True when the record holds what a text's draw callback must give it.
bool record_matches(const DrawRecord& r, const Fields& f, int32_t slot) {
    return r.text_index == slot && r.cleared4 == 0 && r.target == f.target && r.z == f.z && r.x == f.x &&
           r.y == f.y && r.angle == f.angle && r.size == f.size && r.size_x == f.size_x && r.size_y == f.size_y &&
           r.flags == f.flags && r.region == f.region && r.spare_a == f.spare_a && r.fx_mode == f.fx_mode &&
           r.fx_color == f.fx_color && r.fx_intensity == f.fx_intensity && r.alpha == f.alpha &&
           r.transform_order == f.transform_order && r.shear_x == f.shear_x && r.shear_y == f.shear_y &&
           r.spare_b == f.spare_b && std::memcmp(r.reserved_rect, f.rect, sizeof f.rect) == 0 && r.map == f.map;
}

// Fills what the frame hook and a draw callback write with values no text has.
void scramble(DrawRecord& r) {
    for (int32_t* v : {&r.text_index, &r.cleared4, &r.z, &r.x, &r.y, &r.angle, &r.size, &r.size_x, &r.size_y, &r.flags, &r.region, &r.spare_a,
                       &r.fx_mode, &r.fx_color, &r.fx_intensity, &r.alpha, &r.transform_order, &r.shear_x,
                       &r.shear_y, &r.spare_b, &r.reserved_rect[0], &r.reserved_rect[1], &r.reserved_rect[2],
                       &r.reserved_rect[3]})
        *v = 0x5A5A5A5A;
    r.map = nullptr;
    r.target = 0x5A5A5A5A;
    r.callback = nullptr;
}

// Writes `count` texts that follow int variables of the arena; false
// unless every write gave the next identifier.
bool write_followed_ints(krv::Host& host, int32_t count) {
    auto* vars = static_cast<int32_t*>(host.arena_alloc(sizeof(int32_t) * size_t(count)));
    if (!vars) return false;
    bool ok = true;
    for (int32_t k = 0; k < count; ++k) {
        vars[k] = k;
        ok &= host.call("write", 0, (k % 50) * 6, (k / 50) % 240, 0, &vars[k]).i == k + 1;
    }
    return ok;
}

// Creating texts: each iteration is a new host and module, of which only
// the writes are timed.
void BM_CreateTexts(benchmark::State& state) {
    const auto count = int32_t(state.range(0));
    double write_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        krv::Host host;
        std::string error;
        if (!host.load("text2D", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        host.start();
        state.ResumeTiming();
        auto a = Clock::now();
        bool ok = write_followed_ints(host, count);
        write_s += seconds(a, Clock::now());
        state.PauseTiming();
        int32_t written = host.call("textlib_get_textswritten").i;
        host.shutdown();
        if (!ok || written != count) {
            state.SkipWithError("a write did not take the next slot");
            return;
        }
        state.ResumeTiming();
    }
    double runs = double(state.iterations());
    state.counters["texts"] = count;
    state.counters["create_ms"] = write_s / runs * 1e3;
    state.counters["ns_per_text"] = write_s / runs / count * 1e9;
}
BENCHMARK(BM_CreateTexts)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FrameOfFollowedInts(benchmark::State& state) {
    const auto texts = int32_t(state.range(0));
    krv::Host host;
    std::string error;
    if (!host.load("text2D", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.start();
    if (!write_followed_ints(host, texts)) {
        state.SkipWithError("a write failed");
        return;
    }
    GraphicsServices* gs = host.graphics().services();
    gs->draw_record_new = pool_record;
    for (KrvDrawRoutine* r : {&gs->draw_plain, &gs->draw_scaled, &gs->draw_rotated, &gs->draw_rotated_scaled,
                              &gs->draw_sheared, &gs->draw_transformed})
        *r = no_draw;
    KrvHook frame_hook = nullptr;
    for (const krv::Registration* r : host.registrations_of("text2D"))
        if (r->kind == krv::Registration::Kind::Hook && r->value == KRV_HOOK_FRAME) frame_hook = r->hook;
    auto module_frame = [&] {
        g_used = 0;
        frame_hook();
        for (int32_t k = 0; k < g_used; ++k) g_pool[k].callback(&g_pool[k]);
    };
    module_frame();  // the first frame composes every text
    if (g_used != texts) {
        state.SkipWithError("not every text was queued");
        return;
    }
    std::vector<Fields> fields(static_cast<size_t>(texts));
    for (int32_t k = 0; k < texts; ++k)
        fields[size_t(k)] = {g_pool[k].x, g_pool[k].y, -256, 0, 100, 100, 100, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0,
                             {-1, -1, -1, -1}, g_pool[k].map, g_pool[k].target};

    double module_s = 0, baseline_s = 0, hook_s = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        g_used = 0;
        frame_hook();
        auto h = Clock::now();
        for (int32_t k = 0; k < g_used; ++k) g_pool[k].callback(&g_pool[k]);
        auto b = Clock::now();
        hook_s += seconds(a, h);
        for (int32_t k = 0; k < texts; ++k) copy_fields(g_pool[k], fields[size_t(k)], k);
        benchmark::ClobberMemory();
        auto c = Clock::now();
        module_s += seconds(a, b);
        baseline_s += seconds(b, c);
    }
    // The last timed copy is the baseline's: it must hold what the module's records do.
    for (int32_t k = 0; k < texts; ++k)
        if (!record_matches(g_pool[k], fields[size_t(k)], k)) {
            state.SkipWithError("a baseline record differs from its fields");
            return;
        }
    // The module's records after a frame that is not timed: each text where
    // it was written, with the first frame's map and the text_* defaults.
    // The records are scrambled first, so none keeps a timed frame's values.
    for (DrawRecord& r : g_pool) scramble(r);
    g_used = 0;
    frame_hook();
    int32_t drawn = 0;
    for (int32_t k = 0; k < g_used; ++k) drawn += g_pool[k].callback ? g_pool[k].callback(&g_pool[k]) : 0;
    for (int32_t k = 0; k < texts; ++k) {
        const Fields& f = fields[size_t(k)];
        if (g_used != texts || drawn != texts || f.x != (k % 50) * 6 || f.y != (k / 50) % 240 || !f.map ||
            !record_matches(g_pool[k], f, k)) {
            state.SkipWithError("a draw record differs from its text");
            return;
        }
    }
    double frames = double(state.iterations());
    state.counters["texts"] = texts;
    state.counters["module_ns_per_text"] = module_s / frames / texts * 1e9;
    state.counters["hook_ns_per_text"] = hook_s / frames / texts * 1e9;
    state.counters["baseline_ns_per_text"] = baseline_s / frames / texts * 1e9;
    state.counters["ratio"] = module_s / baseline_s;
    host.shutdown();
}
BENCHMARK(BM_FrameOfFollowedInts)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMicrosecond);

// The string composed pixel by pixel into a cleared map of the same size,
// for checking the composing code: every glyph pixel that falls inside.
std::vector<uint32_t> reference_composition(const text2d::FontRecord& f, const char* s, int32_t w, int32_t h) {
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0);
    int32_t pen = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        int32_t i = f.direct_codes ? *p : text2d::codepage_map[*p];
        const text2d::GlyphEntry& g = f.glyphs[i];
        const KrvMap* m = f.glyph_maps[i];
        if (g.width > 0 && m) {
            const auto* px = static_cast<const uint32_t*>(m->pixels);
            for (int32_t y = 0; y < g.height && y < m->height; ++y)
                for (int32_t x = 0; x < g.width && x < m->width; ++x) {
                    int32_t tx = pen + x, ty = g.y_offset + y;
                    if (tx >= 0 && tx < w && ty >= 0 && ty < h) out[size_t(ty) * size_t(w) + size_t(tx)] = px[y * m->width + x];
                }
            pen += g.width;
        } else if (g.width == 0 && *p == 32) {
            pen += f.space_width;
        }
    }
    return out;
}

void BM_Compose40Chars32Bit(benchmark::State& state) {
    krv::Host host;  // no module: the composing code is linked in
    host.start();
    using namespace text2d;
    S.rt = host.services();
    S.screen_depth = 32;
    font_table_create();
    text_table_create();
    system_font_build();
    select_glyph_copy();
    const int32_t id = font_load(KRV_FONT_DIR "/dejavu-32.fnt", nullptr);
    if (id <= 0) {
        state.SkipWithError("dejavu-32.fnt did not load");
        return;
    }
    const char* text = "The quick brown fox jumps over 13 dogs!!";  // 40 characters
    const FontRecord& f = S.fonts[id];
    GraphicsServices* gs = host.graphics().services();
    KrvMap* map = gs->map_new(measure_string(f, text), f.height, 32, 1);
    std::vector<uint8_t> copy(size_t(map->byte_size));
    // The first of each, as a user meets it: the map and the glyphs not yet
    // in the cache (the copy records were made when the font loaded).
    auto a0 = Clock::now();
    compose_string(f, text, 0, map);
    benchmark::ClobberMemory();
    auto b0 = Clock::now();
    std::memcpy(copy.data(), map->pixels, copy.size());
    benchmark::ClobberMemory();
    auto c0 = Clock::now();
    constexpr int kBatch = 200;
    double compose_s = 0, memcpy_s = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        for (int n = 0; n < kBatch; ++n) {
            compose_string(f, text, 0, map);
            benchmark::ClobberMemory();
        }
        auto b = Clock::now();
        for (int n = 0; n < kBatch; ++n) {
            std::memcpy(copy.data(), map->pixels, copy.size());
            benchmark::ClobberMemory();
        }
        auto c = Clock::now();
        compose_s += seconds(a, b);
        memcpy_s += seconds(b, c);
    }
    const std::vector<uint32_t> want = reference_composition(f, text, map->width, map->height);
    if (std::memcmp(map->pixels, want.data(), want.size() * sizeof(uint32_t)) != 0) {
        state.SkipWithError("the composed map differs from the glyphs");
        return;
    }
    double n = double(state.iterations()) * kBatch;
    state.counters["map_bytes"] = map->byte_size;
    state.counters["compose_ns"] = compose_s / n * 1e9;
    state.counters["memcpy_ns"] = memcpy_s / n * 1e9;
    state.counters["ratio"] = compose_s / memcpy_s;
    state.counters["first_compose_ns"] = seconds(a0, b0) * 1e9;
    state.counters["first_memcpy_ns"] = seconds(b0, c0) * 1e9;
    gs->map_free(map);
    text_table_release();
    system_font_release();
    font_table_release();
    host.shutdown();
}
BENCHMARK(BM_Compose40Chars32Bit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
