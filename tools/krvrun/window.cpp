// window.cpp: the SDL2 side of --window. Each frame is converted to ARGB8888
// into one streaming texture, which the renderer scales to the window with
// its aspect kept; closing the window or Escape ends the run.
#include "window.hpp"

#include <SDL.h>

#include <vector>

namespace krvrun {

struct Window::Parts {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int32_t width = 0, height = 0;  // of the texture
    std::vector<uint32_t> argb;
};

std::unique_ptr<Window> Window::open(const std::string& title, std::string* error) {
    // Ctrl-C stays the runner's (interrupt.hpp): SDL would make it a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("no window: ") + SDL_GetError();
        return nullptr;
    }
    // Without a display SDL falls back to drivers that show nothing; only a
    // user who asks for one by SDL_VIDEODRIVER (a test, say) gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    bool invisible = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (invisible && !SDL_getenv("SDL_VIDEODRIVER")) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (error) *error = "no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window);
    w->parts_ = std::make_unique<Parts>();
    Parts& p = *w->parts_;
    p.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                SDL_WINDOW_RESIZABLE);
    if (p.window) p.renderer = SDL_CreateRenderer(p.window, -1, 0);
    if (!p.renderer) {
        if (error) *error = std::string("no window: ") + SDL_GetError();
        return nullptr;  // the destructor takes down what was made
    }
    return w;
}

Window::~Window() {
    if (!parts_) return;
    if (parts_->texture) SDL_DestroyTexture(parts_->texture);
    if (parts_->renderer) SDL_DestroyRenderer(parts_->renderer);
    if (parts_->window) SDL_DestroyWindow(parts_->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::show(const ScreenPixels& s) {
    Parts& p = *parts_;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) return false;
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) return false;
    }
    if (s.width <= 0 || s.height <= 0 || !s.pixels) return true;
    if (!p.texture || p.width != s.width || p.height != s.height) {
        if (p.texture) SDL_DestroyTexture(p.texture);
        p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s.width, s.height);
        if (!p.texture) return true;  // nothing to show this frame; the run goes on
        p.width = s.width, p.height = s.height;
        SDL_RenderSetLogicalSize(p.renderer, s.width, s.height);
        // A small screen gets a window two or three times its size.
        int scale = s.width <= 400 && s.height <= 300 ? 2 : 1;
        SDL_SetWindowSize(p.window, s.width * scale, s.height * scale);
    }
    size_t n = size_t(s.width) * size_t(s.height);
    p.argb.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c;
        if (s.depth == 8) {
            const uint8_t* rgb = s.palette ? s.palette + 3 * static_cast<const uint8_t*>(s.pixels)[i] : nullptr;
            c = rgb ? uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2] : 0;
        } else if (s.depth == 16) {
            uint16_t v = static_cast<const uint16_t*>(s.pixels)[i];
            uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            c = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        } else {
            c = static_cast<const uint32_t*>(s.pixels)[i] & 0xFFFFFF;
        }
        p.argb[i] = 0xFF000000u | c;
    }
    SDL_UpdateTexture(p.texture, nullptr, p.argb.data(), s.width * 4);
    SDL_RenderClear(p.renderer);
    SDL_RenderCopy(p.renderer, p.texture, nullptr, nullptr);
    SDL_RenderPresent(p.renderer);
    return true;
}

}  // namespace krvrun
