// graphics_layer.cpp: the GraphicsServices record and the state behind it:
// maps, graph files, drawing targets, regions, screen and background, and
// the frame's draw queue. The C entry points reach the current layer.
//
// Handles: the screen's target is 1, the background's 2, and every map added
// to a graph file gets the next handle from 16 up. Graph 0 of file 0 is the
// background. Region -1 means no region (the whole target), like region 0. The queue runs records in
// descending z (a higher z lies further back and is drawn first); records of
// equal z run in the order they were handed out.
#include "graphics_internal.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

namespace krv::gfx {
namespace {

Layer* g_layer = nullptr;   // the layer whose services are in use

void fill_region0(Layer& l) {
    l.regions[0] = {0, 0, l.screen.width - 1, l.screen.height - 1};
}

// ---- the C entry points ----------------------------------------------------

KrvMap* svc_map_new(int32_t w, int32_t h, int32_t depth, int32_t clear) {
    return g_layer ? g_layer->new_map(w, h, depth, clear != 0) : nullptr;
}

// The screen and the background belong to the layer: modules reach the
// background through map_get(0, 0) but may neither resize nor free it.
bool layer_owned(const KrvMap* m) { return m == g_layer->screen_map || m == g_layer->ground_map; }

uint8_t svc_map_resize(KrvMap* m, int32_t w, int32_t h, int32_t, int32_t) {
    if (!g_layer || !m || !g_layer->live.count(m) || layer_owned(m) || w <= 0 || h <= 0) return 0;
    if (int64_t(w) * h > (int64_t(1) << 28)) return 0;   // 256 M pixels at most
    int32_t bpp = bytes_per_pixel(depth_of(m));
    size_t bytes = size_t(w) * size_t(h) * size_t(bpp);
    void* p = std::calloc(bytes, 1);
    if (!p) return 0;
    std::free(m->pixels);
    m->pixels = p;
    m->width = w;
    m->height = h;
    m->pixel_count = w * h;
    m->byte_size = int32_t(bytes);
    return 1;
}

void svc_map_free(KrvMap* m) {
    if (g_layer && !layer_owned(m)) g_layer->free_map(m);
}

void svc_map_discard_cache(KrvMap*) {
    // Maps keep no derived data (drawing works from the pixels each time), so
    // there is nothing to throw away.
}

// Maps this layer made and has not freed; anything else is left untouched.
bool ours(KrvMap* m) { return g_layer && m && g_layer->live.count(m); }

void svc_map_clear(KrvMap* m, uint32_t colour) {
    if (!ours(m)) return;
    int32_t n = m->pixel_count;
    switch (depth_of(m)) {
    case 8: std::memset(m->pixels, int(colour & 0xFF), size_t(n)); break;
    case 16: std::fill_n(static_cast<uint16_t*>(m->pixels), n, uint16_t(colour)); break;
    default: std::fill_n(static_cast<uint32_t*>(m->pixels), n, colour); break;
    }
}

void svc_map_replace_colour(KrvMap* m, uint32_t colour, uint32_t replacement) {
    if (!ours(m)) return;
    int32_t n = m->pixel_count;
    switch (depth_of(m)) {
    case 8: std::replace(static_cast<uint8_t*>(m->pixels), static_cast<uint8_t*>(m->pixels) + n,
                         uint8_t(colour), uint8_t(replacement)); break;
    case 16: std::replace(static_cast<uint16_t*>(m->pixels), static_cast<uint16_t*>(m->pixels) + n,
                          uint16_t(colour), uint16_t(replacement)); break;
    default: std::replace(static_cast<uint32_t*>(m->pixels), static_cast<uint32_t*>(m->pixels) + n,
                          colour, replacement); break;
    }
}

void svc_map_remap(KrvMap* m) {
    if (!ours(m) || depth_of(m) != 8) return;
    auto* p = static_cast<uint8_t*>(m->pixels);
    for (int32_t i = 0; i < m->pixel_count; ++i) p[i] = g_layer->remap[p[i]];
}

void svc_palette_prepare_remap(const uint8_t* rgb768) {
    if (g_layer && rgb768) palette_build_remap(*g_layer, rgb768);
}

int32_t svc_palette_nearest(int32_t r, int32_t g, int32_t b) {
    return g_layer ? palette_nearest6(*g_layer, r, g, b) : 0;
}

uint32_t svc_rgb_to_pixel(int32_t r, int32_t g, int32_t b) {
    return g_layer ? pixel_from_rgb(*g_layer, g_layer->screen.depth, r, g, b) : 0;
}

int32_t svc_drawing_enabled(int32_t) { return g_layer && g_layer->drawing_enabled ? 1 : 0; }

DrawRecord* svc_draw_record_new() {
    if (!g_layer || g_layer->records_used >= Layer::kRecordsPerFrame) return nullptr;
    DrawRecord* r = &g_layer->records[size_t(g_layer->records_used++)];
    std::memset(r, 0, sizeof *r);
    return r;
}

std::map<int32_t, KrvMap*>* file_at(int32_t file) {
    if (!g_layer || file < 0 || file >= Layer::kFileLimit) return nullptr;
    return g_layer->files[size_t(file)].get();
}

int32_t svc_graph_code_new(int32_t file) {
    auto* f = file_at(file);
    if (!f) return 0;
    for (int32_t code = 1; code < Layer::kGraphLimit; ++code)
        if (!f->count(code)) return code;
    return 0;
}

int32_t svc_map_add(int32_t file, int32_t code, KrvMap* m) {
    auto* f = file_at(file);
    if (!f || code <= 0 || code >= Layer::kGraphLimit || !m || !g_layer->live.count(m) || layer_owned(m))
        return 0;
    HostMap* hm = host_of(m);
    if (hm->file >= 0) return 0;   // a map lives in one file at a time
    auto it = f->find(code);
    if (it != f->end()) g_layer->free_map(it->second);   // the file owned the old one
    (*f)[code] = m;
    hm->file = file;
    hm->code = code;
    m->target = g_layer->next_target++;
    g_layer->targets[m->target] = m;
    return 1;
}

KrvMap* svc_map_get(int32_t file, int32_t graph) {
    auto* f = file_at(file);
    if (!f) return nullptr;
    if (file == 0 && graph == 0) return g_layer->ground_map;   // graph 0 of the system file
    auto it = f->find(graph);
    return it == f->end() ? nullptr : it->second;
}

int32_t svc_file_limit() { return Layer::kFileLimit; }
int32_t svc_graph_limit() { return Layer::kGraphLimit; }
int32_t svc_region_limit() { return Layer::kRegionLimit; }

int32_t svc_region_defined(int32_t region) {
    if (region == -1) return 1;   // no region: the whole target
    if (!g_layer || region < 0 || region >= Layer::kRegionLimit) return 0;
    const KrvRegion& r = g_layer->regions[region];
    return r.x0 != -1 && r.x1 >= r.x0 && r.y1 >= r.y0 ? 1 : 0;
}

void fill_services(Layer& l) {
    GraphicsServices& s = l.services;
    s.screen = &l.screen;
    s.ground_target = Layer::kGroundTarget;
    s.screen_target = Layer::kScreenTarget;
    s.copy_mode = &l.copy_mode;
    s.regions = l.regions;
    s.palette_changed = &l.palette_changed;
    s.palette_remap_active = &l.palette_remap_active;
    s.map_new = svc_map_new;
    s.map_resize = svc_map_resize;
    s.map_free = svc_map_free;
    s.map_discard_cache = svc_map_discard_cache;
    s.map_remap = svc_map_remap;
    s.draw_plain = draw_plain;
    s.draw_scaled = draw_scaled;
    s.draw_rotated = draw_rotated;
    s.draw_rotated_scaled = draw_rotated_scaled;
    s.draw_sheared = draw_sheared;
    s.draw_transformed = draw_transformed;
    s.map_clear = svc_map_clear;
    s.drawing_enabled = svc_drawing_enabled;
    s.draw_record_new = svc_draw_record_new;
    s.graph_code_new = svc_graph_code_new;
    s.map_add = svc_map_add;
    s.file_limit = svc_file_limit;
    s.graph_limit = svc_graph_limit;
    s.region_limit = svc_region_limit;
    s.map_get = svc_map_get;
    s.region_defined = svc_region_defined;
    s.palette_nearest = svc_palette_nearest;
    s.map_replace_colour = svc_map_replace_colour;
    s.rgb_to_pixel = svc_rgb_to_pixel;
    s.palette_prepare_remap = svc_palette_prepare_remap;
}

}  // namespace

Layer* current() { return g_layer; }

KrvMap* Layer::new_map(int32_t w, int32_t h, int32_t depth, bool clear) {
    if (w <= 0 || h <= 0 || (depth != 8 && depth != 16 && depth != 32)) return nullptr;
    if (int64_t(w) * h > (int64_t(1) << 28)) return nullptr;   // byte_size stays a 32-bit value
    size_t bytes = size_t(w) * size_t(h) * size_t(depth / 8);
    void* pixels = clear ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!pixels) return nullptr;
    auto* hm = new (std::nothrow) HostMap;
    if (!hm) {
        std::free(pixels);
        return nullptr;
    }
    hm->map.reserved0 = int32_t(kMapMagic);
    hm->map.width = w;
    hm->map.height = h;
    hm->map.pixel_count = w * h;
    hm->map.byte_size = int32_t(bytes);
    hm->map.pixels = pixels;
    hm->map.control_points = hm->points;
    std::fill(std::begin(hm->points), std::end(hm->points), kUnsetPoint);
    hm->depth = depth;
    live.insert(&hm->map);
    return &hm->map;
}

void Layer::free_map(KrvMap* m) {
    if (!m || !live.erase(m)) return;   // not ours, or already freed
    HostMap* hm = host_of(m);
    if (hm->file >= 0 && files[size_t(hm->file)]) files[size_t(hm->file)]->erase(hm->code);
    if (m->target) targets.erase(m->target);
    std::free(m->pixels);
    delete hm;
}

KrvMap* Layer::target_map(uint32_t handle) const {
    if (handle == kScreenTarget) return screen_map;
    if (handle == kGroundTarget) return ground_map;
    auto it = targets.find(handle);
    return it == targets.end() ? nullptr : it->second;
}

}  // namespace krv::gfx

namespace krv {

GraphicsLayer::GraphicsLayer(int32_t width, int32_t height, int32_t depth)
    : impl_(std::make_unique<Impl>()) {
    gfx::Layer& l = impl_->layer;
    gfx::g_layer = &l;
    l.files.resize(gfx::Layer::kFileLimit);
    l.files[0] = std::make_unique<std::map<int32_t, KrvMap*>>();   // the system file
    l.records.resize(gfx::Layer::kRecordsPerFrame);
    for (auto& r : l.regions) r = {-1, -1, -1, -1};
    gfx::palette_default(l.palette);
    l.nearest_cache.assign(32768, -1);
    std::iota(std::begin(l.remap), std::end(l.remap), 0);
    gfx::fill_services(l);
    set_screen(width, height, depth);
}

GraphicsLayer::~GraphicsLayer() {
    gfx::Layer& l = impl_->layer;
    std::vector<KrvMap*> all(l.live.begin(), l.live.end());
    for (KrvMap* m : all) l.free_map(m);
    if (gfx::g_layer == &l) gfx::g_layer = nullptr;
}

GraphicsServices* GraphicsLayer::services() {
    gfx::g_layer = &impl_->layer;   // the layer asked for its services is the one in use
    return &impl_->layer.services;
}

void GraphicsLayer::set_screen(int32_t width, int32_t height, int32_t depth) {
    gfx::Layer& l = impl_->layer;
    if (width <= 0) width = 320;
    if (height <= 0) height = 240;
    if (depth != 8 && depth != 16) depth = 32;
    l.free_map(l.screen_map);
    l.free_map(l.ground_map);
    l.screen = {};
    l.screen.width = width;
    l.screen.height = height;
    l.screen.depth = depth;
    l.screen_map = l.new_map(width, height, depth, true);
    l.ground_map = l.new_map(width, height, depth, true);
    if (l.screen_map) l.screen_map->target = gfx::Layer::kScreenTarget;
    if (l.ground_map) l.ground_map->target = gfx::Layer::kGroundTarget;
    gfx::fill_region0(l);
}

KrvMap* GraphicsLayer::screen_map() { return impl_->layer.screen_map; }
KrvMap* GraphicsLayer::background_map() { return impl_->layer.ground_map; }

// Records handed out since the last draw_frame belong to the frame being
// begun: script calls between frames (screen texts) queue for the next one.
// Only a frame begun and never drawn gives its records up, so nothing queued
// lives past the frame after it.
void GraphicsLayer::begin_frame() {
    gfx::Layer& l = impl_->layer;
    if (l.frame_open) l.records_used = 0;
    l.frame_open = true;
}

void GraphicsLayer::draw_frame() {
    gfx::Layer& l = impl_->layer;
    gfx::Layer* before = gfx::g_layer;
    gfx::g_layer = &l;
    if (l.screen_map && l.ground_map && l.screen_map->byte_size == l.ground_map->byte_size)
        std::memcpy(l.screen_map->pixels, l.ground_map->pixels, size_t(l.screen_map->byte_size));
    // Sort a snapshot: records handed out by callbacks wait for the next frame.
    std::vector<int32_t> order(size_t(l.records_used));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return l.records[size_t(a)].z > l.records[size_t(b)].z;
    });
    for (int32_t i : order) {
        DrawRecord* r = &l.records[size_t(i)];
        if (r->callback) r->callback(r);
    }
    // The drawn records are done; those the callbacks handed out move up.
    const size_t drawn = order.size(), later = size_t(l.records_used) - drawn;
    if (later) std::memmove(l.records.data(), l.records.data() + drawn, later * sizeof(DrawRecord));
    l.records_used = int32_t(later);
    l.frame_open = false;
    gfx::g_layer = before ? before : &l;
}

bool GraphicsLayer::define_region(int32_t region, int32_t x, int32_t y, int32_t width,
                                  int32_t height) {
    gfx::Layer& l = impl_->layer;
    if (region <= 0 || region >= gfx::Layer::kRegionLimit) return false;
    if (width <= 0 || height <= 0) {
        l.regions[region] = {-1, -1, -1, -1};
        return true;
    }
    if (x < 0 || y < 0 || int64_t(x) + width > INT32_MAX || int64_t(y) + height > INT32_MAX)
        return false;
    l.regions[region] = {x, y, x + width - 1, y + height - 1};
    return true;
}

void GraphicsLayer::set_palette(const uint8_t* rgb768) {
    gfx::Layer& l = impl_->layer;
    if (!rgb768) return;
    std::memcpy(l.palette.rgb, rgb768, 768);
    l.palette_changed_now();
}

const uint8_t* GraphicsLayer::palette() const { return impl_->layer.palette.rgb; }
void GraphicsLayer::set_palette_remap_active(bool a) { impl_->layer.palette_remap_active = a; }
void GraphicsLayer::set_copy_mode(int32_t mode) { impl_->layer.copy_mode = mode; }
void GraphicsLayer::set_drawing_enabled(bool e) { impl_->layer.drawing_enabled = e; }

int32_t GraphicsLayer::file_new() {
    gfx::Layer& l = impl_->layer;
    for (int32_t f = 1; f < gfx::Layer::kFileLimit; ++f) {
        if (!l.files[size_t(f)]) {
            l.files[size_t(f)] = std::make_unique<std::map<int32_t, KrvMap*>>();
            return f;
        }
    }
    return -1;
}

KrvMap* GraphicsLayer::target_map(uint32_t handle) const { return impl_->layer.target_map(handle); }
int32_t GraphicsLayer::records_used() const { return impl_->layer.records_used; }

}  // namespace krv
