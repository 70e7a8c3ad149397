// files.cpp: the host file layer. Plain modes go through stdio, "z" modes are
// gzip streams through zlib's gz* API, keyed files are enciphered with
// ChaCha20 at their byte offsets, and buffers compress to the zlib format
// with libdeflate.
#include "cipher.hpp"
#include "host_impl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace krv {

namespace {

// The host's record of an open file; HostFile comes first so that the
// address modules hold is the record's own, in the arena.
struct FileRecord {
    HostFile hf;             // kind 0 plain, 1 compressed stream; decrypt 1 when keyed
    FILE* fp = nullptr;
    gzFile gz = nullptr;
    bool keyed = false;
    bool appends = false;    // every write lands at the end, wherever the position is
    int64_t key_base = 0;    // a gzip append's cipher offset at its first byte (the bytes inflated before it)
    CipherKey key{};
    enum class Last { None, Read, Write } last = Last::None;
};

FileRecord* record(HostFile* f) {
    return f && g_impl->open_files.count(f) ? reinterpret_cast<FileRecord*>(f) : nullptr;
}

// stdio needs a positioning call between reading and writing an update stream.
void switch_to(FileRecord* r, FileRecord::Last op) {
    if (r->fp && r->last != FileRecord::Last::None && r->last != op) fseeko(r->fp, 0, SEEK_CUR);
    r->last = op;
}

int64_t position(FileRecord* r) { return r->gz ? int64_t(gztell(r->gz)) : int64_t(ftello(r->fp)); }

void apply_key(FileRecord* r, int64_t at, uint8_t* data, size_t n) {
    if (at < 0) at = 0;
    keystream_xor(r->key, reinterpret_cast<const uint8_t*>(g_impl->nonce.data()), uint64_t(at), data, n);
}

size_t raw_read(FileRecord* r, void* buffer, size_t bytes) {
    switch_to(r, FileRecord::Last::Read);
    if (r->fp) return fread(buffer, 1, bytes, r->fp);
    size_t got = 0;
    while (got < bytes) {
        unsigned chunk = unsigned(std::min<size_t>(bytes - got, 1u << 30));
        int n = gzread(r->gz, static_cast<uint8_t*>(buffer) + got, chunk);
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

size_t raw_write(FileRecord* r, const void* buffer, size_t bytes) {
    switch_to(r, FileRecord::Last::Write);
    if (r->fp) return fwrite(buffer, 1, bytes, r->fp);
    size_t put = 0;
    while (put < bytes) {
        unsigned chunk = unsigned(std::min<size_t>(bytes - put, 1u << 30));
        int n = gzwrite(r->gz, static_cast<const uint8_t*>(buffer) + put, chunk);
        if (n <= 0) break;
        put += size_t(n);
    }
    return put;
}

// A gzip stream for mode 7: a compressed container's member starts at byte
// 16; any other file is read from its start (zlib reads plain data as is).
gzFile open_compressed_read(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    uint8_t head[kCompressedHeaderSize];
    ssize_t n = ::read(fd, head, sizeof head);
    bool container = n == ssize_t(sizeof head) && std::memcmp(head + 8, kCompressedMagic, 8) == 0;
    if (lseek(fd, container ? off_t(kCompressedHeaderSize) : 0, SEEK_SET) < 0) {
        ::close(fd);
        return nullptr;
    }
    gzFile gz = gzdopen(fd, "rb");
    if (!gz) ::close(fd);
    return gz;
}

// The bytes a gzip file inflates to, as a reader of mode 7 sees them; 0 when
// there is no such file. A keyed append enciphers its bytes at the offsets
// they will be read back at, which follow these.
int64_t inflated_size(const char* path) {
    gzFile gz = open_compressed_read(path);
    if (!gz) return 0;
    std::vector<uint8_t> buffer(65536);  // only an append to a keyed gzip file comes here
    int64_t n = 0;
    int got;
    while ((got = gzread(gz, buffer.data(), unsigned(buffer.size()))) > 0) n += got;
    gzclose(gz);
    return n;
}

// Opening a named pipe waits until a peer opens its other end, which would
// hang the script thread; a directory opens for reading but is no stream of
// bytes (its end lies at 2^63 - 1 on ext4): the file layer refuses both.
bool is_pipe_or_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode));
}

HostFile* file_open(const char* path, int32_t mode, int32_t, const char* key) {
    // Text and binary modes are the same on POSIX, so `binary` changes nothing.
    if (!path || !*path || is_pipe_or_directory(path)) return nullptr;
    FILE* fp = nullptr;
    gzFile gz = nullptr;
    switch (mode) {
    case KRV_MODE_R: fp = fopen(path, "rbe"); break;
    case KRV_MODE_W: fp = fopen(path, "wbe"); break;
    case KRV_MODE_RP: fp = fopen(path, "r+be"); break;
    case KRV_MODE_WP: fp = fopen(path, "w+be"); break;
    case KRV_MODE_A: fp = fopen(path, "a+be"); break;
    case KRV_MODE_RZ: gz = open_compressed_read(path); break;
    case KRV_MODE_WZ: gz = gzopen(path, "wb"); break;
    case KRV_MODE_AZ:
    case KRV_MODE_APZ: gz = gzopen(path, "ab"); break;  // a gzip stream cannot be read while appended to
    default: return nullptr;
    }
    if (!fp && !gz) return nullptr;
    void* mem = g_impl->arena.alloc(sizeof(FileRecord));
    if (!mem) {
        if (fp) fclose(fp);
        if (gz) gzclose(gz);
        return nullptr;
    }
    auto* r = new (mem) FileRecord;
    r->hf.kind = gz ? 1 : 0;
    r->fp = fp;
    r->gz = gz;
    r->appends = mode == KRV_MODE_A || mode == KRV_MODE_AZ || mode == KRV_MODE_APZ;
    if (key) {
        r->keyed = true;
        r->hf.decrypt = 1;
        r->key = derive_key(*key ? std::string(key) : g_impl->default_key);
        if (gz && r->appends) r->key_base = inflated_size(path);
    }
    g_impl->open_files.insert(&r->hf);
    return &r->hf;
}

// Bytes a keyed write enciphers at a time (a multiple of the cipher's 64-byte block).
constexpr size_t kKeyedBlock = 16384;

// Bytes of size * count items, or 0 when either is not positive or the
// product leaves the range a transfer can count.
size_t transfer_bytes(int32_t size, int32_t count) {
    if (size <= 0 || count <= 0) return 0;
    uint64_t bytes = uint64_t(size) * uint64_t(count);
    return bytes > uint64_t(INT32_MAX) * 2 ? 0 : size_t(bytes);
}

int32_t file_read(void* buffer, int32_t size, int32_t count, int32_t decrypt, HostFile* f) {
    FileRecord* r = record(f);
    size_t bytes = transfer_bytes(size, count);
    if (!r || !buffer || !bytes) return 0;
    int64_t at = position(r);
    size_t got = raw_read(r, buffer, bytes);
    if (decrypt == 1 && r->keyed) apply_key(r, at, static_cast<uint8_t*>(buffer), got);
    return int32_t(got / size_t(size));
}

int32_t file_write(const void* buffer, int32_t size, int32_t count, int32_t decrypt, HostFile* f) {
    FileRecord* r = record(f);
    size_t bytes = transfer_bytes(size, count);
    if (!r || !buffer || !bytes) return 0;
    size_t put = 0;
    if (decrypt == 1 && r->keyed) {
        // Enciphered a block at a time in a buffer of bounded size: the
        // caller's bytes stay as they are, and a large write maps no copy of itself.
        uint8_t block[kKeyedBlock];
        const auto* from = static_cast<const uint8_t*>(buffer);
        // An appending stream's position may be anywhere (a+ reads from the
        // start); its bytes go to the end, and are enciphered for that offset.
        if (r->appends && r->fp) fseeko(r->fp, 0, SEEK_END);
        int64_t at = r->key_base + position(r);
        while (put < bytes) {
            size_t len = std::min(bytes - put, sizeof block);
            std::memcpy(block, from + put, len);
            apply_key(r, at + int64_t(put), block, len);
            size_t n = raw_write(r, block, len);
            put += n;
            if (n < len) break;
        }
    } else {
        put = raw_write(r, buffer, bytes);
    }
    return int32_t(put / size_t(size));
}

int32_t file_getc(HostFile* f) {
    FileRecord* r = record(f);
    if (!r) return -1;
    switch_to(r, FileRecord::Last::Read);
    return r->fp ? fgetc(r->fp) : gzgetc(r->gz);
}

char* file_gets(char* buffer, int32_t size, int32_t decrypt, HostFile* f) {
    FileRecord* r = record(f);
    if (!r || !buffer || size <= 0) return nullptr;
    if (!(decrypt == 1 && r->keyed)) {
        switch_to(r, FileRecord::Last::Read);
        return r->fp ? fgets(buffer, size, r->fp) : gzgets(r->gz, buffer, size);
    }
    // A keyed line is found in the plaintext, one deciphered byte at a time.
    int32_t n = 0;
    while (n < size - 1) {
        uint8_t c = 0;
        int64_t at = position(r);
        if (raw_read(r, &c, 1) != 1) break;
        apply_key(r, at, &c, 1);
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return n == 0 && size > 1 ? nullptr : buffer;
}

int32_t file_putc(int32_t byte, HostFile* f) {
    FileRecord* r = record(f);
    if (!r) return -1;
    switch_to(r, FileRecord::Last::Write);
    int rc = r->fp ? fputc(byte & 0xff, r->fp) : gzputc(r->gz, byte & 0xff);
    return rc < 0 ? -1 : 1;  // a written byte 0 still counts as success
}

int32_t file_puts(const char* text, int32_t decrypt, HostFile* f) {
    FileRecord* r = record(f);
    if (!r || !text) return -1;
    size_t n = std::strlen(text);
    if (!n) return 0;
    if (n > INT32_MAX) return -1;
    return file_write(text, 1, int32_t(n), decrypt, f) == int32_t(n) ? int32_t(n) : -1;
}

int32_t file_seek(HostFile* f, int64_t offset, int32_t whence) {
    FileRecord* r = record(f);
    if (!r || whence < 0 || whence > 2) return -1;
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    r->last = FileRecord::Last::None;
    if (r->fp) return fseeko(r->fp, off_t(offset), kWhence[whence]) == 0 ? 0 : -1;
    if (whence == 2) return -1;  // a gzip stream does not know its end
    return gzseek(r->gz, z_off_t(offset), kWhence[whence]) < 0 ? -1 : 0;
}

int64_t file_tell(HostFile* f) {
    FileRecord* r = record(f);
    return r ? position(r) : -1;
}

int32_t file_eof(HostFile* f) {
    FileRecord* r = record(f);
    if (!r) return 1;
    return r->fp ? feof(r->fp) != 0 : gzeof(r->gz) != 0;
}

int32_t file_close(HostFile* f) {
    FileRecord* r = record(f);
    if (!r) return -1;
    g_impl->open_files.erase(f);
    int rc = r->fp ? fclose(r->fp) : gzclose(r->gz);
    r->~FileRecord();
    g_impl->arena.free(r);
    return rc == 0 ? 0 : -1;
}

// libdeflate at level 6, the only level at least 1.5 times as fast as zlib at
// its level 6 on the host benchmark's corpus (2.4 to 2.7x in all) that comes
// close in size: up to 3% smaller on text, libraries, tables, songs and saves,
// but 7 to 14% bigger on very repetitive data (word soup, 32-bit images and
// fonts), where zlib's longer match search pays (6% bigger in all); level 7 is
// near zlib's size but only 1.4x as fast in all, and levels 8 to 12 are
// slower than zlib.
constexpr int kDeflateLevel = 6;

// One compressor and decompressor per thread, made on first use and kept:
// a compressor is almost a megabyte of tables to allocate on every call.
struct Deflaters {
    libdeflate_compressor* c = nullptr;
    libdeflate_decompressor* d = nullptr;
    ~Deflaters() {
        if (c) libdeflate_free_compressor(c);
        if (d) libdeflate_free_decompressor(d);
    }
};
Deflaters& deflaters() {
    thread_local Deflaters t;
    return t;
}

int32_t compress_buffer(uint8_t* dst, unsigned long* dst_size, const uint8_t* src, unsigned long src_size) {
    if (!dst || !dst_size || (!src && src_size)) return 1;
    Deflaters& t = deflaters();
    if (!t.c) t.c = libdeflate_alloc_compressor(kDeflateLevel);
    if (!t.c) return 1;
    size_t n = libdeflate_zlib_compress(t.c, src, src_size, dst, *dst_size);
    if (!n) return 1;  // the output does not fit
    *dst_size = n;
    return 0;
}

int32_t uncompress_buffer(uint8_t* dst, unsigned long* dst_size, const uint8_t* src, unsigned long src_size) {
    if (!dst_size || !src || (!dst && *dst_size)) return 1;
    Deflaters& t = deflaters();
    if (!t.d) t.d = libdeflate_alloc_decompressor();
    if (!t.d) return 1;
    size_t actual = 0;
    libdeflate_result rc = libdeflate_zlib_decompress(t.d, src, src_size, dst, *dst_size, &actual);
    if (rc != LIBDEFLATE_SUCCESS) return 1;  // corrupt, or it does not fit
    *dst_size = actual;
    return 0;
}

[[noreturn]] void exit_program(int32_t code) {
    HostState& h = *g_impl;
    // The message is in the record lent to the modules, which a test may
    // have replaced with a copy of its own.
    FileServices* lent = h.rs.files ? h.rs.files : &h.fs;
    h.exiting = 1;
    if (lent->exiting) *lent->exiting = 1;
    char* msg = lent->exit_message;
    msg[KRV_EXIT_MESSAGE_SIZE - 1] = 0;  // whatever a module copied, the text ends inside the buffer
    if (msg[0]) std::printf("%s\n", msg);
    std::fflush(stdout);  // the message comes before anything the hooks print
    if (h.started && !h.shut_down) {
        h.shut_down = true;
        h.run_hooks(KRV_HOOK_SHUTDOWN);
    }
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace

void HostState::init_files() {
    fs.exiting = &exiting;
    fs.compress_buffer = compress_buffer;
    fs.uncompress_buffer = uncompress_buffer;
    fs.open = file_open;
    fs.read = file_read;
    fs.write = file_write;
    fs.getc = file_getc;
    fs.gets = file_gets;
    fs.putc = file_putc;
    fs.puts = file_puts;
    fs.seek = file_seek;
    fs.tell = file_tell;
    fs.eof = file_eof;
    fs.close = file_close;
    fs.exit_program = exit_program;
    init_paths();
    rs.files = &fs;
}

void HostState::close_all_files() {
    std::vector<HostFile*> open(open_files.begin(), open_files.end());
    for (HostFile* f : open) file_close(f);
}

}  // namespace krv
