// png_export.cpp: writes the screen or any map as an RGB PNG with libpng;
// 8-bit maps go through the palette, 16-bit maps are widened from RGB565.
#include "graphics_internal.hpp"

#include <png.h>

#include <vector>

namespace krv {

// Expands every pixel into a packed buffer of three bytes each, then hands the whole picture to
// libpng in one call; each failure returns false through fail, which tolerates a null error.
bool GraphicsLayer::save_png(const KrvMap* map, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!map || !map->pixels || map->width <= 0 || map->height <= 0) return fail("no map to save");
    const gfx::Layer& l = impl_->layer;
    int32_t depth = gfx::depth_of(map);
    size_t w = size_t(map->width), h = size_t(map->height);
    // Both factors are already size_t, so the product is not computed in 32-bit int.
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < w * h; ++i) {
        uint32_t p;
        switch (depth) {
        case 8: p = static_cast<const uint8_t*>(map->pixels)[i]; break;
        case 16: p = static_cast<const uint16_t*>(map->pixels)[i]; break;
        default: p = static_cast<const uint32_t*>(map->pixels)[i]; break;
        }
        uint32_t c = gfx::pixel_to_rgb(l, depth, p);
        // The colour is packed as 0xRRGGBB: 0x123456 is stored as bytes 0x12, 0x34, 0x56.
        rgb[i * 3] = uint8_t(c >> 16);
        rgb[i * 3 + 1] = uint8_t(c >> 8);
        rgb[i * 3 + 2] = uint8_t(c);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGB;
    // Row stride 0 tells libpng the rows are packed, w * 3 bytes apart; RGB needs no colormap,
    // hence the null.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::string why = image.message[0] ? image.message : "write failed";
        png_image_free(&image);
        return fail("cannot write " + path + ": " + why);
    }
    return true;
}

}  // namespace krv
