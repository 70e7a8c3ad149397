// text_bench.cpp: the text module's per-frame cost and its composing speed,
// each beside a bare baseline timed in the same run:
// - a frame of 10,000 texts that follow int variables which do not change
//   (the frame hook plus every draw callback, the host's drawing routines
//   replaced by a no-op) beside a loop that copies the same fields into the
//   same draw records; counters give ns per text and the ratio;
// - composing a 40-character string with a 32-bit font beside a memcpy of
//   the composed map's bytes.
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

constexpr int32_t kTexts = 10000;

// Draw records handed out by the benchmark instead of the host's queue,
// which holds fewer than 10,000 records a frame.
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

void BM_FrameOfFollowedInts(benchmark::State& state) {
    krv::Host host;
    std::string error;
    if (!host.load("text2D", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.start();
    auto* vars = static_cast<int32_t*>(host.arena_alloc(sizeof(int32_t) * kTexts));
    for (int32_t k = 0; k < kTexts; ++k) {
        vars[k] = k;
        host.call("write", 0, (k % 50) * 6, (k / 50) % 240, 0, &vars[k]);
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
    if (g_used != kTexts) {
        state.SkipWithError("not every text was queued");
        return;
    }
    std::vector<Fields> fields(kTexts);
    for (int32_t k = 0; k < kTexts; ++k)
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
        for (int32_t k = 0; k < kTexts; ++k) copy_fields(g_pool[k], fields[size_t(k)], k);
        benchmark::ClobberMemory();
        auto c = Clock::now();
        module_s += seconds(a, b);
        baseline_s += seconds(b, c);
    }
    double frames = double(state.iterations());
    state.counters["module_ns_per_text"] = module_s / frames / kTexts * 1e9;
    state.counters["hook_ns_per_text"] = hook_s / frames / kTexts * 1e9;
    state.counters["baseline_ns_per_text"] = baseline_s / frames / kTexts * 1e9;
    state.counters["ratio"] = module_s / baseline_s;
    host.shutdown();
}
BENCHMARK(BM_FrameOfFollowedInts)->Unit(benchmark::kMicrosecond);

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
    double n = double(state.iterations()) * kBatch;
    state.counters["map_bytes"] = map->byte_size;
    state.counters["compose_ns"] = compose_s / n * 1e9;
    state.counters["memcpy_ns"] = memcpy_s / n * 1e9;
    state.counters["ratio"] = compose_s / memcpy_s;
    gs->map_free(map);
    text_table_release();
    system_font_release();
    font_table_release();
    host.shutdown();
}
BENCHMARK(BM_Compose40Chars32Bit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
