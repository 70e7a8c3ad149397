// text_fixture.hpp: a started host with the text module at a chosen screen
// depth, a writer of small FNT files (every variant, and broken ones), and a
// recorder that stands in for the host's six drawing routines.
#pragma once

#include <krv/graphics_layer.hpp>
#include <krv/host.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

constexpr int32_t kMinInt = INT32_MIN;

// The FNT variants by their magic's sixth byte.
enum class Fnt { Classic, Bits8, Bits16, Bits32 };

// One glyph of a test font; pixels row after row, in the file's own depth.
struct TestGlyph {
    int code, width, height, y_offset;
    std::vector<uint32_t> pixels;  // empty: filled with `fill`
    uint32_t fill = 1;
};

inline int fnt_depth(Fnt v) { return v == Fnt::Bits16 ? 16 : v == Fnt::Bits32 ? 32 : 8; }

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A font file: header, palette and ranges where the variant has them, flags,
// the glyph table and the pixels. `palette` gives entry i as (i, 2i, 3i) when empty.
inline std::vector<uint8_t> make_fnt(Fnt v, const std::vector<TestGlyph>& glyphs, uint32_t flags = 0,
                                     uint8_t eighth = 0) {
    static const char* kMagic[] = {"fnt\x1a\x0d\x0a", "fnt\x1a\x0d\x08", "fnt\x1a\x0d\x16", "fnt\x1a\x0d\x32"};
    // The header whole and the room reserved: gcc 12's size analysis under
    // -fsanitize=thread reads a push_back past a 6-byte start as an overflow.
    uint8_t head[8] = {0, 0, 0, 0, 0, 0, 0, eighth};
    std::memcpy(head, kMagic[int(v)], 6);
    std::vector<uint8_t> out;
    out.reserve(8 + 768 + 576 + 4 + 4096);
    out.insert(out.end(), head, head + 8);
    if (fnt_depth(v) == 8)
        for (int i = 0; i < 256; ++i) {
            int scale = v == Fnt::Classic ? 63 : 255;
            out.push_back(uint8_t(i % (scale + 1)));
            out.push_back(uint8_t((2 * i) % (scale + 1)));
            out.push_back(uint8_t((3 * i) % (scale + 1)));
        }
    if (v == Fnt::Classic) out.insert(out.end(), 576, 0);
    put32(out, flags);
    size_t table = out.size();
    out.insert(out.end(), 4096, 0);
    int bpp = fnt_depth(v) / 8;
    // New formats: pixels follow the table in code order; classic: at the offsets.
    std::vector<const TestGlyph*> by_code(256, nullptr);
    for (const TestGlyph& g : glyphs) by_code[size_t(g.code)] = &g;
    for (int c = 0; c < 256; ++c) {
        const TestGlyph* g = by_code[size_t(c)];
        if (!g) continue;
        uint8_t* e = out.data() + table + size_t(c) * 16;
        uint32_t fields[4] = {uint32_t(g->width), uint32_t(g->height), uint32_t(g->y_offset), uint32_t(out.size())};
        std::memcpy(e, fields, 16);
        int n = g->width > 0 && g->height > 0 ? g->width * g->height : 0;
        for (int p = 0; p < n; ++p) {
            uint32_t px = g->pixels.empty() ? g->fill : g->pixels[size_t(p)];
            for (int b = 0; b < bpp; ++b) out.push_back(uint8_t(px >> (8 * b)));
        }
    }
    return out;
}

// Three glyphs 'a' (4 wide), 'b' (2 wide, 1 row lower), ' ' (3 wide), 6 high.
inline std::vector<TestGlyph> small_glyphs(uint32_t a = 1, uint32_t b = 2) {
    return {{'a', 4, 6, 0, {}, a}, {'b', 2, 5, 1, {}, b}, {' ', 3, 6, 0, {}, 0}};
}

// Stands in for the six drawing routines: records each record it is handed.
struct DrawLog {
    struct Entry { int routine; DrawRecord record; std::vector<uint8_t> pixels; int32_t w = 0, h = 0, cx = 0, cy = 0; };
    static inline std::vector<Entry> entries;
    template <int N>
    static int32_t routine(DrawRecord* r) {
        Entry e{N, *r, {}, 0, 0, 0, 0};
        if (r->map) {
            if (r->map->control_points) {
                e.cx = r->map->control_points[0];
                e.cy = r->map->control_points[1];
            }
            const uint8_t* p = static_cast<const uint8_t*>(r->map->pixels);
            e.pixels.assign(p, p + r->map->byte_size);
            e.w = r->map->width;
            e.h = r->map->height;
        }
        entries.push_back(e);
        return 100 + N;
    }
};
// Routine numbers as the records name them.
enum Routine { kPlain = 0, kScaled, kRotated, kRotatedScaled, kSheared, kTransformed };

class TextTest : public ::testing::Test {
public:
    explicit TextTest(int32_t depth = 32) : host(krv::HostOptions{"", 320, 240, depth}) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load("text2D", &error)) << error;
        host.start();
        // The suite's name too: Text8, Text16 and Text32 share test names,
        // and ctest runs them side by side.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::path(::testing::TempDir()) /
              std::string("krv-text-").append(info->test_suite_name()).append(".").append(info->name());
        std::filesystem::create_directories(dir);
        DrawLog::entries.clear();
    }
    void TearDown() override {
        host.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    GraphicsServices* gs() { return host.graphics().services(); }

    // Replaces the host's routines by the recorder.
    void record_draws() {
        GraphicsServices* g = gs();
        g->draw_plain = DrawLog::routine<kPlain>;
        g->draw_scaled = DrawLog::routine<kScaled>;
        g->draw_rotated = DrawLog::routine<kRotated>;
        g->draw_rotated_scaled = DrawLog::routine<kRotatedScaled>;
        g->draw_sheared = DrawLog::routine<kSheared>;
        g->draw_transformed = DrawLog::routine<kTransformed>;
        DrawLog::entries.clear();
    }

    krv::CallResult call(std::string_view name, const std::vector<krv::Arg>& args) {
        krv::CallResult r = host.call_args(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.problem;
        return r;
    }
    int32_t i(std::string_view name, const std::vector<krv::Arg>& args = {}) { return call(name, args).i; }
    // The call's one report, as code and function name.
    std::string report(std::string_view name, const std::vector<krv::Arg>& args) {
        krv::CallResult r = call(name, args);
        if (r.errors.size() != 1) return "reports: " + std::to_string(r.errors.size());
        return std::to_string(r.errors[0].code) + " " + r.errors[0].function;
    }

    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    int32_t load(const std::vector<uint8_t>& bytes, const std::string& name = "font.fnt") {
        return i("load_fnt", {write_file(name, bytes).c_str()});
    }

    // A map of file 0 made by write_in_map.
    KrvMap* map_of(int32_t code) { return gs()->map_get(0, code); }
    static uint32_t pixel(const KrvMap* m, int x, int y) {
        int bpp = m->byte_size / m->pixel_count;
        const uint8_t* p = static_cast<const uint8_t*>(m->pixels) + (y * m->width + x) * bpp;
        return bpp == 4 ? *reinterpret_cast<const uint32_t*>(p) : bpp == 2 ? *reinterpret_cast<const uint16_t*>(p) : *p;
    }

    krv::Host host;
    std::filesystem::path dir;
};

template <int Depth>
class TextAtDepth : public TextTest {
protected:
    TextAtDepth() : TextTest(Depth) {}
};
