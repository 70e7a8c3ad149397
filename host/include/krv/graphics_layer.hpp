// graphics_layer.hpp: the reference host's graphics layer. It owns the
// GraphicsServices record, the screen and background, the maps, graph files,
// regions and palette, and the draw queue that a frame runs in z order.
//
// What the services mean here:
// - maps of 8, 16 (RGB565) or 32 (0x00RRGGBB) bits; colour 0 is transparent.
//   Control point 0 starts unset (both words INT32_MIN): such a map is drawn
//   by its centre (width/2, height/2).
// - targets: the screen is 1, the background 2, and a map added to a graph
//   file gets its own handle; graph 0 of file 0 is the background. 64 files
//   (file 0 always exists, file_new makes more), graph codes 1 to 999.
// - 32 regions, inclusive corners; region 0 is the screen (the whole target
//   when drawing into a map), region -1 is no region.
// - draw_record_new hands out up to 4096 zeroed records a frame; draw_frame
//   copies the background to the screen and runs them by descending z
//   (higher z further back, drawn first), equal z in the order handed out.
// - drawing: size, size_x, size_y in percent (the scales are size*size_x and
//   size*size_y over 10000), angle in thousandths of a degree counter-
//   clockwise, shear in percent, flags 1/2 mirror horizontally/vertically,
//   4 adds colours, 8 draws colour 0 too; alpha 0..255; fx_mode 1 tints toward
//   fx_color, 2 turns grey, by fx_intensity/255. raster.cpp has the details.
#pragma once

#include <krv/graphics.h>

#include <memory>
#include <string>

namespace krv {

class GraphicsLayer {
public:
    GraphicsLayer(int32_t width, int32_t height, int32_t depth);
    ~GraphicsLayer();
    GraphicsLayer(const GraphicsLayer&) = delete;
    GraphicsLayer& operator=(const GraphicsLayer&) = delete;

    GraphicsServices* services();

    // Changes the screen's size and depth (8, 16, anything else 32; a width or
    // height of 0 or less takes 320 or 240) with new, cleared screen and
    // background maps; the caller then runs the kind-3 hooks.
    void set_screen(int32_t width, int32_t height, int32_t depth);
    KrvMap* screen_map();       // what the screen shows after the last frame
    KrvMap* background_map();

    // A frame: draw_frame clears the screen to the background and runs the
    // records handed out since the last draw_frame in z order (records that
    // script calls queue between frames included). begin_frame drops only the
    // records of a frame that was begun and never drawn.
    void begin_frame();
    void draw_frame();

    // PNG of any map (8-bit maps through the palette); false with a reason on failure.
    bool save_png(const KrvMap* map, const std::string& path, std::string* error = nullptr);

    // Regions 1 to region_limit - 1; a width or height of 0 or less undefines one.
    bool define_region(int32_t region, int32_t x, int32_t y, int32_t width, int32_t height);
    // The palette as 256 red, green, blue triples of 8-bit components.
    void set_palette(const uint8_t* rgb768);   // also sets the palette_changed byte
    const uint8_t* palette() const;
    void set_palette_remap_active(bool active);
    void set_copy_mode(int32_t mode);
    void set_drawing_enabled(bool enabled);

    // A new, empty graph file's number (file 0 always exists); -1 when none is left.
    int32_t file_new();
    // The map behind a drawing target handle (screen, background or filed map), or null.
    KrvMap* target_map(uint32_t handle) const;
    // Draw records waiting for the next draw_frame.
    int32_t records_used() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace krv
