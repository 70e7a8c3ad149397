// registration.cpp: the file module's export. Its tables are the list of
// what the module gives a script program, in registration order: constants,
// the unit global, "dirinfo" and "fileinfo", the functions and three hooks.
//
// How the module maps its drive-letter world onto Linux, decided once:
// - Patterns: the last path component is a wildcard with fnmatch(3) rules
//   ("*", "?", "[...]", backslash escapes), matched against every entry of
//   the directory named by everything up to the last "/" (the current
//   directory when there is none), in readdir order. A leading "." is not
//   special to the match; "." and ".." are entries like any other. A last
//   component without wildcard characters names one entry directly.
// - Attributes: _subdir for directories, _arch for regular files, _system for
//   everything else (devices, pipes, sockets, dangling links), _hidden for
//   names beginning with "." other than "." and "..", _rdonly when the
//   process may not write the entry. _volid is never set. Links count as
//   what they point to.
// - Drives: there is one drive, number 3 (C), the root file system.
//   getdrive answers 3; disk_free and disk_size of drive 3 come from
//   statvfs("/"), other drive numbers in 1 ... 26 fail with -1; setdrive to
//   another drive fails. fileinfo.drive is 3 unless the host's split_path
//   reports a drive letter.
#include <initializer_list>
#include <iterator>

#include "file.hpp"

namespace krv_file {
namespace {

struct IntName { const char* name; int32_t value; };
struct FunctionRow { const char* name; const char* ret; const char* signature;
                     int32_t flag; KrvHandler handler; };

constexpr IntName kConstants[] = {
    {"seek_set", 0}, {"seek_cur", 1}, {"seek_end", 2},
    {"byte_unit", 1}, {"int_unit", 4},
    {"all_file", 0},
    {"_normal", 0}, {"_rdonly", 1}, {"_hidden", 2}, {"_system", 4},
    {"_volid", 8}, {"_subdir", 16}, {"_arch", 32},
};

// Flag 1 marks the calls that touch open files or rewrite files.
constexpr FunctionRow kFunctions[] = {
    {"save", "I", "S|VP|I", 1, h_save},
    {"load", "I", "S|VP", 1, h_load},
    {"fopen", "I", "S|S", 1, h_fopen},
    {"fopen", "I", "S|S|S", 1, h_fopen},
    {"fopen", "I", "S|S|S|S", 1, h_fopen},
    {"fwrite", "I", "VP|I|I", 1, h_fwrite},
    {"fread", "I", "VP|I|I", 1, h_fread},
    {"fgetc", "I", "I", 1, h_fgetc},
    {"fgethandle", "I", "I", 1, h_fgethandle},
    {"fgets", "S", "S|I", 1, h_fgets},
    {"fputc", "I", "I|I", 1, h_fputc},
    {"fputs", "S", "S|I", 1, h_fputs},
    {"ftell", "I", "I", 1, h_ftell},
    {"fseek", "I", "I|I|I", 1, h_fseek},
    {"flush", "I", "", 0, h_flush},
    {"filelength", "I", "I", 0, h_flength},
    {"flength", "I", "I", 0, h_flength},
    {"feof", "I", "I", 0, h_feof},
    {"fclose", "I", "I", 0, h_fclose},
    {"disk_free", "I", "I", 0, h_disk_free},
    {"disk_size", "I", "I", 0, h_disk_size},
    {"get_dirinfo", "I", "S|I", 0, h_get_dirinfo},
    {"get_fileinfo", "I", "S", 0, h_get_fileinfo},
    {"setdrive", "I", "I", 0, h_setdrive},
    {"getdrive", "I", "", 0, h_getdrive},
    {"mkdir", "I", "S", 0, h_mkdir},
    {"chdir", "I", "S", 0, h_chdir},
    {"rmdir", "I", "S", 0, h_rmdir},
    {"remove", "I", "S", 1, h_remove},
    {"compress_file", "I", "S", 1, h_compress_file},
    {"encode_file", "I", "S|S", 1, h_encode_file},
    {"decode_file", "I", "S|S", 1, h_decode_file},
    {"uncompress_file", "I", "S", 1, h_uncompress_file},
    {"file_compress", "I", "S", 1, h_compress_file},
    {"file_decode", "I", "S|S", 1, h_decode_file},
    {"file_encode", "I", "S|S", 1, h_encode_file},
    {"file_exists", "I", "I", 0, h_file_exists},
    {"file_uncompress", "I", "S", 1, h_uncompress_file},
    {"getwpath", "S", "", 0, h_getwpath},
};
static_assert(std::size(kConstants) == 13);
static_assert(std::size(kFunctions) == 39);

void hook_start() { on_start(); }
void hook_frame() { on_frame(); }
void hook_shutdown() { on_shutdown(); }

}  // namespace
}  // namespace krv_file

KRV_MODULE_EXPORT int32_t KRV_mod_file_MainLibraryExports(ExportRegistry* r) {
    using namespace krv_file;
    for (const IntName& c : kConstants) r->export_int_constant(c.name, c.value);
    r->export_global_int("unit_size", 4);

    r->begin_global_struct("dirinfo", 1);
    r->export_member_int("files", 0);
    r->export_member_string_array("name");
    r->end_struct();

    r->begin_global_struct("fileinfo", 1);
    r->export_member_char_array("fullpath", kFullpathSize);
    r->export_member_int("drive", 0);
    r->export_member_char_array("dir", kPartSize);
    r->export_member_char_array("name", kPartSize);
    r->export_member_char_array("ext", kPartSize);
    for (const char* m : {"size", "day", "month", "year", "hour", "min", "sec", "attrib"})
        r->export_member_int(m, 0);
    r->end_struct();

    for (const FunctionRow& f : kFunctions)
        r->export_function(f.name, f.ret, f.signature, krv_signature_arg_count(f.signature), f.flag, f.handler);

    r->export_hook(KRV_HOOK_START, hook_start);
    r->export_hook(KRV_HOOK_FRAME, hook_frame);
    r->export_hook(KRV_HOOK_SHUTDOWN, hook_shutdown);
    mod.rt = r->get_runtime_services();
    return 1;
}
