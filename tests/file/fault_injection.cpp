// fault_injection.cpp: the wrapped FileServices operations and the stand-in
// for libc's renameat2 that the loaded module binds to.
#include "fault_injection.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

// File operations are made to fail on demand by swapping the host's table for a copy whose wrapped
// entries consult the settings and then usually call the original. The entries are plain function
// pointers without a context argument, so they find their settings through `active`, and only one
// FileFaults can be in use at a time. Renames do not pass through the table and have their own
// static counters.
FileFaults* FileFaults::active = nullptr;
int RenameFaults::calls = 0;
uint32_t RenameFaults::fail_mask = 0;

namespace {

HostFile* open_wrapped(const char* path, int32_t mode, int32_t binary, const char* key) {
    FileFaults& f = *FileFaults::active;
    f.opens.push_back({mode, binary, key ? key : "", key != nullptr});
    // Open calls count from 1. An open refused for its mode skips the increment and does not use
    // up a number.
    if (mode == f.fail_open_mode || ++f.open_calls == f.fail_open_at) return nullptr;
    HostFile* file = f.original->open(path, mode, binary, key);
    // Files opened in other than the two read modes are remembered, so that close faults strike
    // only those.
    if (file && mode != KRV_MODE_R && mode != KRV_MODE_RZ) f.writing.push_back(file);
    return file;
}

int32_t compress_wrapped(uint8_t* dst, unsigned long* dst_size, const uint8_t* src, unsigned long n) {
    FileFaults& f = *FileFaults::active;
    return f.fail_compress ? 1 : f.original->compress_buffer(dst, dst_size, src, n);
}

int32_t uncompress_wrapped(uint8_t* dst, unsigned long* dst_size, const uint8_t* src, unsigned long n) {
    FileFaults& f = *FileFaults::active;
    return f.fail_compress ? 1 : f.original->uncompress_buffer(dst, dst_size, src, n);
}

int32_t read_wrapped(void* buffer, int32_t size, int32_t count, int32_t decrypt, HostFile* file) {
    FileFaults& f = *FileFaults::active;
    if (f.short_reads > 0 && count > 0) {
        --f.short_reads;
        // One record fewer is requested from the real read, so the buffer and the file position
        // agree with the short count returned.
        count -= 1;
    }
    return f.original->read(buffer, size, count, decrypt, file);
}

int32_t write_wrapped(const void* buffer, int32_t size, int32_t count, int32_t decrypt, HostFile* file) {
    FileFaults& f = *FileFaults::active;
    // Small writes of up to 64 bytes pass in full and do not use up a fault. The product is formed
    // in 64 bits so that it cannot overflow.
    if (f.short_writes > 0 && int64_t(size) * count > 64) {
        --f.short_writes;
        count -= 1;
    }
    // The number is shared by write, puts and putc, so `short_write_at` picks the nth output call
    // of whichever kind.
    if (++f.write_calls == f.short_write_at && count > 0) count -= 1;
    return f.original->write(buffer, size, count, decrypt, file);
}

// A short puts writes all but the last character, as a host that ran out of
// room part way through would, and answers -1.
int32_t puts_wrapped(const char* text, int32_t decrypt, HostFile* file) {
    FileFaults& f = *FileFaults::active;
    if (++f.write_calls != f.short_write_at || !text || !*text) return f.original->puts(text, decrypt, file);
    std::string part(text);
    part.pop_back();
    if (!part.empty()) f.original->puts(part.c_str(), decrypt, file);
    return -1;
}

int32_t putc_wrapped(int32_t byte, HostFile* file) {
    FileFaults& f = *FileFaults::active;
    if (++f.write_calls == f.short_write_at) return -1;
    return f.original->putc(byte, file);
}

int32_t close_wrapped(HostFile* file) {
    FileFaults& f = *FileFaults::active;
    // The file is really closed before a failure is reported, so a simulated error leaks no
    // handle.
    int32_t r = f.original->close(file);
    auto w = std::find(f.writing.begin(), f.writing.end(), file);
    if (w == f.writing.end()) return r;
    f.writing.erase(w);
    if (++f.close_calls == f.fail_close_at) return -1;
    if (f.failed_closes <= 0) return r;
    --f.failed_closes;
    return -1;
}

}  // namespace

FileFaults::FileFaults(krv::Host& host) : services(host.services()) {
    original = services->files;
    // Copying the whole table first keeps the entries that are not replaced below working.
    copy = *original;
    copy.open = open_wrapped;
    copy.compress_buffer = compress_wrapped;
    copy.uncompress_buffer = uncompress_wrapped;
    copy.read = read_wrapped;
    copy.write = write_wrapped;
    copy.close = close_wrapped;
    copy.puts = puts_wrapped;
    copy.putc = putc_wrapped;
    active = this;
    services->files = &copy;
}

FileFaults::~FileFaults() {
    services->files = original;
    active = nullptr;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    // RTLD_NEXT skips this definition and finds the next one in search order; a plain lookup could
    // return this function and recurse.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
    int k = RenameFaults::calls++;
    // Bit k fails call k, counted from 0: a mask of 5 fails the first and third. The limit of 32
    // keeps the shift within the mask's width.
    if (k < 32 && (RenameFaults::fail_mask >> k & 1u)) {
        errno = EACCES;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}
