// fs.hpp: the operating-system side of the module on Linux: wildcard walks
// over a directory with each entry's attribute bits, absolute paths, and
// the one drive. The mapping itself is described in registration.cpp.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv_file {

// Attribute bits, the values of the constants _rdonly ... _arch.
enum : uint32_t {
    kReadOnly = 1, kHidden = 2, kSystem = 4, kVolume = 8, kSubdir = 16, kArchive = 32
};

// One directory entry as a walk yields it; name is valid until the next step.
struct Entry {
    const char* name = nullptr;
    size_t length = 0;
    uint32_t attrib = 0;
    bool is_dir = false;
    int64_t size = 0;   // bytes of a regular file (details only)
    int64_t mtime = 0;  // seconds since the epoch (details only)
};

// Walks the entries of one directory that match the last component of a
// pattern, in the order the directory gives them.
class PatternWalk {
public:
    PatternWalk() = default;
    PatternWalk(const PatternWalk&) = delete;
    PatternWalk& operator=(const PatternWalk&) = delete;
    ~PatternWalk() { close(); }

    // details: also the size, the time and the read-only bit (one stat each).
    // False when there is nothing to walk.
    bool start(const char* pattern, bool details);
    // The next matching entry; false at the end.
    bool next(Entry& e);
    void close();

private:
    bool describe(const char* name, unsigned char type, Entry& e);

    DIR* dir_ = nullptr;
    std::string dir_part_;     // up to and including the last "/", may be empty
    std::string name_pattern_;
    std::string literal_name_; // set when the last component has no wildcard
    bool literal_pending_ = false;
    bool details_ = false;
};

// A walk's entry kept past the walk.
struct Match {
    std::string name;
    bool is_dir = false;
    bool is_file = false;  // a regular file (or a link to one)
};
// Every entry matching pattern, so that the caller may change the directory
// while it works through them.
std::vector<Match> collect_matches(const char* pattern);

// The pattern up to and including its last "/" (empty when it has none).
std::string directory_part(const char* pattern);
// The path made absolute and tidied ("." and ".." folded) without touching
// the disk; false when it would exceed kPathMax characters.
bool absolute_path(const char* path, std::string& out);

// Total and free bytes of the one drive's file system; false when unknown.
bool drive_space(uint64_t& total, uint64_t& free);

}  // namespace krv_file
