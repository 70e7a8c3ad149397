/* module.h: the registration contract between a host and a plug-in module.
 * A module exports one function, KRV_mod_<name>_MainLibraryExports, which the
 * host calls once with an ExportRegistry; the module declares its names and
 * hooks through it and asks for the RuntimeServices record last. */
#ifndef KRV_MODULE_H
#define KRV_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RuntimeServices RuntimeServices;

/* A script-callable handler: pops its arguments, pushes one result and
 * returns what the result operation returned. */
typedef int32_t (*KrvHandler)(void);
/* A life-cycle hook (start, frame, screen change, shutdown). */
typedef void (*KrvHook)(void);

/* Hook kinds for export_hook. */
enum { KRV_HOOK_START = 1, KRV_HOOK_FRAME = 2, KRV_HOOK_SCREEN = 3, KRV_HOOK_SHUTDOWN = 4 };

/* The registry a host hands to a module's export: one pointer-sized field per
 * operation at fixed positions; unused positions keep their places. */
typedef struct ExportRegistry {
    void (*export_function)(const char* name, const char* ret, const char* signature,
                            int32_t arg_count, int32_t flag, KrvHandler handler); /* 0 */
    void (*export_int_constant)(const char* name, int32_t value);                /* 1 */
    void (*export_float_constant)(const char* name, float value);                /* 2 */
    void (*export_double_constant)(const char* name, double value);              /* 3 */
    void (*export_global_int)(const char* name, int32_t initial);                /* 4 */
    void* reserved5_7[3];
    void (*export_global_string_array)(const char* name);                        /* 8 */
    void* reserved9_11[3];
    void (*export_global_int_array)(const char* name, int32_t count);            /* 12 */
    void* reserved13_15[3];
    void (*begin_global_struct)(const char* name, int32_t count);                /* 16 */
    void (*export_local_int)(const char* name, int32_t initial);                 /* 17 */
    void* reserved18_28[11];
    void (*begin_local_struct)(const char* name, int32_t count);                 /* 29 */
    void* reserved30;
    void (*export_member_int)(const char* name, int32_t initial);                /* 31 */
    void* reserved32_33[2];
    void (*export_member_char_array)(const char* name, int32_t size);            /* 34 */
    void* reserved35_40[6];
    void (*export_member_string_array)(const char* name);                        /* 41 */
    void* reserved42_60[19];
    void (*end_struct)(void);                                                    /* 61 */
    void* reserved62;
    void (*export_hook)(int32_t kind, KrvHook hook);                             /* 63 */
    void (*export_setting)(int32_t value);                                       /* 64 */
    RuntimeServices* (*get_runtime_services)(void);                              /* 65 */
} ExportRegistry;

/* The one export of every module; returns 1. Define it as
 *   KRV_MODULE_EXPORT int32_t KRV_mod_math2D_MainLibraryExports(ExportRegistry* r)
 * so that it is visible and undecorated whatever the build's defaults. */
#ifdef __cplusplus
#define KRV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KRV_MODULE_EXPORT __attribute__((visibility("default")))
#endif

typedef int32_t (*KrvMainLibraryExports)(ExportRegistry* registry);

/* The arg_count export_function takes for a signature: the number of its
 * parameter codes, 0 for "" and otherwise one more than its "|" separators. */
static inline int32_t krv_signature_arg_count(const char* signature) {
    int32_t n = *signature ? 1 : 0;
    for (; *signature; ++signature) n += *signature == '|';
    return n;
}

#ifdef __cplusplus
}
#endif

/* Field positions are part of the ABI: position * pointer size. */
#define KRV_AT(type, field, pos) \
    _Static_assert(offsetof(type, field) == (pos) * sizeof(void*), #type "." #field " position")
#ifdef __cplusplus
#undef KRV_AT
#define KRV_AT(type, field, pos) \
    static_assert(offsetof(type, field) == (pos) * sizeof(void*), #type "." #field " position")
#endif

KRV_AT(ExportRegistry, export_function, 0);
KRV_AT(ExportRegistry, export_int_constant, 1);
KRV_AT(ExportRegistry, export_float_constant, 2);
KRV_AT(ExportRegistry, export_double_constant, 3);
KRV_AT(ExportRegistry, export_global_int, 4);
KRV_AT(ExportRegistry, export_global_string_array, 8);
KRV_AT(ExportRegistry, export_global_int_array, 12);
KRV_AT(ExportRegistry, begin_global_struct, 16);
KRV_AT(ExportRegistry, export_local_int, 17);
KRV_AT(ExportRegistry, begin_local_struct, 29);
KRV_AT(ExportRegistry, export_member_int, 31);
KRV_AT(ExportRegistry, export_member_char_array, 34);
KRV_AT(ExportRegistry, export_member_string_array, 41);
KRV_AT(ExportRegistry, end_struct, 61);
KRV_AT(ExportRegistry, export_hook, 63);
KRV_AT(ExportRegistry, export_setting, 64);
KRV_AT(ExportRegistry, get_runtime_services, 65);

/* Byte offsets of records that carry 32-bit words; checked on ILP32 builds,
 * where they must equal the documented layout exactly. */
#if UINTPTR_MAX == 0xffffffff
#ifdef __cplusplus
#define KRV_BYTE_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#else
#define KRV_BYTE_AT(type, field, off) _Static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#endif
#else
#define KRV_BYTE_AT(type, field, off) struct krv_unchecked_##field##_##off
#endif

#endif
