/* files.h: the host's file layer as modules use it (FileServices, HostFile).
 * Every module opens, reads and writes files only through these operations;
 * the host decides what compression, keys and paths mean. */
#ifndef KRV_FILES_H
#define KRV_FILES_H

#include "runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mode codes of FileServices.open, with the mode strings that give them. */
enum {
    KRV_MODE_R = 1,    /* "r" */
    KRV_MODE_W = 2,    /* "w" */
    KRV_MODE_AZ = 3,   /* "az" */
    KRV_MODE_RP = 4,   /* "r+" */
    KRV_MODE_WP = 5,   /* "w+" */
    KRV_MODE_A = 6,    /* "a" or "a+" */
    KRV_MODE_RZ = 7,   /* "rz" or "r+z" */
    KRV_MODE_WZ = 8,   /* "wz" or "w+z" */
    KRV_MODE_APZ = 9   /* "a+z" */
};

/* An open file; the host's until close. Host fields may follow these three
 * words (a host embeds this record at the start of its own). */
typedef struct HostFile {
    int32_t kind;      /* 0: a short transfer is an error; 1: only an empty one */
    int32_t reserved;
    int32_t decrypt;   /* nonzero when transfers are to be deciphered */
} HostFile;

/* Characters of exit_message: the buffer runs from position 8 to 75. */
#define KRV_EXIT_MESSAGE_SIZE (68 * sizeof(void*))

struct FileServices {
    void* reserved0_6[7];
    uint8_t* exiting;                              /* 7: nonzero while the program exits */
    char exit_message[KRV_EXIT_MESSAGE_SIZE];      /* 8..75: filled before exit_program */
    int32_t (*compress_buffer)(uint8_t* dst, unsigned long* dst_size,
                               const uint8_t* src, unsigned long src_size);   /* 76: 0 ok */
    int32_t (*uncompress_buffer)(uint8_t* dst, unsigned long* dst_size,
                                 const uint8_t* src, unsigned long src_size); /* 77: 0 ok */
    char* (*make_path)(char* out, const char* drive, const char* dir,
                       const char* name, const char* ext);                    /* 78 */
    void (*split_path)(const char* path, char* drive, char* dir,
                       char* name, char* ext);       /* 79: null outputs are skipped */
    void* reserved80_81[2];
    void (*resolve_path)(const char** path);         /* 82: may replace *path */
    HostFile* (*open)(const char* path, int32_t mode, int32_t binary,
                      const char* key);              /* 83: null on failure */
    int32_t (*read)(void* buffer, int32_t size, int32_t count, int32_t decrypt,
                    HostFile* file);                 /* 84: whole items read */
    int32_t (*write)(const void* buffer, int32_t size, int32_t count, int32_t decrypt,
                     HostFile* file);                /* 85: whole items written */
    int32_t (*getc)(HostFile* file);                 /* 86: next byte; <= 0 at end */
    char* (*gets)(char* buffer, int32_t size, int32_t decrypt,
                  HostFile* file);                   /* 87: null at end */
    int32_t (*putc)(int32_t byte, HostFile* file);   /* 88: > 0 on success */
    int32_t (*puts)(const char* text, int32_t decrypt, HostFile* file); /* 89: < 0 error */
    void* reserved90;
    int32_t (*seek)(HostFile* file, int64_t offset, int32_t whence);   /* 91: 0 ok */
    int64_t (*tell)(HostFile* file);                 /* 92 */
    int32_t (*eof)(HostFile* file);                  /* 93: nonzero at end */
    int32_t (*close)(HostFile* file);                /* 94: 0 ok */
    void* reserved95_101[7];
    void (*exit_program)(int32_t code);              /* 102: ends the program */
};

#ifdef __cplusplus
}
#endif

KRV_AT(FileServices, exiting, 7);
KRV_AT(FileServices, exit_message, 8);
KRV_AT(FileServices, compress_buffer, 76);
KRV_AT(FileServices, uncompress_buffer, 77);
KRV_AT(FileServices, make_path, 78);
KRV_AT(FileServices, split_path, 79);
KRV_AT(FileServices, resolve_path, 82);
KRV_AT(FileServices, open, 83);
KRV_AT(FileServices, read, 84);
KRV_AT(FileServices, write, 85);
KRV_AT(FileServices, getc, 86);
KRV_AT(FileServices, gets, 87);
KRV_AT(FileServices, putc, 88);
KRV_AT(FileServices, puts, 89);
KRV_AT(FileServices, seek, 91);
KRV_AT(FileServices, tell, 92);
KRV_AT(FileServices, eof, 93);
KRV_AT(FileServices, close, 94);
KRV_AT(FileServices, exit_program, 102);

KRV_BYTE_AT(HostFile, kind, 0);
KRV_BYTE_AT(HostFile, decrypt, 8);

#endif
