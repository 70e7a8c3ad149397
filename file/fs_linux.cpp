// fs_linux.cpp: directory walks, attribute bits, absolute paths and the one
// drive on Linux. A walk needs no stat for the kind of an entry when the
// directory reports it, so listing a large directory costs one getdents pass.
#include "fs.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "file.hpp"

namespace krv_file {
namespace {

// Resolves wildcard patterns to directory entries, folds paths to absolute form by text alone, and
// reads the root file system's space. A walk is one start, then next until it returns false. start
// splits the pattern at its last slash and either opens the directory or arms a single literal
// lookup that leaves dir_ null. next filters names and passes them to describe, which fills the
// caller's Entry and reads dir_ to decide how a name is resolved.
bool has_wildcard(const std::string& s) { return s.find_first_of("*?[\\") != std::string::npos; }

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])); }

uint32_t kind_bits(mode_t mode) {
    if (S_ISDIR(mode)) return kSubdir;
    if (S_ISREG(mode)) return kArchive;
    return kSystem;  // devices, sockets, pipes, dangling links
}

}  // namespace

std::string directory_part(const char* pattern) {
    const char* slash = std::strrchr(pattern, '/');
    return slash ? std::string(pattern, slash + 1) : std::string();
}

bool PatternWalk::start(const char* pattern, bool details) {
    close();
    details_ = details;
    dir_part_ = directory_part(pattern);
    name_pattern_ = pattern + dir_part_.size();
    if (name_pattern_.empty()) return false;
    if (!has_wildcard(name_pattern_)) {
        literal_name_ = name_pattern_;
        literal_pending_ = true;
        return true;
    }
    dir_ = opendir(dir_part_.empty() ? "." : dir_part_.c_str());
    return dir_ != nullptr;
}

void PatternWalk::close() {
    if (dir_) closedir(dir_);
    dir_ = nullptr;
    literal_pending_ = false;
}

bool PatternWalk::describe(const char* name, unsigned char type, Entry& e) {
    e.name = name;
    e.length = std::strlen(name);
    e.attrib = 0;
    e.size = 0;
    e.mtime = 0;
    int at = dir_ ? dirfd(dir_) : AT_FDCWD;
    std::string full;
    const char* rel = name;
    if (!dir_) {  // a literal name is looked up beside the walk's directory
        full = dir_part_ + name;
        rel = full.c_str();
    }
    bool need_stat = details_ || type == DT_UNKNOWN || type == DT_LNK || !dir_;
    struct stat st;
    if (need_stat) {
        // The second call looks at the link itself when its target cannot be reached, so a
        // dangling link is still listed, as kSystem.
        if (fstatat(at, rel, &st, 0) != 0 && fstatat(at, rel, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;  // gone since the directory listed it
        e.attrib = kind_bits(st.st_mode);
        if (S_ISREG(st.st_mode)) e.size = st.st_size;
        e.mtime = st.st_mtime;
        if (details_ && faccessat(at, rel, W_OK, AT_EACCESS) != 0) e.attrib |= kReadOnly;
    } else {
        e.attrib = type == DT_DIR ? kSubdir : type == DT_REG ? kArchive : kSystem;
    }
    if (name[0] == '.' && !dot_or_dotdot(name)) e.attrib |= kHidden;
    e.is_dir = (e.attrib & kSubdir) != 0;
    return true;
}

bool PatternWalk::next(Entry& e) {
    if (literal_pending_) {
        // Cleared before the lookup, so a second call finds dir_ null and ends the walk.
        literal_pending_ = false;
        return describe(literal_name_.c_str(), DT_UNKNOWN, e);
    }
    if (!dir_) return false;
    while (struct dirent* d = readdir(dir_)) {
        if (fnmatch(name_pattern_.c_str(), d->d_name, 0) != 0) continue;
        // An entry that vanished meanwhile is skipped and the walk goes on.
        if (describe(d->d_name, d->d_type, e)) return true;
    }
    return false;
}

std::vector<Match> collect_matches(const char* pattern) {
    std::vector<Match> out;
    PatternWalk walk;
    Entry e;
    // The name is copied because e.name points into storage the walk owns. kArchive is set for
    // regular files alone, so it serves as is_file.
    if (walk.start(pattern, false))
        while (walk.next(e)) out.push_back({std::string(e.name, e.length), e.is_dir, (e.attrib & kArchive) != 0});
    return out;
}

bool absolute_path(const char* path, std::string& out) {
    std::string joined;
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        joined = cwd;
        joined += '/';
    }
    joined += path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < joined.size()) {
        size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        std::string part = joined.substr(i, j - i);
        if (part == "..") {
            // With nothing left to pop, ".." stays at the root: "/../a" gives "/a". From /home/u,
            // "../x/./y" pops "u" and gives "/home/x/y".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    out.clear();
    for (const std::string& p : parts) {  // appended in place: no temporary per part
        out += '/';
        out += p;
    }
    if (parts.empty()) out += '/';  // the root itself
    // A result that is too long is still left in out; only the return value tells.
    return out.size() <= static_cast<size_t>(kPathMax);
}

bool drive_space(uint64_t& total, uint64_t& free) {
    struct statvfs v;
    if (statvfs("/", &v) != 0) return false;
    // Block counts are in units of f_frsize, widened before multiplying so that large disks do not
    // overflow.
    total = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
    free = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
    return true;
}

}  // namespace krv_file
