// paths.cpp: joining, splitting and resolving POSIX paths for the file layer.
// The buffers these fill carry no size, so each output is bounded by the
// sizes documented in the host guide (the classic path-part limits).
#include "host_impl.hpp"

#include <cstring>

namespace krv {

namespace {

constexpr size_t kPathMax = 1024;  // make_path output, terminator included
constexpr size_t kDriveMax = 3;    // split_path drive (always empty on POSIX)
constexpr size_t kPartMax = 256;   // split_path directory, name and extension

void copy_bounded(char* out, std::string_view text, size_t room) {
    size_t n = std::min(text.size(), room - 1);
    if (n) std::memcpy(out, text.data(), n);
    out[n] = 0;
}

char* make_path(char* out, const char* drive, const char* dir, const char* name, const char* ext) {
    if (!out) return nullptr;
    std::string path = drive ? drive : "";
    if (dir && *dir) {
        path += dir;
        if (path.back() != '/') path += '/';
    }
    if (name) path += name;
    if (ext && *ext) {
        if (*ext != '.') path += '.';
        path += ext;
    }
    copy_bounded(out, path, kPathMax);
    return out;
}

void split_path(const char* path, char* drive, char* dir, char* name, char* ext) {
    std::string_view p = path ? path : "";
    size_t slash = p.rfind('/');
    std::string_view d = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // A leading dot belongs to the name: ".profile" has no extension.
    size_t dot = file.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = file.size();
    if (drive) copy_bounded(drive, "", kDriveMax);
    if (dir) copy_bounded(dir, d, kPartMax);
    if (name) copy_bounded(name, file.substr(0, dot), kPartMax);
    if (ext) copy_bounded(ext, file.substr(dot), kPartMax);
}

void resolve_path(const char** path) {
    if (!path || !*path || !**path || **path == '/') return;
    const std::string& base = g_impl->working_path;
    if (base.empty()) return;
    g_impl->resolved_path = base;
    if (base.back() != '/') g_impl->resolved_path += '/';
    g_impl->resolved_path += *path;
    *path = g_impl->resolved_path.c_str();
}

}  // namespace

void HostState::init_paths() {
    fs.make_path = make_path;
    fs.split_path = split_path;
    fs.resolve_path = resolve_path;
}

}  // namespace krv
