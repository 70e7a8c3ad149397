// graphics_layer.hpp: the reference host's graphics layer. It owns the
// GraphicsServices record, the screen and background, the maps, graph files,
// regions and palette, and the draw queue that a frame runs in z order.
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

    // Changes the screen's size and depth; the caller then runs the kind-3 hooks.
    void set_screen(int32_t width, int32_t height, int32_t depth);
    KrvMap* screen_map();       // what the screen shows after the last frame
    KrvMap* background_map();

    // A frame: begin_frame hands out fresh draw records; draw_frame clears the
    // screen to the background and runs the queued records in z order.
    void begin_frame();
    void draw_frame();

    // PNG of any map (8-bit maps through the palette); false with a reason on failure.
    bool save_png(const KrvMap* map, const std::string& path, std::string* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace krv
