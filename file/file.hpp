// file.hpp: what the parts of the file module share: the module-wide state,
// the host records it works through, the helpers every handler uses and the
// handlers the registration table lists.
#pragma once

#include <krv/krv.h>

#include <cstdint>

#include "dirlist.hpp"

namespace krv_file {

inline constexpr int32_t kRefused = INT32_MIN;  // the refusal result of every module
inline constexpr int kSlotCount = 256;          // file identifiers 1, 3, ... 511
inline constexpr int kPathMax = 260;            // absolute paths the module builds
inline constexpr int kOnlyDrive = 3;            // the root file system is drive C

// One open script file; slot k carries the identifier 2k + 1.
struct FileSlot {
    HostFile* file = nullptr;
    int32_t id = 0;
};

// Addresses of the module's registered variables, found in the start hook.
struct Variables {
    int32_t* unit_size = nullptr;
    int32_t* dir_files = nullptr;
    uint32_t* dir_name = nullptr;  // a string-array member: one 32-bit address
    char* fullpath = nullptr;      // 1024 characters
    int32_t* drive = nullptr;
    char* dir = nullptr;           // 255 characters each
    char* name = nullptr;
    char* ext = nullptr;
    int32_t* size = nullptr;
    int32_t* day = nullptr;
    int32_t* month = nullptr;
    int32_t* year = nullptr;
    int32_t* hour = nullptr;
    int32_t* min = nullptr;
    int32_t* sec = nullptr;
    int32_t* attrib = nullptr;
};

// Sizes of the fileinfo character members.
inline constexpr int kFullpathSize = 1024;
inline constexpr int kPartSize = 255;

struct Module {
    RuntimeServices* rt = nullptr;
    Variables var;
    int32_t unit_bytes = 4;
    FileSlot slots[kSlotCount];
    int32_t open_count = 0;
    DirList dirs;
    int32_t current_drive = kOnlyDrive;
    int32_t start_drive = kOnlyDrive;
    char start_dir[kPathMax + 1] = {};
};

extern Module mod;

inline RuntimeServices& rt() { return *mod.rt; }
// Read at every use: a host (or a test) may replace the record while running.
inline FileServices& fs() { return *mod.rt->files; }

// Reports a script error; the handler still hands back its result.
void report(int32_t code, const char* function, int32_t is_text, int32_t first, intptr_t second);
inline int32_t give(int32_t value) { return rt().return_int(value); }
// Hands back a text through return_string.
inline int32_t give_text(const char* text) { return rt().return_string(text); }

// Runs at the start of every unit-scaled function.
void prepare_unit();
// The frame hook's normalisation of unit_size and unit_bytes.
void normalise_unit();
// Bytes from a script variable's address to its end; -1 when the host cannot tell.
int64_t variable_bytes(const void* address);
// The open file an identifier designates, or null.
HostFile* file_of(int32_t id);
// The decrypt flag a stream transfer passes for this file.
inline int32_t flag_of(const HostFile* f) { return f->decrypt != 0 ? 1 : 0; }
// Rounds a byte count up to whole units, kept within the script int range.
int32_t units_up(int64_t bytes, int32_t unit);
// A raw string value that addresses a usable text, else null.
char* usable_text(int32_t raw);
// Copies text into a host buffer of `size` bytes, cut to fit and terminated.
void copy_bounded(char* out, int size, const char* text);

// How a whole-file replacement ended; items: what the host took of them.
struct Replaced {
    enum class How { Done, NotCreated, NotWritten, NotRenamed } how;
    int32_t items = 0;
};
// Makes count items of item bytes the new contents of path: written into a
// temporary file beside it, which replaces path by a rename only when every
// item and the close succeeded. Otherwise path is as it was, byte for byte,
// and no temporary file is left. A directory, pipe or device is not replaced.
Replaced replace_file(const char* path, const void* bytes, int32_t item, int32_t count);

// Closes every open script file; answers how many were open.
int32_t close_all_files();

// Life-cycle hooks.
void on_start();
void on_frame();
void on_shutdown();

// Streams and whole-variable files.
int32_t h_save();
int32_t h_load();
int32_t h_fopen();
int32_t h_fwrite();
int32_t h_fread();
int32_t h_fgetc();
int32_t h_fgethandle();
int32_t h_fgets();
int32_t h_fputc();
int32_t h_fputs();
int32_t h_ftell();
int32_t h_fseek();
int32_t h_flush();
int32_t h_flength();
int32_t h_feof();
int32_t h_fclose();

// Directories, drives and file information.
int32_t h_disk_free();
int32_t h_disk_size();
int32_t h_get_dirinfo();
int32_t h_get_fileinfo();
int32_t h_setdrive();
int32_t h_getdrive();
int32_t h_mkdir();
int32_t h_chdir();
int32_t h_rmdir();
int32_t h_remove();
int32_t h_file_exists();
int32_t h_getwpath();

// Whole-file transforms.
int32_t h_compress_file();
int32_t h_uncompress_file();
int32_t h_encode_file();
int32_t h_decode_file();

}  // namespace krv_file
