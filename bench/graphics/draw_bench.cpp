// draw_bench.cpp: draw_plain of a 256x256 32-bit map onto a 32-bit screen
// beside memcpy of the same rows (the ratio is printed as a counter), and
// draw_rotated_scaled of the same map in nanoseconds per target pixel.
#include <krv/graphics_layer.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kSide = 256;

struct Scene {
    krv::GraphicsLayer layer{640, 480, 32};
    GraphicsServices* gs = layer.services();
    KrvMap* map = nullptr;
    DrawRecord rec{};

    Scene() {
        map = gs->map_new(kSide, kSide, 32, 0);
        auto* p = static_cast<uint32_t*>(map->pixels);
        // An opaque picture with a transparent frame one pixel wide, as sprites have.
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                bool edge = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
                p[y * kSide + x] = edge ? 0u : uint32_t(0x00010203 * ((x ^ y) & 0x3F) + 0x00404040);
            }
        map->control_points[0] = map->control_points[1] = 0;
        std::memset(&rec, 0, sizeof rec);
        rec.map = map;
        rec.x = 64;
        rec.y = 64;
        rec.size = rec.size_x = rec.size_y = 100;
        rec.alpha = 255;
        rec.target = uint32_t(gs->screen_target);
    }
};

// Seconds per call of f, the median of 5 runs of `reps` calls.
template <class F> double median_seconds(F&& f, int reps) {
    std::vector<double> t;
    for (int run = 0; run < 5; ++run) {
        auto a = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) f();
        auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double>(b - a).count() / reps);
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

void copy_rows(KrvMap* screen, const KrvMap* map) {
    auto* d = static_cast<uint32_t*>(screen->pixels) + 64 * screen->width + 64;
    auto* s = static_cast<const uint32_t*>(map->pixels);
    for (int32_t y = 0; y < kSide; ++y)
        std::memcpy(d + size_t(y) * size_t(screen->width), s + size_t(y) * kSide, kSide * 4);
}

void BM_memcpy_rows(benchmark::State& state) {
    Scene s;
    for (auto _ : state) {
        copy_rows(s.layer.screen_map(), s.map);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void BM_draw_plain(benchmark::State& state) {
    Scene s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.gs->draw_plain(&s.rec));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

// draw_plain and memcpy timed in alternating batches, so that the machine's
// noise falls on both alike; the counter is draw time over copy time.
void BM_plain_to_memcpy_ratio(benchmark::State& state) {
    Scene s;
    using clock = std::chrono::steady_clock;
    clock::duration draw{}, copy{};
    for (auto _ : state) {
        auto a = clock::now();
        for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(s.gs->draw_plain(&s.rec));
        auto b = clock::now();
        for (int i = 0; i < 16; ++i) copy_rows(s.layer.screen_map(), s.map);
        benchmark::ClobberMemory();
        auto c = clock::now();
        draw += b - a;
        copy += c - b;
    }
    state.counters["ratio_to_memcpy"] = double(draw.count()) / double(copy.count());
}

void BM_draw_rotated_scaled(benchmark::State& state) {
    Scene s;
    s.rec.x = 320;
    s.rec.y = 240;
    s.map->control_points[0] = s.map->control_points[1] = kSide / 2;
    s.rec.angle = 30000;
    s.rec.size = 120;
    // Checked once against an independent inverse mapping in doubles: each
    // screen pixel's centre, turned back and unscaled, names its map pixel.
    // Only samples that fall on a pixel border may differ by rounding.
    std::memset(s.layer.screen_map()->pixels, 0, size_t(s.layer.screen_map()->byte_size));
    if (s.gs->draw_rotated_scaled(&s.rec) != 1) state.SkipWithError("nothing drawn");
    const auto* scr = static_cast<const uint32_t*>(s.layer.screen_map()->pixels);
    const auto* src = static_cast<const uint32_t*>(s.map->pixels);
    const double th = 30.0 * M_PI / 180.0, k = 1.2;
    int64_t wrong = 0, lit = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            double dx = x + 0.5 - 320, dy = y + 0.5 - 240;
            // Counter-clockwise on a y-down screen: undo with the opposite turn.
            double u = 128 + (std::cos(th) * dx - std::sin(th) * dy) / k;
            double v = 128 + (std::sin(th) * dx + std::cos(th) * dy) / k;
            uint32_t want = (u >= 0 && u < kSide && v >= 0 && v < kSide) ? src[int(v) * kSide + int(u)] : 0;
            uint32_t got = scr[y * 640 + x];
            lit += got != 0;
            wrong += got != want;
        }
    if (lit < 80000 || wrong * 1000 > lit) state.SkipWithError("wrong pixels");
    state.counters["mismatched_pixels"] = double(wrong);
    // Pixels covered: a 256x256 map at 120% covers 307.2^2 target pixels.
    const double covered = 307.2 * 307.2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.gs->draw_rotated_scaled(&s.rec));
        benchmark::ClobberMemory();
    }
    double per_draw = median_seconds([&] { s.gs->draw_rotated_scaled(&s.rec); }, 200);
    state.counters["ns_per_pixel"] = per_draw / covered * 1e9;
}

}  // namespace

BENCHMARK(BM_memcpy_rows);
BENCHMARK(BM_draw_plain);
BENCHMARK(BM_plain_to_memcpy_ratio);
BENCHMARK(BM_draw_rotated_scaled);
BENCHMARK_MAIN();
