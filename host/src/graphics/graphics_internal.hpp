// graphics_internal.hpp: the graphics layer's private state, shared by its
// files: host maps, graph files, drawing targets, regions, palette and the
// frame's draw queue. Only host/src/graphics includes it.
#pragma once

#include <krv/graphics_layer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace krv::gfx {

// Control point coordinate meaning "not set": such a map is placed by its centre.
inline constexpr int32_t kUnsetPoint = INT32_MIN;
inline constexpr int32_t kControlPoints = 8;      // points a map can carry
inline constexpr uint32_t kMapMagic = 0x4B4D4150;  // "KMAP" in reserved0

// A host map: the KrvMap the modules see comes first, the host's fields follow.
struct HostMap {
    KrvMap map{};
    int32_t points[2 * kControlPoints]{};
    int32_t depth = 0;      // 8, 16 or 32
    int32_t file = -1;      // graph file holding it, -1 when in none
    int32_t code = 0;
};

inline HostMap* host_of(KrvMap* m) { return reinterpret_cast<HostMap*>(m); }
inline const HostMap* host_of(const KrvMap* m) { return reinterpret_cast<const HostMap*>(m); }
inline int32_t depth_of(const KrvMap* m) { return host_of(m)->depth; }
inline int32_t bytes_per_pixel(int32_t depth) { return depth / 8; }

// A 256-colour palette with 8-bit components.
struct Palette {
    uint8_t rgb[768]{};
};

struct Layer;

// The palette operations (palette.cpp).
void palette_default(Palette& p);
int32_t palette_nearest6(const Layer& l, int32_t r, int32_t g, int32_t b);    // 6-bit in
int32_t palette_nearest8(Layer& l, int32_t r, int32_t g, int32_t b);          // 8-bit in, cached
void palette_build_remap(Layer& l, const uint8_t* rgb768);
uint32_t pixel_from_rgb(Layer& l, int32_t depth, int32_t r, int32_t g, int32_t b);
uint32_t pixel_to_rgb(const Layer& l, int32_t depth, uint32_t pixel);          // 0x00RRGGBB

// The state behind one GraphicsLayer. Services reach it through current().
struct Layer {
    static constexpr int32_t kFileLimit = 64;
    static constexpr int32_t kGraphLimit = 1000;
    static constexpr int32_t kRegionLimit = 32;
    static constexpr int32_t kRecordsPerFrame = 4096;
    static constexpr uint32_t kScreenTarget = 1;
    static constexpr uint32_t kGroundTarget = 2;

    GraphicsServices services{};
    KrvScreen screen{};
    KrvMap* screen_map = nullptr;
    KrvMap* ground_map = nullptr;
    int32_t copy_mode = 0;
    KrvRegion regions[kRegionLimit]{};
    uint8_t palette_changed = 0;
    uint8_t palette_remap_active = 1;   // fonts are remapped to the screen palette by default
    bool drawing_enabled = true;

    Palette palette;
    std::vector<int16_t> nearest_cache;   // 32768 entries of 5-5-5 colours, -1 unknown
    uint8_t remap[256]{};

    // Graph files: file -> code -> map. A present entry is an existing file.
    std::vector<std::unique_ptr<std::map<int32_t, KrvMap*>>> files;
    std::unordered_map<uint32_t, KrvMap*> targets;
    uint32_t next_target = 16;
    std::unordered_set<KrvMap*> live;   // every map this layer made

    std::vector<DrawRecord> records;          // this frame's pool, addresses stable
    int32_t records_used = 0;
    bool frame_open = false;                  // begun and not drawn yet

    KrvMap* new_map(int32_t w, int32_t h, int32_t depth, bool clear);
    void free_map(KrvMap* m);
    KrvMap* target_map(uint32_t handle) const;
    void palette_changed_now();
};

Layer* current();

// Drawing (raster.cpp): the six routines and the shared worker.
int32_t draw_plain(DrawRecord* r);
int32_t draw_scaled(DrawRecord* r);
int32_t draw_rotated(DrawRecord* r);
int32_t draw_rotated_scaled(DrawRecord* r);
int32_t draw_sheared(DrawRecord* r);
int32_t draw_transformed(DrawRecord* r);

}  // namespace krv::gfx

namespace krv {
struct GraphicsLayer::Impl {
    gfx::Layer layer;
};
}  // namespace krv
