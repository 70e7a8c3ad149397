// state.cpp: the file module's state and life cycle: the start hook that
// finds the variables and makes the tables, the frame hook that normalises
// the unit and republishes "dirinfo", the shutdown hook, and the helpers
// every handler shares.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "file.hpp"

namespace krv_file {

Module mod;

namespace {

const char kNoMemory[] = "KRV_mod_file: No enough memory to create info buffers";

template <class T>
T* variable(const char* name) {
    return reinterpret_cast<T*>(rt().globals_base + rt().variable_address(0, name));
}

void publish_dirinfo() {
    if (mod.var.dir_files) *mod.var.dir_files = mod.dirs.count();
    if (mod.var.dir_name) *mod.var.dir_name = static_cast<uint32_t>(krv_raw_from_ptr(mod.dirs.list()));
}

}  // namespace

void report(int32_t code, const char* function, int32_t is_text, int32_t first, intptr_t second) {
    rt().runtime_error(code, function, is_text, first, second);
}

static bool byte_unit_forced() {
    return rt().byte_unit_forced && rt().byte_unit_forced() == 1;
}

void prepare_unit() {
    int32_t& unit = *mod.var.unit_size;
    if (unit < 1) unit = 1;
    mod.unit_bytes = byte_unit_forced() ? 1 : unit;
}

void normalise_unit() {
    int32_t& unit = *mod.var.unit_size;
    unit = unit > 1 ? 4 : 1;
    mod.unit_bytes = byte_unit_forced() ? 1 : unit;
}

int64_t variable_bytes(const void* address) {
    if (!rt().variable_size || !address) return -1;
    int32_t n = rt().variable_size(address);
    return n < 0 ? -1 : n;
}

HostFile* file_of(int32_t id) {
    if (id < 1 || id > 2 * kSlotCount - 1 || (id & 1) == 0) return nullptr;
    return mod.slots[id >> 1].file;
}

int32_t units_up(int64_t bytes, int32_t unit) {
    if (bytes < 0) return -1;
    if (unit < 1) unit = 1;
    // Rounded up without adding first: bytes may be as large as INT64_MAX.
    int64_t units = bytes / unit + (bytes % unit != 0 ? 1 : 0);
    return units > INT32_MAX ? INT32_MAX : static_cast<int32_t>(units);
}

char* usable_text(int32_t raw) {
    if (static_cast<uint32_t>(raw) <= KRV_RAW_CHAR_MAX) return nullptr;  // a character code
    if (rt().string_is_invalid && rt().string_is_invalid(raw)) return nullptr;
    return krv_text_from_raw(raw);
}

void copy_bounded(char* out, int size, const char* text) {
    if (!out || size <= 0) return;
    size_t n = text ? strnlen(text, static_cast<size_t>(size) - 1) : 0;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void on_start() {
    mod.open_count = 0;
    mod.unit_bytes = 4;
    // The variables come first, so that no handler meets a null address even
    // on a host whose fatal_error returns.
    Variables& v = mod.var;
    v.unit_size = variable<int32_t>("unit_size");
    v.dir_files = variable<int32_t>("dirinfo.files");
    v.dir_name = variable<uint32_t>("dirinfo.name");
    v.fullpath = variable<char>("fileinfo.fullpath");
    v.drive = variable<int32_t>("fileinfo.drive");
    v.dir = variable<char>("fileinfo.dir");
    v.name = variable<char>("fileinfo.name");
    v.ext = variable<char>("fileinfo.ext");
    v.size = variable<int32_t>("fileinfo.size");
    v.day = variable<int32_t>("fileinfo.day");
    v.month = variable<int32_t>("fileinfo.month");
    v.year = variable<int32_t>("fileinfo.year");
    v.hour = variable<int32_t>("fileinfo.hour");
    v.min = variable<int32_t>("fileinfo.min");
    v.sec = variable<int32_t>("fileinfo.sec");
    v.attrib = variable<int32_t>("fileinfo.attrib");
    for (FileSlot& s : mod.slots) s = FileSlot{};
    mod.current_drive = mod.start_drive = kOnlyDrive;
    if (!getcwd(mod.start_dir, sizeof mod.start_dir)) mod.start_dir[0] = '\0';
    if (!mod.dirs.create()) rt().fatal_error(2, kNoMemory);
    publish_dirinfo();
}

void on_frame() {
    if (!mod.var.unit_size) return;  // the start hook did not finish
    normalise_unit();
    publish_dirinfo();
}

int32_t close_all_files() {
    int32_t was = mod.open_count;
    for (FileSlot& s : mod.slots) {
        if (s.file) fs().close(s.file);
        s = FileSlot{};
    }
    mod.open_count = 0;
    return was;
}

void on_shutdown() {
    if (mod.open_count != 0) close_all_files();
    mod.dirs.destroy();
    publish_dirinfo();  // a list that is gone is no longer described
    mod.var = Variables{};
}

}  // namespace krv_file
