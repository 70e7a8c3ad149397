/* graphics.h: the host's graphics layer as the text module uses it: maps,
 * regions, palette, the draw queue's records and the six drawing routines. */
#ifndef KRV_GRAPHICS_H
#define KRV_GRAPHICS_H

#include "runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A host graphic. Members named reserved* are the host's. */
typedef struct KrvMap {
    /* The byte offsets noted beside these fields hold where pointers are 4 bytes wide. With 8-byte
       pointers, alignment moves pixels from 28 to 32 and everything after it shifts too, so reach
       fields by name and never by a literal offset. */
    int32_t reserved0;
    /* As rows are width pixels apart with no padding, pixel (3, 2) of a map 10 wide is element 2 *
       10 + 3 = 23. */
    int32_t width;              /* 4: pixels; also the row stride */
    int32_t height;             /* 8 */
    int32_t reserved12, reserved16;
    int32_t pixel_count;        /* 20 */
    int32_t byte_size;          /* 24 */
    void* pixels;               /* 28 */
    uint8_t flag;               /* 32: set by the module */
    /* Fills out the word begun by the one-byte flag, so that the next int lands on 36. */
    uint8_t reserved33[3];
    int32_t reserved36, reserved40;
    int32_t* control_points;    /* 44: point 0 as x then y */
    /* 119 words from offset 48 end at 48 + 119 * 4 = 524, which is where target must sit. */
    int32_t reserved48[119];
    uint32_t target;            /* 524: drawing target, 0 when not drawable */
} KrvMap;

/* Declared ahead of its body because the two types refer to each other: the routine type takes a
   record pointer, and the record holds a routine in callback. */
typedef struct DrawRecord DrawRecord;
/* A draw callback or drawing routine: draws the record, returns its result. */
typedef int32_t (*KrvDrawRoutine)(DrawRecord* record);

/* One drawing of a frame, handed out by draw_record_new. */
struct DrawRecord {
    /* Everything from here to reserved148 is a 32-bit word, so those offsets are the same on
       32-bit and 64-bit builds. They diverge first at string_copy, which moves from 164 to 168
       when pointers are 8 bytes. */
    int32_t text_index;          /* 0 */
    int32_t cleared4;            /* 4 */
    int32_t reserved8;
    int32_t reserved_rect[4];    /* 12..24 */
    int32_t reserved28, reserved32;
    int32_t font;                /* 36 */
    int32_t alignment;           /* 40 */
    int32_t cleared44;           /* 44 */
    int32_t x, y, z;             /* 48, 52, 56 */
    /* The same unit that the degtomil conversions produce: 90 degrees is stored as 90000. */
    int32_t angle;               /* 60: thousandths of a degree */
    int32_t size, size_x, size_y; /* 64, 68, 72: percent */
    int32_t flags;               /* 76 */
    int32_t region;              /* 80 */
    int32_t spare_a;             /* 84 */
    int32_t fx_mode, fx_color, fx_intensity, alpha; /* 88..100 */
    int32_t reserved104;
    int32_t transform_order;     /* 108 */
    int32_t shear_x, shear_y;    /* 112, 116 */
    int32_t reserved120[6];
    int32_t spare_b;             /* 144 */
    int32_t reserved148[4];
    char* string_copy;           /* 164 */
    KrvMap* map;                 /* 168 */
    uint32_t target;             /* 172 */
    /* Has the same type as the six drawing routines in GraphicsServices, so one of them can be
       stored here directly. */
    KrvDrawRoutine callback;     /* 176 */
};

/* A region: 16 bytes; one whose first word is -1 is undefined. */
typedef struct KrvRegion { int32_t x0, y0, x1, y1; } KrvRegion;

/* The screen description; only the depth is part of the contract. */
typedef struct KrvScreen {
    int32_t width, height;       /* the reference host's */
    int32_t reserved8, reserved12;
    int32_t depth;               /* 16: bits per pixel */
} KrvScreen;

/* A table in which each member, data or function, is one pointer wide, so a member's position
   times the pointer size is its offset. Inserting, removing or reordering a member shifts its
   neighbours and breaks the agreement with the host; a newly used position has to be carved out of
   a reserved array. */
struct GraphicsServices {
    KrvScreen* screen;                                           /* 0 */
    /* Pointer wide to keep its place in the table, while the target fields of KrvMap and
       DrawRecord hold 32 bits, so a handle stored there must fit in 32 bits. */
    uintptr_t ground_target;                                     /* 1: handle value */
    uintptr_t screen_target;                                     /* 2: handle value */
    /* Points at a variable, so dereferencing it gives the current mode, whereas a saved copy of
       the value can go stale. */
    int32_t* copy_mode;                                          /* 3: 2 = alternative glyph copy */
    KrvRegion* regions;                                          /* 4 */
    uint8_t* palette_changed;                                    /* 5 */
    uint8_t* palette_remap_active;                               /* 6 */
    void* reserved7_11[5];
    KrvMap* (*map_new)(int32_t width, int32_t height, int32_t depth, int32_t clear); /* 12 */
    void* reserved13;
    /* Since the map comes back cleared, pixels that must survive a resize have to be copied out
       beforehand. */
    uint8_t (*map_resize)(KrvMap* map, int32_t width, int32_t height,
                          int32_t a, int32_t b);                 /* 14: comes back cleared */
    void* reserved15;
    void (*map_free)(KrvMap* map);                               /* 16 */
    void (*map_discard_cache)(KrvMap* map);                      /* 17 */
    void (*map_remap)(KrvMap* map);                              /* 18 */
    /* The order of these six matters. They share one type and only the first and last positions
       are asserted, so swapping two of the middle ones would still compile and would call the
       wrong routine. */
    KrvDrawRoutine draw_plain;                                   /* 19 */
    KrvDrawRoutine draw_scaled;                                  /* 20 */
    KrvDrawRoutine draw_rotated;                                 /* 21 */
    KrvDrawRoutine draw_rotated_scaled;                          /* 22 */
    KrvDrawRoutine draw_sheared;                                 /* 23 */
    KrvDrawRoutine draw_transformed;                             /* 24 */
    void* reserved25_26[2];
    void (*map_clear)(KrvMap* map, uint32_t colour);             /* 27 */
    void* reserved28_29[2];
    int32_t (*drawing_enabled)(int32_t zero);                    /* 30 */
    DrawRecord* (*draw_record_new)(void);                        /* 31 */
    void* reserved32_37[6];
    /* Test the result for 0 before handing it to map_add as the code, because 0 means that no code
       was obtained. */
    int32_t (*graph_code_new)(int32_t file);                     /* 38: 0 if none */
    int32_t (*map_add)(int32_t file, int32_t code, KrvMap* map); /* 39 */
    void* reserved40;
    int32_t (*file_limit)(void);                                 /* 41 */
    int32_t (*graph_limit)(void);                                /* 42 */
    int32_t (*region_limit)(void);                               /* 43 */
    KrvMap* (*map_get)(int32_t file, int32_t graph);             /* 44 */
    int32_t (*region_defined)(int32_t region);                   /* 45 */
    void* reserved46_60[15];
    /* Components here have 6 bits, unlike the 8-bit ones of rgb_to_pixel. An 8-bit value has to be
       scaled down first, for instance 200 >> 2 = 50 and 255 >> 2 = 63. */
    int32_t (*palette_nearest)(int32_t r, int32_t g, int32_t b); /* 61: 0..63 each */
    void (*map_replace_colour)(KrvMap* map, uint32_t colour, uint32_t replacement); /* 62 */
    uint32_t (*rgb_to_pixel)(int32_t r, int32_t g, int32_t b);   /* 63: 0..255 each */
    void* reserved64_67[4];
    void (*palette_prepare_remap)(const uint8_t* rgb768);        /* 68 */
};

#ifdef __cplusplus
}
#endif

/* These checks run at compile time on every build, since they scale with the pointer size:
   position 63 is byte 252 with 4-byte pointers and byte 504 with 8-byte ones. */
KRV_AT(GraphicsServices, screen, 0);
KRV_AT(GraphicsServices, ground_target, 1);
KRV_AT(GraphicsServices, screen_target, 2);
KRV_AT(GraphicsServices, copy_mode, 3);
KRV_AT(GraphicsServices, regions, 4);
KRV_AT(GraphicsServices, palette_changed, 5);
KRV_AT(GraphicsServices, palette_remap_active, 6);
KRV_AT(GraphicsServices, map_new, 12);
KRV_AT(GraphicsServices, map_resize, 14);
KRV_AT(GraphicsServices, map_free, 16);
KRV_AT(GraphicsServices, map_discard_cache, 17);
KRV_AT(GraphicsServices, map_remap, 18);
KRV_AT(GraphicsServices, draw_plain, 19);
KRV_AT(GraphicsServices, draw_transformed, 24);
KRV_AT(GraphicsServices, map_clear, 27);
KRV_AT(GraphicsServices, drawing_enabled, 30);
KRV_AT(GraphicsServices, draw_record_new, 31);
KRV_AT(GraphicsServices, graph_code_new, 38);
KRV_AT(GraphicsServices, map_add, 39);
KRV_AT(GraphicsServices, file_limit, 41);
KRV_AT(GraphicsServices, graph_limit, 42);
KRV_AT(GraphicsServices, region_limit, 43);
KRV_AT(GraphicsServices, map_get, 44);
KRV_AT(GraphicsServices, region_defined, 45);
KRV_AT(GraphicsServices, palette_nearest, 61);
KRV_AT(GraphicsServices, map_replace_colour, 62);
KRV_AT(GraphicsServices, rgb_to_pixel, 63);
KRV_AT(GraphicsServices, palette_prepare_remap, 68);

/* Compared only on builds with 32-bit pointers. Elsewhere the macro expands to a harmless struct
   declaration, so a layout mistake in these records shows up only when a 32-bit build is compiled. */
KRV_BYTE_AT(KrvMap, width, 4);
KRV_BYTE_AT(KrvMap, height, 8);
KRV_BYTE_AT(KrvMap, pixel_count, 20);
KRV_BYTE_AT(KrvMap, byte_size, 24);
KRV_BYTE_AT(KrvMap, pixels, 28);
KRV_BYTE_AT(KrvMap, flag, 32);
KRV_BYTE_AT(KrvMap, control_points, 44);
KRV_BYTE_AT(KrvMap, target, 524);
KRV_BYTE_AT(KrvScreen, depth, 16);
/* Runs of equal words are pinned by their ends: x at 48 and z at 56 leave y only 52, and fx_mode
   at 88 with alpha at 100 fixes the extent of the four effect words, though not the order of the
   middle two. */
KRV_BYTE_AT(DrawRecord, cleared4, 4);
KRV_BYTE_AT(DrawRecord, reserved_rect, 12);
KRV_BYTE_AT(DrawRecord, font, 36);
KRV_BYTE_AT(DrawRecord, alignment, 40);
KRV_BYTE_AT(DrawRecord, cleared44, 44);
KRV_BYTE_AT(DrawRecord, x, 48);
KRV_BYTE_AT(DrawRecord, z, 56);
KRV_BYTE_AT(DrawRecord, angle, 60);
KRV_BYTE_AT(DrawRecord, size, 64);
KRV_BYTE_AT(DrawRecord, size_y, 72);
KRV_BYTE_AT(DrawRecord, flags, 76);
KRV_BYTE_AT(DrawRecord, region, 80);
KRV_BYTE_AT(DrawRecord, spare_a, 84);
KRV_BYTE_AT(DrawRecord, fx_mode, 88);
KRV_BYTE_AT(DrawRecord, alpha, 100);
KRV_BYTE_AT(DrawRecord, transform_order, 108);
KRV_BYTE_AT(DrawRecord, shear_y, 116);
KRV_BYTE_AT(DrawRecord, spare_b, 144);
KRV_BYTE_AT(DrawRecord, string_copy, 164);
KRV_BYTE_AT(DrawRecord, map, 168);
KRV_BYTE_AT(DrawRecord, target, 172);
KRV_BYTE_AT(DrawRecord, callback, 176);

#endif
