/* runtime.h: the run-time services a host lends every module, the process
 * records behind them, and the rule for script-visible addresses.
 *
 * Script ints are 32 bits wide. Some of them are addresses: raw string values
 * above 255, process ids (the address of a ProcessData block), the
 * "instance_pointer" member, file handles given to scripts. A host whose
 * address space passes 2 GiB (every 64-bit host, and a 32-bit one on Linux,
 * which gives 32-bit programs up to 4 GiB) must therefore place every
 * script-visible datum (globals, process data, instance records, strings and
 * string variables, the result buffer, HostFile records) below 2 GiB, for
 * instance in one arena mapped with MAP_32BIT (64-bit) or at a low address
 * (32-bit), so that each such address fits in 31 bits. Modules turn those
 * ints back into pointers only through the helpers at the end of this header. */
#ifndef KRV_RUNTIME_H
#define KRV_RUNTIME_H

#include "module.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileServices FileServices;
typedef struct GraphicsServices GraphicsServices;
typedef struct InstanceRecord InstanceRecord;

/* Process statuses. */
enum { KRV_STATUS_DEAD = 0, KRV_STATUS_KILLED = 1, KRV_STATUS_ALIVE = 2,
       KRV_STATUS_SLEEPING = 3, KRV_STATUS_FROZEN = 4 };

/* Bits of InstanceRecord.signal_flags: set means the signal is received. */
enum { KRV_SIGNAL_KILL = 1, KRV_SIGNAL_WAKEUP = 2, KRV_SIGNAL_SLEEP = 4, KRV_SIGNAL_FREEZE = 8 };

/* A process's data block: the per-process structure "reserved" followed by
 * the per-process variables, one 32-bit int each. Its address is the id. */
typedef struct ProcessData {
    int32_t process_id, id_scan, process_type, type_scan, status;
    int32_t parameters, param_offset, program_index, stack_pointer;
    int32_t is_executed, is_painted, m8_object, old_ctype, frame_percent;
    int32_t box_x0, box_y0, box_x1, box_y1, f_count, caller_id, param_size;
    int32_t instance_pointer;                  /* address of the InstanceRecord */
    int32_t father, son, bigbro, smallbro, priority, ctype, cnumber;
} ProcessData;

/* The host's record of one process; host fields may follow. */
struct InstanceRecord {
    void* data;                    /* the ProcessData; its address is the id */
    int32_t type;                  /* process type */
    uint32_t signal_flags;         /* KRV_SIGNAL_* bits */
    InstanceRecord* next_of_type;  /* next record of the same type */
    InstanceRecord* next;          /* next record of the whole list */
};

/* The host's process list and tree. */
typedef struct ProcessServices {
    InstanceRecord* (*first_instance_of_type)(int32_t type);  /* 0 */
    void* reserved1;
    InstanceRecord* (*first_instance)(void);                  /* 2 */
    void* reserved3_4[2];
    int32_t (*first_process_id)(void);                        /* 5 */
    int32_t (*current_process)(void);                         /* 6 */
    int32_t (*is_process)(int32_t value);                     /* 7 */
} ProcessServices;

/* The sound module's record lent to the host; fields are pointer wide. */
typedef struct AudioControl {
    void (*pause)(uint8_t paused);  /* nonzero pauses all sound output */
    void* system;
    void* master_group;
    void* sound_group;
    void* song_group;
    void* cd_group;
    void* single_song_channel;
    void* single_cd_channel;
} AudioControl;

/* Everything a handler or hook reaches the host through. */
struct RuntimeServices {
    uint8_t* globals_base;                                  /* 0: data */
    int32_t* ignored_errors;                                /* 1: filled by stdmain */
    int32_t* ignored_error_count;                           /* 2: filled by stdmain */
    ProcessServices* process;                               /* 3 */
    /* 4: optional; bytes of the script variable from this address to its
     * end, or -1 when unknown. A host that cannot tell leaves it null. */
    int32_t (*variable_size)(const void* address);
    int32_t (*byte_unit_forced)(void);                      /* 5 */
    void* reserved6;
    int32_t (*arg_count)(void);                             /* 7 */
    void* reserved8_13[6];
    int32_t (*pop_int)(void);                               /* 14 */
    uint32_t (*pop_uint)(void);                             /* 15 */
    float (*pop_float)(void);                               /* 16 */
    double (*pop_double)(void);                             /* 17 */
    const char* (*pop_string)(void);                        /* 18 */
    int8_t* (*pop_sbyte_pointer)(void);                     /* 19 */
    uint8_t* (*pop_byte_pointer)(void);                     /* 20 */
    int16_t* (*pop_sword_pointer)(void);                    /* 21 */
    uint16_t* (*pop_word_pointer)(void);                    /* 22 */
    void* (*pop_pointer)(void);                             /* 23: IP and VP */
    uint32_t* (*pop_dword_pointer)(void);                   /* 24 */
    float* (*pop_float_pointer)(void);                      /* 25 */
    double* (*pop_double_pointer)(void);                    /* 26 */
    void* reserved27_43[17];
    int32_t (*return_int)(int32_t value);                   /* 44 */
    int32_t (*return_float)(float value);                   /* 45 */
    int32_t (*return_double)(double value);                 /* 46 */
    int32_t (*return_string)(const char* text);             /* 47 */
    void* reserved48_51[4];
    int32_t (*string_has_capacity)(int32_t raw);            /* 52 */
    int32_t (*string_capacity)(int32_t raw);                /* 53 */
    int32_t (*string_is_invalid)(int32_t raw);              /* 54 */
    int32_t (*string_is_temporary)(int32_t raw);            /* 55 */
    char* (*result_string_buffer)(void);                    /* 56 */
    void (*mark_string_result)(void);                       /* 57 */
    void* reserved58;
    void (*runtime_error)(int32_t code, const char* name, int32_t is_text,
                          int32_t first, intptr_t second);  /* 59 */
    void* reserved60;
    void (*fatal_error)(int32_t level, const char* message); /* 61: does not return */
    int32_t (*variable_address)(int32_t zero, const char* name); /* 62: offset */
    void* reserved63_65[3];
    const char* (*working_path)(void);                      /* 66 */
    void (*abort_program)(int32_t code);                    /* 67: does not return */
    void* reserved68;
    FileServices* files;                                    /* 69 */
    GraphicsServices* graphics;                             /* 70 */
    void* reserved71;
    AudioControl* audio_control;                            /* 72: filled by sound */
};

/* Raw string values at or below this are character codes, not addresses. */
#define KRV_RAW_CHAR_MAX 255

/* The one conversion from a script int holding an address (raw string
 * value above 255, process id, instance_pointer) back to a pointer. */
static inline void* krv_ptr_from_raw(int32_t raw) { return (void*)(uintptr_t)(uint32_t)raw; }
/* The text a raw string value above 255 designates. */
static inline char* krv_text_from_raw(int32_t raw) { return (char*)krv_ptr_from_raw(raw); }
/* A process id's data block. */
static inline ProcessData* krv_process_data(int32_t id) { return (ProcessData*)krv_ptr_from_raw(id); }
/* The script int for a script-visible address (below 2 GiB by the rule above). */
static inline int32_t krv_raw_from_ptr(const void* p) { return (int32_t)(uint32_t)(uintptr_t)p; }

#ifdef __cplusplus
}
#endif

KRV_AT(ProcessServices, first_instance_of_type, 0);
KRV_AT(ProcessServices, first_instance, 2);
KRV_AT(ProcessServices, first_process_id, 5);
KRV_AT(ProcessServices, current_process, 6);
KRV_AT(ProcessServices, is_process, 7);

KRV_AT(AudioControl, pause, 0);
KRV_AT(AudioControl, single_cd_channel, 7);

KRV_AT(RuntimeServices, globals_base, 0);
KRV_AT(RuntimeServices, ignored_errors, 1);
KRV_AT(RuntimeServices, ignored_error_count, 2);
KRV_AT(RuntimeServices, process, 3);
KRV_AT(RuntimeServices, variable_size, 4);
KRV_AT(RuntimeServices, byte_unit_forced, 5);
KRV_AT(RuntimeServices, arg_count, 7);
KRV_AT(RuntimeServices, pop_int, 14);
KRV_AT(RuntimeServices, pop_uint, 15);
KRV_AT(RuntimeServices, pop_float, 16);
KRV_AT(RuntimeServices, pop_double, 17);
KRV_AT(RuntimeServices, pop_string, 18);
KRV_AT(RuntimeServices, pop_sbyte_pointer, 19);
KRV_AT(RuntimeServices, pop_byte_pointer, 20);
KRV_AT(RuntimeServices, pop_sword_pointer, 21);
KRV_AT(RuntimeServices, pop_word_pointer, 22);
KRV_AT(RuntimeServices, pop_pointer, 23);
KRV_AT(RuntimeServices, pop_dword_pointer, 24);
KRV_AT(RuntimeServices, pop_float_pointer, 25);
KRV_AT(RuntimeServices, pop_double_pointer, 26);
KRV_AT(RuntimeServices, return_int, 44);
KRV_AT(RuntimeServices, return_float, 45);
KRV_AT(RuntimeServices, return_double, 46);
KRV_AT(RuntimeServices, return_string, 47);
KRV_AT(RuntimeServices, string_has_capacity, 52);
KRV_AT(RuntimeServices, string_capacity, 53);
KRV_AT(RuntimeServices, string_is_invalid, 54);
KRV_AT(RuntimeServices, string_is_temporary, 55);
KRV_AT(RuntimeServices, result_string_buffer, 56);
KRV_AT(RuntimeServices, mark_string_result, 57);
KRV_AT(RuntimeServices, runtime_error, 59);
KRV_AT(RuntimeServices, fatal_error, 61);
KRV_AT(RuntimeServices, variable_address, 62);
KRV_AT(RuntimeServices, working_path, 66);
KRV_AT(RuntimeServices, abort_program, 67);
KRV_AT(RuntimeServices, files, 69);
KRV_AT(RuntimeServices, graphics, 70);
KRV_AT(RuntimeServices, audio_control, 72);

KRV_BYTE_AT(ProcessData, id_scan, 4);
KRV_BYTE_AT(ProcessData, process_type, 8);
KRV_BYTE_AT(ProcessData, type_scan, 12);
KRV_BYTE_AT(ProcessData, status, 16);
KRV_BYTE_AT(ProcessData, m8_object, 44);
KRV_BYTE_AT(ProcessData, instance_pointer, 84);
KRV_BYTE_AT(ProcessData, father, 88);
KRV_BYTE_AT(ProcessData, son, 92);
KRV_BYTE_AT(ProcessData, bigbro, 96);
KRV_BYTE_AT(ProcessData, cnumber, 112);
#ifdef __cplusplus
static_assert(sizeof(ProcessData) == 29 * 4, "ProcessData is 29 ints");
#endif

#endif
