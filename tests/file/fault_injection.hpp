// fault_injection.hpp: failures on demand for the file module's tests. A
// FileFaults puts a copy of the host's FileServices, with wrapped
// operations, in RuntimeServices.files for its lifetime; the module's
// renames go through renameat2, which this test binary stands in for.
#pragma once

#include <krv/host.hpp>

#include <cstdint>
#include <string>
#include <vector>

class FileFaults {
public:
    explicit FileFaults(krv::Host& host);
    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    int32_t fail_open_mode = 0;  // open with this mode code answers null
    int short_writes = 0;        // the next writes of more than 64 bytes move one item less
    bool fail_compress = false;  // compress_buffer and uncompress_buffer answer 1
    int short_reads = 0;         // the next reads move one item less
    int failed_closes = 0;       // the next closes of files opened for writing
                                 // close them, then answer -1

    // Counted faults, 1-based, 0 for none: the k-th open answers null; the
    // k-th write, puts or putc moves one item (one character) less, or none
    // for putc, and answers as the host does; the k-th close of a file opened
    // for writing closes it and answers -1.
    int fail_open_at = 0;
    int short_write_at = 0;
    int fail_close_at = 0;
    int open_calls = 0;          // every open, write (puts, putc) and writing close so far
    int write_calls = 0;
    int close_calls = 0;

    struct Open { int32_t mode, binary; std::string key; bool keyed; };
    std::vector<Open> opens;     // every open the module asked for

    std::vector<HostFile*> writing;  // open files that were opened for writing
    static FileFaults* active;
    FileServices copy{};
    FileServices* original = nullptr;
    RuntimeServices* services = nullptr;
};

// Renames through renameat2: how many happened, and which to fail (bit k
// fails call k + 1 since the last reset).
struct RenameFaults {
    static int calls;
    static uint32_t fail_mask;
    static void reset(uint32_t mask = 0) { calls = 0; fail_mask = mask; }
};
