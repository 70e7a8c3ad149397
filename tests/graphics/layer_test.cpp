// layer_test.cpp: the graphics layer's services apart from drawing: maps,
// graph files and targets, regions, palette, pixels, the draw queue and PNG export.
#include "gfx_fixture.hpp"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace krv::test {
namespace {

using Layer = Gfx;

// The fixture starts with a 16 by 12 screen at 32 bits. The helper screen() reads gs again after a
// change of mode, so the later checks go through the layer's current services table.
TEST_F(Layer, ScreenDescriptionAndTargets) {
    EXPECT_EQ(gs->screen->depth, 32);
    EXPECT_EQ(gs->screen->width, 16);
    EXPECT_NE(gs->screen_target, 0u);
    EXPECT_NE(gs->ground_target, 0u);
    EXPECT_NE(gs->screen_target, gs->ground_target);
    EXPECT_EQ(layer.target_map(uint32_t(gs->screen_target)), layer.screen_map());
    EXPECT_EQ(layer.target_map(uint32_t(gs->ground_target)), layer.background_map());
    screen(40, 30, 16);
    EXPECT_EQ(gs->screen->depth, 16);
    EXPECT_EQ(layer.screen_map()->width, 40);
    // At 16 bits a pixel takes 2 bytes and rows carry no padding, so the size is 2400 bytes.
    EXPECT_EQ(layer.screen_map()->byte_size, 40 * 30 * 2);
    // Region 0 follows the screen.
    EXPECT_EQ(gs->regions[0].x1, 39);
    // Region edges are inclusive: 30 rows end at y 29.
    EXPECT_EQ(gs->regions[0].y1, 29);
}

TEST_F(Layer, MapFieldsAtEachDepth) {
    for (int32_t depth : {8, 16, 32}) {
        KrvMap* m = gs->map_new(5, 3, depth, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->width, 5);
        EXPECT_EQ(m->height, 3);
        EXPECT_EQ(m->pixel_count, 15);
        // Multiplying before dividing keeps this exact: 15, 30 and 60 bytes for the three depths.
        EXPECT_EQ(m->byte_size, 15 * depth / 8);
        EXPECT_EQ(m->target, 0u);   // drawable only once filed
        ASSERT_NE(m->control_points, nullptr);
        for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(get(m, i % 5, i / 5), 0u);
        gs->map_clear(m, 0xABCD1234);
        // Shifting a 32-bit value by 32 is undefined, so depth 32 gets its own mask. The clear
        // colour is cut to the low bits: 0x34 at 8 bits, 0x1234 at 16.
        uint32_t mask = depth == 32 ? 0xFFFFFFFF : (1u << depth) - 1;
        EXPECT_EQ(get(m, 4, 2), 0xABCD1234 & mask);
        gs->map_free(m);
    }
    // Refused are a zero width, a negative height, a depth of 24, and 65536 by 65536, whose 2^32
    // pixels do not fit the 32-bit pixel_count.
    for (auto [w, h, d] : {std::tuple{0, 3, 32}, {3, -1, 32}, {3, 3, 24}, {1 << 16, 1 << 16, 32}})
        EXPECT_EQ(gs->map_new(w, h, d, 0), nullptr) << w << "x" << h << "x" << d;
}

TEST_F(Layer, ResizeComesBackCleared) {
    KrvMap* m = map(2, 2, 16, {1, 2, 3, 4});
    // The row length goes from 2 to 7, so an old pixel's index would mean another place. The
    // resized map starts at zero instead of keeping 1 to 4.
    ASSERT_NE(gs->map_resize(m, 7, 3, 1, 1), 0);
    EXPECT_EQ(m->width, 7);
    EXPECT_EQ(m->pixel_count, 21);
    EXPECT_EQ(m->byte_size, 42);
    for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(get(m, i % 7, i / 7), 0u);
    EXPECT_EQ(gs->map_resize(m, 0, 3, 1, 1), 0);
    EXPECT_EQ(m->width, 7);   // a refused resize keeps the map
    gs->map_free(m);
    // Freeing null is accepted and does nothing visible.
    gs->map_free(nullptr);
}

TEST_F(Layer, ScreenAndBackgroundStayTheLayers) {
    KrvMap* ground = gs->map_get(0, 0);
    ASSERT_EQ(ground, layer.background_map());
    EXPECT_EQ(gs->map_resize(ground, 4, 4, 1, 1), 0);
    EXPECT_EQ(gs->map_resize(layer.screen_map(), 4, 4, 1, 1), 0);
    EXPECT_EQ(gs->map_add(0, 5, ground), 0);
    // map_free returns nothing, so a refusal shows only in the lookups and the frame that follow.
    gs->map_free(ground);
    gs->map_free(layer.screen_map());
    EXPECT_EQ(gs->map_get(0, 0), ground);
    EXPECT_EQ(ground->width, 16);
    layer.begin_frame();
    layer.draw_frame();   // still draws from a live background
    EXPECT_EQ(layer.screen_map()->width, 16);
}

TEST_F(Layer, ReplaceColourAndRemap) {
    KrvMap* m = map(4, 1, 8, {0, 5, 7, 5});
    gs->map_replace_colour(m, 5, 9);
    EXPECT_EQ(pixels(m), (std::vector<uint32_t>{0, 9, 7, 9}));
    // A font palette whose colour 9 is pure red remaps 9 to the layer's red;
    // colour 0 stays transparent.
    uint8_t font_pal[768] = {};
    // The font palette counts components from 0 to 63, while set_palette takes 0 to 255, so 63
    // here and 255 below are both full strength.
    font_pal[9 * 3] = 63;   // 6-bit red
    std::vector<uint8_t> pal(768, 0);
    // Index 40 is pure red and 41 pure green, with the rest black, so red has exactly one match.
    pal[40 * 3] = 255;
    pal[41 * 3 + 1] = 255;
    layer.set_palette(pal.data());
    // The order matters: the layer's palette is set first, the remap is prepared from the font
    // palette against it, and map_remap then takes nothing but the map.
    gs->palette_prepare_remap(font_pal);
    gs->map_remap(m);
    EXPECT_EQ(get(m, 0, 0), 0u);
    EXPECT_EQ(get(m, 1, 0), 40u);
}

TEST_F(Layer, GraphFilesCodesAndTargets) {
    EXPECT_GT(gs->file_limit(), 1);
    EXPECT_GT(gs->graph_limit(), 1);
    // Code 0 of file 0 is the background, so the first free code is 1.
    EXPECT_EQ(gs->graph_code_new(0), 1);
    KrvMap* a = gs->map_new(2, 2, 32, 1);
    KrvMap* b = gs->map_new(2, 2, 32, 1);
    ASSERT_EQ(gs->map_add(0, 1, a), 1);
    ASSERT_EQ(gs->map_add(0, 2, b), 1);
    EXPECT_EQ(gs->graph_code_new(0), 3);
    EXPECT_EQ(gs->map_get(0, 1), a);
    EXPECT_EQ(gs->map_get(0, 2), b);
    EXPECT_NE(a->target, 0u);
    EXPECT_NE(a->target, b->target);
    EXPECT_EQ(layer.target_map(a->target), a);
    // No graph code 0, no file outside the limits, no file not made yet.
    EXPECT_EQ(gs->map_get(0, 0), layer.background_map());
    EXPECT_EQ(layer.background_map()->target, gs->ground_target);
    EXPECT_EQ(gs->map_add(0, 0, gs->map_new(1, 1, 32, 1)), 0);
    EXPECT_EQ(gs->map_add(-1, 1, b), 0);
    // The limit is exclusive: the last usable file number is one below it.
    EXPECT_EQ(gs->map_add(gs->file_limit(), 1, b), 0);
    EXPECT_EQ(gs->graph_code_new(5), 0);
    int32_t f = layer.file_new();
    ASSERT_GT(f, 0);
    // Codes are counted per file, so a new file starts at 1 although file 0 already holds 1 and 2.
    EXPECT_EQ(gs->graph_code_new(f), 1);
    // Freeing a filed map empties its code and retires its target.
    uint32_t t = a->target;
    // The target was copied beforehand because a must not be read once it is freed.
    gs->map_free(a);
    EXPECT_EQ(gs->map_get(0, 1), nullptr);
    EXPECT_EQ(layer.target_map(t), nullptr);
    // The lowest free code is handed out again, even though code 2 is still taken.
    EXPECT_EQ(gs->graph_code_new(0), 1);
}

TEST_F(Layer, Regions) {
    EXPECT_EQ(gs->region_limit(), 32);
    EXPECT_EQ(gs->region_defined(0), 1);
    // An x0 of -1 marks a region that has not been defined.
    EXPECT_EQ(gs->regions[5].x0, -1);
    EXPECT_EQ(gs->region_defined(5), 0);
    ASSERT_TRUE(layer.define_region(5, 1, 2, 3, 4));
    EXPECT_EQ(gs->region_defined(5), 1);
    EXPECT_EQ(gs->regions[5].x0, 1);
    // define_region takes a position and a size but stores inclusive edges: 2 + 4 - 1 = 5.
    EXPECT_EQ(gs->regions[5].y1, 5);
    // An empty size is a valid request that undefines the region, so the call still returns true.
    ASSERT_TRUE(layer.define_region(5, 0, 0, 0, 0));
    EXPECT_EQ(gs->region_defined(5), 0);
    EXPECT_FALSE(layer.define_region(0, 0, 0, 2, 2));    // region 0 is the screen's
    EXPECT_FALSE(layer.define_region(32, 0, 0, 2, 2));
    for (int32_t r : {-2, 32, 1000}) EXPECT_EQ(gs->region_defined(r), 0);
    EXPECT_EQ(gs->region_defined(-1), 1);   // no region at all
}

TEST_F(Layer, PaletteAndPixels) {
    // The default palette has white and black away from index 0.
    int32_t white = gs->palette_nearest(63, 63, 63);
    int32_t black = gs->palette_nearest(0, 0, 0);
    // Colour 0 is the transparent one, so black pixels drawn with index 0 would vanish.
    EXPECT_NE(black, 0);
    const uint8_t* p = layer.palette();
    // The stored palette has 8-bit components, so white sums to 3 * 255 = 765, though
    // palette_nearest was asked with 63s.
    EXPECT_EQ(p[white * 3] + p[white * 3 + 1] + p[white * 3 + 2], 765);
    EXPECT_EQ(p[black * 3] + p[black * 3 + 1] + p[black * 3 + 2], 0);
    EXPECT_EQ(gs->rgb_to_pixel(255, 128, 1), 0x00FF8001u);
    screen(16, 12, 16);
    // RGB565 keeps the top 5, 6 and 5 bits: 31 << 11 is 0xF800, 32 << 5 is 0x0400 and 8 >> 3 is 1,
    // together 0xFC01.
    EXPECT_EQ(gs->rgb_to_pixel(255, 128, 8), 0xFC01u);
    screen(16, 12, 8);
    // At 8 bits a pixel is a palette index, so the conversion must agree with palette_nearest.
    EXPECT_EQ(int32_t(gs->rgb_to_pixel(255, 255, 255)), white);
    EXPECT_EQ(*gs->palette_changed, 0);
    std::vector<uint8_t> pal(768, 0);
    // 252 is 63 * 4, the 8-bit form of a full 6-bit component.
    pal[77 * 3 + 1] = 252;
    layer.set_palette(pal.data());
    EXPECT_EQ(*gs->palette_changed, 1);
    EXPECT_EQ(gs->palette_nearest(0, 63, 0), 77);
    EXPECT_EQ(*gs->palette_remap_active, 1);   // 8-bit fonts take the screen's colours by default
    layer.set_palette_remap_active(false);
    EXPECT_EQ(*gs->palette_remap_active, 0);
}

// Draw callbacks are plain function pointers that receive just the record, so what they log lives
// at namespace scope. Each test that uses the log resets g_logged first.
int32_t g_log[8];
int32_t g_logged = 0;
// Lets a callback reach the services. It must be set before the frame that runs requeue_callback.
GraphicsServices* current_services = nullptr;
int32_t log_callback(DrawRecord* r) {
    // Entries past the eighth are dropped, so g_logged stops at 8 and cannot show how many more
    // callbacks ran.
    if (g_logged < 8) g_log[g_logged++] = r->text_index;
    return 1;
}

TEST_F(Layer, QueueRunsHigherZFirstStably) {
    g_logged = 0;
    EXPECT_EQ(gs->drawing_enabled(0), 1);
    layer.begin_frame();
    const int32_t zs[] = {0, 10, -5, 10, 3};
    for (int32_t i = 0; i < 5; ++i) {
        DrawRecord* r = gs->draw_record_new();
        ASSERT_NE(r, nullptr);
        // The index serves as a label for the order of queueing. Sorted by falling z the records
        // are 1 and 3 (both 10, in queue order), 4 (3), 0 (0) and 2 (-5).
        r->text_index = i;
        r->z = zs[i];
        r->callback = log_callback;
    }
    layer.draw_frame();
    ASSERT_EQ(g_logged, 5);
    EXPECT_EQ(std::vector<int32_t>(g_log, g_log + 5), (std::vector<int32_t>{1, 3, 4, 0, 2}));
    layer.set_drawing_enabled(false);
    EXPECT_EQ(gs->drawing_enabled(0), 0);
}

TEST_F(Layer, RecordPoolIsBoundedAndResetEachFrame) {
    layer.begin_frame();
    int32_t n = 0;
    while (DrawRecord* r = gs->draw_record_new()) {
        // Dirties every record, so the check for a zeroed one after the reset can fail if old
        // contents remain.
        r->z = 7;
        r->callback = nullptr;
        // Ends the loop if the pool should never run out and return null.
        if (++n > 100000) break;
    }
    EXPECT_EQ(n, 4096);
    EXPECT_EQ(layer.records_used(), 4096);
    layer.draw_frame();   // records without a callback are skipped
    layer.begin_frame();
    DrawRecord* r = gs->draw_record_new();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->z, 0);   // handed out zeroed
}

// Runs inside draw_frame and queues a follow-up from there. The follow-up gets log_callback rather
// than this function, so the chain ends after one step.
int32_t requeue_callback(DrawRecord* r) {
    log_callback(r);
    DrawRecord* next = current_services->draw_record_new();
    if (next) {
        next->text_index = r->text_index + 1;
        next->callback = log_callback;
    }
    return 1;
}

TEST_F(Layer, RecordsWaitForTheNextDrawnFrame) {
    g_logged = 0;
    current_services = gs;
    layer.begin_frame();
    // Drawing an empty frame first puts the layer between two frames, which is where the next
    // record is handed out.
    layer.draw_frame();
    // Handed out between frames, as a script's screen text is: drawn by the
    // next frame, once.
    DrawRecord* r = gs->draw_record_new();
    ASSERT_NE(r, nullptr);
    r->text_index = 7;
    r->callback = requeue_callback;
    layer.begin_frame();
    layer.draw_frame();
    ASSERT_EQ(g_logged, 1);
    EXPECT_EQ(g_log[0], 7);
    // The one its callback handed out waits for the frame after.
    EXPECT_EQ(layer.records_used(), 1);
    layer.begin_frame();
    layer.draw_frame();
    ASSERT_EQ(g_logged, 2);
    EXPECT_EQ(g_log[1], 8);
    EXPECT_EQ(layer.records_used(), 0);
    // A frame begun again without being drawn gives up what was queued for it.
    gs->draw_record_new()->callback = log_callback;
    layer.begin_frame();
    // The first begin_frame takes in the waiting record, and the second drops it because no
    // draw_frame came between them.
    layer.begin_frame();
    layer.draw_frame();
    EXPECT_EQ(g_logged, 2);
}

TEST_F(Layer, FrameStartsFromTheBackground) {
    gs->map_clear(layer.background_map(), 0x123456);
    KrvMap* m = map(1, 1, 32, {0xFF});
    // Point 0 at the corner makes the record's position the place of the map's top left pixel.
    m->control_points[0] = m->control_points[1] = 0;
    layer.begin_frame();
    DrawRecord* r = gs->draw_record_new();
    *r = record(m, 2, 3);
    // The assignment above overwrites the whole record with one whose callback is null, so the
    // callback has to be set after it.
    r->callback = gs->draw_plain;
    layer.draw_frame();
    EXPECT_EQ(get(layer.screen_map(), 2, 3), 0xFFu);
    EXPECT_EQ(get(layer.screen_map(), 0, 0), 0x123456u);
}

TEST_F(Layer, PngExportThroughPalette) {
    screen(3, 2, 8);
    std::vector<uint8_t> pal(768, 0);
    pal[3 * 1] = 255;       // 1 red
    pal[3 * 2 + 2] = 255;   // 2 blue
    layer.set_palette(pal.data());
    static_cast<uint8_t*>(layer.screen_map()->pixels)[0] = 1;
    // With 3 pixels per row, index 5 is the last pixel, at (2, 1).
    static_cast<uint8_t*>(layer.screen_map()->pixels)[5] = 2;
    // The process id keeps test processes running at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "gfx_export_" + std::to_string(::getpid()) + ".png";
    std::string error;
    ASSERT_TRUE(layer.save_png(layer.screen_map(), path, &error)) << error;
    png_image img{};
    // libpng's simplified reader needs a zeroed structure with the version filled in before the
    // first call.
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    // The format must be chosen before PNG_IMAGE_SIZE and the read: RGB gives 3 bytes per pixel,
    // 18 in all, whatever the file stores.
    img.format = PNG_FORMAT_RGB;
    ASSERT_EQ(img.width, 3u);
    ASSERT_EQ(img.height, 2u);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[2], 0);
    // Pixel 5 starts at byte 15, and its blue component is byte 17.
    EXPECT_EQ(rgb[5 * 3 + 2], 255);
    std::remove(path.c_str());
    EXPECT_FALSE(layer.save_png(layer.screen_map(), ::testing::TempDir() + "no-such-dir/x.png", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(layer.save_png(nullptr, path, &error));
}

}  // namespace
}  // namespace krv::test
