// transforms.cpp: compress, uncompress, encode and decode whole files in
// place, for every file a pattern matches; and the replacement of a whole
// file that save uses, by the same temporary names, writer and rename.
//
// A compression reads the file whole and builds its new contents in memory;
// an encoding or decoding streams the file through one bounded buffer, a
// block read, scrambled and written at a time, so its memory does not grow
// with the file. Either way the old file moves to its temporary name, the
// new one is written under the old name and the temporary file goes. A
// failure at any step puts the old bytes back under the file's own name: by
// moving the temporary file back, or, when that move fails too, by writing
// the bytes kept in memory (or, for a stream, copied from the temporary
// file). The move to the temporary name never replaces an existing file.
//
// A save goes the other way round: the new bytes go into a temporary file
// beside the old one, which they replace by a rename only once every item
// and the close succeeded; until then the old file is not touched.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "file.hpp"
#include "fs.hpp"
#include "keystream.hpp"

namespace krv_file {
namespace {

constexpr uint8_t kZipSignature[8] = {0x7A, 0x78, 0x21, 0x1A, 0x0D, 0x0A, 0xFF, 0x00};
constexpr uint8_t kCodeSignature[8] = {0x76, 0x77, 0x21, 0x1A, 0x0D, 0x0A, 0xFF, 0x00};
constexpr size_t kZipHeader = 12;
// The host moves at most INT32_MAX bytes a call; the compressed form of the
// largest file must fit that too.
constexpr int64_t kLargestFile = 0x7E000000;

constexpr int32_t kQuiet = -1;
constexpr int32_t kNoMemory = 100;
constexpr int32_t kNoAccess = 105;
constexpr int32_t kShortRead = 127;

enum class Kind { Compress, Uncompress, Encode, Decode };

struct Job {
    Kind kind;
    const char* label;     // the name errors carry
    const char* temp_ext;  // extension of the temporary name
    const char* key;
};

// Whole-file buffers of a compression. Large ones are mapped directly, in
// ordinary pages: asking for huge pages made the first call of a process
// wait for the kernel to compact memory (a third slower than the calls after it).
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { release(); }

    // size bytes, zero-filled; false when memory is short.
    bool allocate(size_t size) {
        release();
        size = std::max<size_t>(size, 1);
        if (size < kMapAbove) {
            data_ = static_cast<uint8_t*>(std::calloc(size, 1));
        } else {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        }
        size_ = data_ ? size : 0;
        return data_ != nullptr;
    }
    uint8_t* get() const { return data_; }

private:
    static constexpr size_t kMapAbove = size_t(4) << 20;
    void release() {
        if (data_ && size_ >= kMapAbove) munmap(data_, size_);
        else std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// One file on its way through a compression: the new contents are `head`
// followed by `body`.
struct Work {
    Bytes buffer;  // the file as read
    size_t n = 0;
    Bytes built;   // compressed or inflated contents
    const uint8_t* head = nullptr;
    size_t head_n = 0;
    uint8_t* body = nullptr;
    size_t body_n = 0;
    size_t item = 1;       // the body's item size in the host writes (body_n a multiple of it)
    int32_t written = 0;   // items of the body the host took
    uint8_t* data() const { return buffer.get(); }
};

bool carries(const uint8_t* data, size_t n, const uint8_t (&signature)[8]) {
    return n >= 8 && std::memcmp(data, signature, 8) == 0;
}

// The module's only rename; with replace false an existing target refuses it.
int move_file(const char* from, const char* to, bool replace) {
    if (replace) return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
    int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {  // a file system without the flag
        if (access(to, F_OK) == 0) return -1;
        r = renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
    }
    return r;
}

int32_t read_whole(const char* path, Work& w) {
    HostFile* f = fs().open(path, KRV_MODE_R, 1, nullptr);
    if (!f) return kNoAccess;
    fs().seek(f, 0, SEEK_END);
    int64_t n = fs().tell(f);
    if (n < 0 || n > kLargestFile) {
        fs().close(f);
        return n < 0 ? kNoAccess : kNoMemory;
    }
    if (!w.buffer.allocate(static_cast<size_t>(n))) {
        fs().close(f);
        return kNoMemory;
    }
    w.n = static_cast<size_t>(n);
    fs().seek(f, 0, SEEK_SET);
    int32_t got = n > 0 ? fs().read(w.data(), 1, static_cast<int32_t>(n), 0, f) : 0;
    fs().close(f);
    return got < n ? kShortRead : 0;
}

int32_t build_compressed(Work& w) {
    if (carries(w.data(), w.n, kZipSignature)) return kQuiet;
    size_t room = w.n + w.n / 100 + 256;
    if (!w.built.allocate(kZipHeader + room)) return kNoMemory;
    unsigned long size = room;
    if (fs().compress_buffer(w.built.get() + kZipHeader, &size, w.data(), w.n) != 0) return kNoMemory;
    if (w.n >= kZipHeader && size >= w.n - kZipHeader) return kQuiet;  // not worth it
    uint8_t* h = w.built.get();
    std::memcpy(h, kZipSignature, 8);
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(w.n >> (8 * i));
    w.body = h;
    w.body_n = kZipHeader + size;
    return 0;
}

int32_t build_uncompressed(Work& w) {
    const uint8_t* d = w.data();
    if (!carries(d, w.n, kZipSignature)) return kQuiet;
    if (w.n < kZipHeader) return kNoMemory;
    uint32_t m = d[8] | d[9] << 8 | d[10] << 16 | static_cast<uint32_t>(d[11]) << 24;
    if (m > kLargestFile) return kNoMemory;
    // zeroed, so a stored length beyond what the data inflates to reads as zeros
    if (!w.built.allocate(m)) return kNoMemory;
    unsigned long size = m;
    if (fs().uncompress_buffer(w.built.get(), &size, d + kZipHeader, w.n - kZipHeader) != 0)
        return kNoMemory;
    w.body = w.built.get();
    w.body_n = m;
    return 0;
}

int32_t build(const Job& job, Work& w) {
    switch (job.kind) {
        case Kind::Compress: return build_compressed(w);
        case Kind::Uncompress: return build_uncompressed(w);
        default: break;  // encodings stream (stream_keyed)
    }
    return kNoMemory;
}

enum class Written { Ok, NotOpened, Failed };

// The mode write_output leaves as the host creates the file.
constexpr mode_t kModeAsCreated = ~mode_t(0);

// Writes head and body as a new file under path, with the old file's
// permission bits given before any byte; false on any short write or a
// failed close (a buffered write may fail only there).
Written write_output(const char* path, Work& w, mode_t mode) {
    HostFile* f = fs().open(path, KRV_MODE_W, 1, nullptr);
    if (!f) return Written::NotOpened;
    if (mode != kModeAsCreated) chmod(path, mode);
    bool ok = w.head_n == 0 ||
              fs().write(w.head, 1, static_cast<int32_t>(w.head_n), 0, f) == static_cast<int32_t>(w.head_n);
    size_t block = std::max<size_t>(w.body_n, 1);
    for (size_t at = 0; ok && at < w.body_n; at += block) {
        size_t len = std::min(block, w.body_n - at);
        auto items = static_cast<int32_t>(len / w.item);
        int32_t put = fs().write(w.body + at, static_cast<int32_t>(w.item), items, 0, f);
        w.written += std::max(put, 0);
        ok = put == items;
    }
    bool closed = fs().close(f) == 0;
    return ok && closed ? Written::Ok : Written::Failed;
}

void put_back(Work& w, const char* path, const char* temp, mode_t mode, Written how) {
    if (how == Written::Failed) unlink(path);  // the partly written file
    if (move_file(temp, path, true) == 0) return;
    Work original;
    original.body = w.data();
    original.body_n = w.n;
    if (write_output(path, original, mode) == Written::Ok) unlink(temp);
    // otherwise the old bytes stay under the temporary name, the only copy left
}

// The file's path with its extension replaced, built by the host's split_path
// and make_path. It must stay in the file's directory and differ from it.
bool temporary_name(const char* path, const char* ext, std::string& out) {
    size_t n = std::strlen(path);
    if (n >= 900) return false;  // make_path fills at most 1024 bytes
    // split_path writes parts of its input, so the path's length bounds each part
    std::unique_ptr<char[]> drive(new char[n + 4]()), dir(new char[n + 4]()),
        name(new char[n + 4]()), old_ext(new char[n + 4]()), joined(new char[1024 + 64]());
    fs().split_path(path, drive.get(), dir.get(), name.get(), old_ext.get());
    fs().make_path(joined.get(), drive.get(), dir.get(), name.get(), ext);
    out = joined.get();
    std::string same_dir = directory_part(path);
    return out != path && out.size() > same_dir.size() && out.compare(0, same_dir.size(), same_dir) == 0 &&
           out.find('/', same_dir.size()) == std::string::npos;
}

// A temporary name for replacing path that names nothing yet, so that
// writing it destroys no other file.
bool unused_temporary_name(const char* path, std::string& out) {
    static const char* const kExtensions[] = {"SV!", "SV0", "SV1", "SV2", "SV3", "SV4", "SV5", "SV6", "SV7"};
    struct stat st;
    for (const char* ext : kExtensions)
        if (temporary_name(path, ext, out) && lstat(out.c_str(), &st) != 0 && errno == ENOENT) return true;
    return false;
}

// --- encodings, streamed ---

// Bytes an encoding moves per read and write: small enough to stay in the
// processor's cache between the read, the scrambling and the write.
constexpr size_t kStreamBlock = size_t(256) << 10;

// Copies `in` from its position into `out` through `buffer`, XORing the
// key stream into each block when there is one; false on a short transfer.
bool stream_copy(HostFile* in, HostFile* out, uint64_t n, uint8_t* buffer, KeyStream* scramble) {
    for (uint64_t at = 0; at < n;) {
        auto len = static_cast<int32_t>(std::min<uint64_t>(kStreamBlock, n - at));
        if (fs().read(buffer, 1, len, 0, in) != len) return false;
        if (scramble) scramble->apply(buffer, size_t(len));
        if (fs().write(buffer, 1, len, 0, out) != len) return false;
        at += uint64_t(len);
    }
    return true;
}

// Reserves the blocks of the new file at `path`, `bytes` long, before it is
// written: filling reserved blocks costs the file system less than growing
// the file block by block (256 MiB: 39 ms of writing instead of 65), and a
// disk too full for it says so before a byte moves. The file's size stays
// as it is until the bytes are written. False only when the disk is full; a
// file system that cannot reserve is simply written.
bool reserve_blocks(const char* path, uint64_t bytes) {
    if (bytes == 0) return true;
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return true;
    int rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
    int err = errno;
    ::close(fd);
    return rc == 0 || (err != ENOSPC && err != EDQUOT);
}

// Writes the new form of the file now under `temp` as `path`: the signature
// and the scrambled bytes for an encoding, the unscrambled bytes after the
// signature for a decoding; with no key the bytes as they are.
Written write_streamed(const char* path, const char* temp, uint64_t n, const Job* job, mode_t mode,
                       uint8_t* buffer) {
    HostFile* in = fs().open(temp, KRV_MODE_R, 1, nullptr);
    if (!in) return Written::NotOpened;
    HostFile* out = fs().open(path, KRV_MODE_W, 1, nullptr);
    if (!out) {
        fs().close(in);
        return Written::NotOpened;
    }
    // Before chmod: a file made read-only could not be opened to reserve.
    const bool encoding = job && job->kind == Kind::Encode;
    bool ok = reserve_blocks(path, encoding ? n + 8 : job ? n - 8 : n);
    chmod(path, mode);
    uint64_t body = n;
    std::optional<KeyStream> scramble;
    if (encoding) {
        ok = ok && fs().write(kCodeSignature, 1, 8, 0, out) == 8;
    } else if (job) {
        body = n - 8;
        ok = ok && fs().seek(in, 8, SEEK_SET) == 0;
    }
    if (job) scramble.emplace(job->key, body);  // keyed by the payload length
    ok = ok && stream_copy(in, out, body, buffer, scramble ? &*scramble : nullptr);
    fs().close(in);
    bool closed = fs().close(out) == 0;
    return ok && closed ? Written::Ok : Written::Failed;
}

// encode_file and decode_file of one file: the size and the signature are
// checked before anything moves; then the file goes to its temporary name
// and the new one is streamed from it.
int32_t stream_keyed(const Job& job, const char* path) {
    HostFile* f = fs().open(path, KRV_MODE_R, 1, nullptr);
    if (!f) return kNoAccess;
    fs().seek(f, 0, SEEK_END);
    int64_t n = fs().tell(f);
    if (n < 0 || n > kLargestFile) {
        fs().close(f);
        return n < 0 ? kNoAccess : kNoMemory;
    }
    uint8_t head[8] = {};
    auto want = static_cast<int32_t>(std::min<int64_t>(n, 8));
    fs().seek(f, 0, SEEK_SET);
    int32_t got = want > 0 ? fs().read(head, 1, want, 0, f) : 0;
    fs().close(f);
    if (got < want) return kShortRead;
    if (carries(head, size_t(got), kCodeSignature) == (job.kind == Kind::Encode)) return kQuiet;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStreamBlock]);
    if (!buffer) return kNoMemory;
    std::string temp;
    if (!temporary_name(path, job.temp_ext, temp)) return kNoAccess;
    struct stat st;
    mode_t mode = stat(path, &st) == 0 ? st.st_mode & 07777 : 0644;  // a private file stays private
    if (move_file(path, temp.c_str(), false) != 0) return kNoAccess;
    Written how = write_streamed(path, temp.c_str(), uint64_t(n), &job, mode, buffer.get());
    if (how == Written::Ok) {
        unlink(temp.c_str());
        return 0;
    }
    if (how == Written::Failed) unlink(path);  // the partly written file
    if (move_file(temp.c_str(), path, true) != 0 &&
        write_streamed(path, temp.c_str(), uint64_t(n), nullptr, mode, buffer.get()) == Written::Ok)
        unlink(temp.c_str());
    // otherwise the old bytes stay under the temporary name, the only copy left
    return kNoAccess;
}

int32_t transform_file(const Job& job, const char* path) {
    if (job.kind == Kind::Encode || job.kind == Kind::Decode) return stream_keyed(job, path);
    Work w;
    int32_t code = read_whole(path, w);
    if (code == 0) code = build(job, w);
    if (code != 0) return code;
    std::string temp;
    if (!temporary_name(path, job.temp_ext, temp)) return kNoAccess;
    struct stat st;
    mode_t mode = stat(path, &st) == 0 ? st.st_mode & 07777 : 0644;  // a private file stays private
    if (move_file(path, temp.c_str(), false) != 0) return kNoAccess;
    Written how = write_output(path, w, mode);
    if (how != Written::Ok) {
        put_back(w, path, temp.c_str(), mode, how);
        return kNoAccess;
    }
    unlink(temp.c_str());
    return 0;
}

int32_t run(const Job& job, const char* pattern) {
    if (!pattern) return kRefused;
    // Matches are taken first: the rewritten files must not come up again.
    std::vector<Match> matches = collect_matches(pattern);
    std::string dir = directory_part(pattern);
    int32_t count = 0;
    for (const Match& m : matches) {
        std::string relative = dir + m.name, path;
        // A path too long to make absolute keeps its directory part: the bare
        // entry name would name a file of the current directory instead.
        if (!absolute_path(relative.c_str(), path)) path = relative;
        // Only regular files are rewritten: a directory, a pipe or a device
        // stops the walk unopened (opening a pipe would wait for a writer).
        int32_t code = m.is_file ? transform_file(job, path.c_str()) : kNoAccess;
        if (code == kQuiet) return kRefused;
        if (code != 0) {
            report(code, job.label, 1, 1, reinterpret_cast<intptr_t>(pattern));
            return kRefused;
        }
        ++count;
    }
    return count;
}

int32_t run_keyed(Kind kind, const char* label) {
    const char* key = rt().pop_string();
    const char* pattern = rt().pop_string();
    if (!key) return give(kRefused);
    return give(run({kind, label, "vw!", key}, pattern));
}

}  // namespace

Replaced replace_file(const char* path, const void* bytes, int32_t item, int32_t count) {
    // Through a link the file it names is replaced; the link stays a link.
    std::string target = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        if (char* real = realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return {Replaced::How::NotCreated};  // a directory, pipe or device stays
    // A file that may not be written is not replaced either, as an open for
    // writing would refuse it: the rename would pass over its permission bits.
    if (exists && access(target.c_str(), W_OK) != 0) return {Replaced::How::NotCreated};
    std::string temp;
    if (!unused_temporary_name(target.c_str(), temp)) return {Replaced::How::NotCreated};
    Work w;
    w.body = static_cast<uint8_t*>(const_cast<void*>(bytes));  // only read: nothing scrambles it
    w.item = static_cast<size_t>(std::max(item, 1));
    w.body_n = count > 0 ? w.item * static_cast<size_t>(count) : 0;
    Written how = write_output(temp.c_str(), w, exists ? st.st_mode & 07777 : kModeAsCreated);
    if (how == Written::NotOpened) return {Replaced::How::NotCreated};
    if (how == Written::Failed) {
        unlink(temp.c_str());
        return {Replaced::How::NotWritten, w.written};
    }
    if (move_file(temp.c_str(), target.c_str(), true) != 0) {
        unlink(temp.c_str());
        return {Replaced::How::NotRenamed, w.written};
    }
    return {Replaced::How::Done, w.written};
}

int32_t h_compress_file() {
    const char* pattern = rt().pop_string();
    return give(run({Kind::Compress, "FILE_COMPRESS", "ZX!", nullptr}, pattern));
}

int32_t h_uncompress_file() {
    const char* pattern = rt().pop_string();
    return give(run({Kind::Uncompress, "FILE_UNCOMPRESS", "ZX!", nullptr}, pattern));
}

int32_t h_encode_file() { return run_keyed(Kind::Encode, "FILE_ENCODE"); }
int32_t h_decode_file() { return run_keyed(Kind::Decode, "FILE_DECODE"); }

}  // namespace krv_file
