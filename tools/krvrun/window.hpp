// window.hpp: --window, an SDL2 window that shows each frame of the screen as
// it is drawn. Headless runs never open one; it knows nothing of the host, so
// it is handed the pixels a frame left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace krvrun {

// The screen as a frame left it: 8-bit (through `palette`, 256 RGB triples),
// 16-bit RGB565 or 32-bit 0x00RRGGBB pixels, `width` a row.
struct ScreenPixels {
    int32_t width = 0, height = 0, depth = 32;
    const void* pixels = nullptr;
    const uint8_t* palette = nullptr;
};

// One window on the display.
class Window {
public:
    // Opens a window titled `title`; null with the reason when no display takes one.
    static std::unique_ptr<Window> open(const std::string& title, std::string* error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shows a frame, scaled to the window; false once the window has been closed.
    bool show(const ScreenPixels& screen);

private:
    Window() = default;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace krvrun
