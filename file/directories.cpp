// directories.cpp: directory listings into "dirinfo", one file's properties
// into "fileinfo", the drive, the current directory, making and removing
// directories and files, and the host's working path.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cstring>

#include "file.hpp"
#include "fs.hpp"

namespace krv_file {
namespace {

const char kNoMemory[] = "KRV_mod_file: No enough memory to create info buffers";

// Whether an entry passes the hidden/system wishes of get_dirinfo's flags.
bool wanted(uint32_t attrib, bool hidden, bool system) {
    bool h = attrib & kHidden, s = attrib & kSystem;
    if (!h && !s) return true;
    if (h && !s) return hidden;
    if (h && s) return hidden && system;
    return system && !hidden;
}

int32_t list_directory(const char* pattern, int32_t flags) {
    if (flags == kVolume) return 0;  // volume labels: the list stays as it was
    DirList& list = mod.dirs;
    list.clear();
    bool hidden = flags & kHidden, system = flags & kSystem, dirs = flags & kSubdir;
    PatternWalk walk;
    Entry e;
    if (pattern && walk.start(pattern, false)) {
        while (walk.next(e)) {
            if ((e.is_dir && !dirs) || !wanted(e.attrib, hidden, system)) continue;
            if (!list.add(e.name, e.length)) {
                rt().fatal_error(2, kNoMemory);
                break;  // the names so far stay
            }
        }
    }
    *mod.var.dir_files = list.count();
    *mod.var.dir_name = static_cast<uint32_t>(krv_raw_from_ptr(list.list()));
    return list.count();
}

int32_t describe_file(const char* path) {
    PatternWalk walk;
    Entry e;
    if (!path || !walk.start(path, true) || !walk.next(e)) return 0;
    std::string full;
    if (!absolute_path(path, full)) return 0;
    // split_path writes parts of its input, so buffers of the path's size suffice
    char drive[kPathMax + 1] = {}, dir[kPathMax + 1] = {}, name[kPathMax + 1] = {},
         ext[kPathMax + 1] = {};
    fs().split_path(full.c_str(), drive, dir, name, ext);
    Variables& v = mod.var;
    copy_bounded(v.fullpath, kFullpathSize, full.c_str());
    *v.drive = drive[0] ? static_cast<unsigned char>(drive[0]) - 64 : kOnlyDrive;
    copy_bounded(v.dir, kPartSize, dir);
    copy_bounded(v.name, kPartSize, name);
    copy_bounded(v.ext, kPartSize, ext);
    *v.size = units_up(e.size, mod.unit_bytes);
    time_t t = static_cast<time_t>(e.mtime);
    struct tm local = {};
    localtime_r(&t, &local);
    *v.day = local.tm_mday;
    *v.month = local.tm_mon + 1;
    *v.year = local.tm_year + 1900;
    *v.hour = local.tm_hour;
    *v.min = local.tm_min;
    *v.sec = local.tm_sec;
    *v.attrib = static_cast<int32_t>(e.attrib);
    return 1;
}

bool valid_drive(int32_t drive) { return drive >= 1 && drive <= 26; }

int32_t drive_kib(int32_t drive, bool free_part) {
    if (!valid_drive(drive)) return kRefused;
    uint64_t total = 0, free = 0;
    if (drive != kOnlyDrive || !drive_space(total, free)) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>((free_part ? free : total) / 1024));
}

int32_t set_drive(int32_t drive) {
    if (!valid_drive(drive)) return kRefused;
    if (drive == mod.current_drive) return 0;
    bool changed = drive == mod.start_drive ? chdir(mod.start_dir) == 0
                                            : false;  // there is no other drive to change to
    if (!changed) return 0;
    mod.current_drive = drive;
    return 1;
}

int32_t make_directory(char* path) {
    size_t n = std::strlen(path);
    if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
    return mkdir(path, 0777) == 0 ? 1 : 0;
}

int32_t change_directory(const char* path) {
    if (chdir(path) != 0) return 0;
    if (path[0] && path[1] == ':') mod.current_drive = kOnlyDrive;
    return 1;
}

int32_t remove_matches(const char* pattern) {
    std::vector<Match> matches = collect_matches(pattern);
    if (matches.empty()) return 0;
    std::string dir = directory_part(pattern);
    if (matches[0].is_dir) return rmdir((dir + matches[0].name).c_str()) == 0 ? 1 : 0;
    bool last = false;
    for (const Match& m : matches) last = unlink((dir + m.name).c_str()) == 0;
    return last ? 1 : 0;
}

// The text of a string argument that mkdir, chdir, rmdir and remove accept.
char* pop_usable_text() { return usable_text(rt().pop_int()); }

}  // namespace

int32_t h_get_dirinfo() {
    int32_t flags = rt().pop_int();
    const char* pattern = rt().pop_string();
    return give(list_directory(pattern, flags));
}

int32_t h_get_fileinfo() {
    const char* path = rt().pop_string();
    return give(describe_file(path));
}

int32_t h_disk_free() { return give(drive_kib(rt().pop_int(), true)); }
int32_t h_disk_size() { return give(drive_kib(rt().pop_int(), false)); }
int32_t h_setdrive() { return give(set_drive(rt().pop_int())); }
int32_t h_getdrive() { return give(kOnlyDrive); }

int32_t h_mkdir() {
    char* path = pop_usable_text();
    return give(path ? make_directory(path) : kRefused);
}

int32_t h_chdir() {
    const char* path = pop_usable_text();
    return give(path ? change_directory(path) : kRefused);
}

int32_t h_rmdir() {
    const char* path = pop_usable_text();
    return give(path ? (rmdir(path) == 0 ? 1 : 0) : kRefused);
}

int32_t h_remove() {
    const char* pattern = pop_usable_text();
    return give(pattern ? remove_matches(pattern) : kRefused);
}

int32_t h_file_exists() {
    // Registered as "I": a script passes the string's raw value, an address.
    const char* name = pop_usable_text();
    HostFile* f = name ? fs().open(name, KRV_MODE_R, 1, nullptr) : nullptr;
    if (!f) return give(0);
    fs().close(f);
    return give(1);
}

// The working path, cut to the 255 characters of the result buffer.
int32_t h_getwpath() {
    char* out = rt().result_string_buffer();
    rt().mark_string_result();
    const char* path = rt().working_path ? rt().working_path() : nullptr;
    copy_bounded(out, 256, path ? path : "");
    return give_text(out);
}

}  // namespace krv_file
