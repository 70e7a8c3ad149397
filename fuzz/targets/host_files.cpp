// host_files.cpp: the host file layer on hostile bytes: uncompress_buffer at
// chosen capacities, compress/uncompress round trips, mode-7 (compressed)
// opens read in uneven steps, and keyed reads at arbitrary positions, whose
// bytes must equal the file's deciphered at those offsets.
//
// Input: bytes 0-3 choose capacities, steps and positions; the rest is the
// payload (the buffer, and the file).
#include "fuzz_support.hpp"

#include <krv/containers.hpp>
#include <krv/host.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives one long-lived host's file services with fuzzer input and checks each answer against
// bytes the target already knows. An input splits into four option bytes and a payload. The
// payload is first used as a buffer in memory, then written to a scratch file that is opened
// compressed and keyed, then written back through the services, then read as path text. One Picker
// runs through the early steps, so how many values one step takes decides which values the next
// one sees. The host is built on first use and kept, so errors are cleared after each input.
krv::Host& host() {
    static std::unique_ptr<krv::Host> h = [] {
        auto made = std::make_unique<krv::Host>(krv::HostOptions{krvfuzz::module_dir()});
        made->start();
        return made;
    }();
    return *h;
}

// Each call joins two bytes, high byte first, and wraps at the end of the source: bytes 01 02 03
// 04 give 258, 772, then 258 again. An empty source gives 0 instead of dividing by zero.
struct Picker {  // reads choices from the option bytes, then from the payload
    const uint8_t* p;
    size_t n, at = 0;
    uint32_t next() {
        uint32_t v = 0;
        for (int i = 0; i < 2; ++i) v = (v << 8) | (n ? p[at++ % n] : 0);
        return v;
    }
};

void buffers(FileServices* fs, const uint8_t* payload, size_t n, Picker& pick) {
    // A capacity from nothing to many times the input.
    unsigned long capacity = pick.next() % (n * 8 + 64);
    // The extra byte at out[capacity] is a guard: it lies outside the room passed in got, so it
    // must still hold 0xA5 afterwards, whether or not the call succeeds.
    std::vector<uint8_t> out(capacity + 1, 0xA5);
    unsigned long got = capacity;
    if (fs->uncompress_buffer(out.data(), &got, payload, n) == 0)
        krvfuzz::check(got <= capacity, "uncompress_buffer answered more than it had room for");
    krvfuzz::check(out[capacity] == 0xA5, "uncompress_buffer wrote past its capacity");

    std::vector<uint8_t> packed(n + n / 100 + 256);
    unsigned long packed_size = packed.size();
    if (fs->compress_buffer(packed.data(), &packed_size, payload, n) != 0) return;
    // One byte more than needed, so data() points at real storage even when the payload is empty.
    std::vector<uint8_t> back(n + 1);
    unsigned long back_size = n;
    krvfuzz::check(fs->uncompress_buffer(back.data(), &back_size, packed.data(), packed_size) == 0,
                   "a compressed buffer does not uncompress");
    krvfuzz::check(back_size == n && (n == 0 || std::memcmp(back.data(), payload, n) == 0),
                   "a compressed buffer uncompresses to other bytes");
    // One byte short of room must fail, not overrun.
    if (n > 0) {
        // With n = 10 the call is told of 9 bytes, and back[9], still inside the vector, serves as
        // the guard.
        back_size = n - 1;
        back[n - 1] = 0x5A;
        krvfuzz::check(fs->uncompress_buffer(back.data(), &back_size, packed.data(), packed_size) != 0,
                       "uncompress_buffer succeeded without room");
        krvfuzz::check(back[n - 1] == 0x5A, "uncompress_buffer wrote past a short capacity");
    }
}

void compressed_open(FileServices* fs, const std::string& path, Picker& pick, const char* key) {
    HostFile* f = fs->open(path.c_str(), KRV_MODE_RZ, 1, key);
    // Refusing hostile bytes is a valid outcome; only a stream that opens is held to the checks.
    if (!f) return;
    krvfuzz::check(f->kind == 1, "a mode-7 open is not a compressed stream");
    std::vector<uint8_t> buf(4096);
    int64_t total = 0;
    for (int k = 0; k < 64; ++k) {
        // Steps run from 1 to 700, so a read fits the 4096-byte buffer and a zero answer means no
        // more data, not an empty request.
        int32_t step = int32_t(pick.next() % 700) + 1;
        int32_t items = fs->read(buf.data(), 1, step, 1, f);
        krvfuzz::check(items >= 0 && items <= step, "read answered more items than asked");
        if (items == 0) break;
        total += items;
        // Mixing in single characters and lines moves the position between block reads, so later
        // reads start at uneven places in the stream.
        if (k % 8 == 3) fs->getc(f);
        if (k % 8 == 5) fs->gets(reinterpret_cast<char*>(buf.data()), int32_t(pick.next() % 64) + 1, 1, f);
        fs->tell(f);
    }
    fs->seek(f, int64_t(pick.next() % 1024), 0);
    fs->read(buf.data(), 4, 16, 1, f);
    fs->eof(f);
    fs->close(f);
    (void)total;
}

void keyed_reads(FileServices* fs, const std::string& path, const uint8_t* payload, size_t n, Picker& pick) {
    static const std::string key = "sesame";
    HostFile* f = fs->open(path.c_str(), KRV_MODE_R, 1, key.c_str());
    krvfuzz::check(f != nullptr, "a keyed open of a readable file failed");
    std::vector<uint8_t> got(1024), want;
    for (int k = 0; k < 8; ++k) {
        // Positions reach up to 7 bytes past the end, where the seek must still succeed and the
        // read must answer 0 items.
        size_t at = n ? pick.next() % (n + 8) : 0;
        size_t len = pick.next() % 1024;
        krvfuzz::check(fs->seek(f, int64_t(at), 0) == 0, "seek within a file failed");
        int32_t items = fs->read(got.data(), 1, int32_t(len), 1, f);
        // For a 100-byte file, at = 95 and len = 300 leave 5 bytes to expect; at = 103 leaves
        // none.
        size_t expect = at < n ? std::min(len, n - at) : 0;
        krvfuzz::check(size_t(items) == expect, "a keyed read answered the wrong count");
        // Clamping at to n keeps both pointers within the payload when the position is past the
        // end.
        want.assign(payload + std::min(at, n), payload + std::min(at, n) + expect);
        // The file holds the raw payload, and the transform is its own inverse, so applying it at
        // the same offset gives what the keyed read must return.
        krv::encipher_at(key, at, want.data(), want.size());
        krvfuzz::check(expect == 0 || std::memcmp(got.data(), want.data(), expect) == 0,
                       "a keyed read deciphered wrongly");
    }
    // A keyed line stops at the deciphered newline, inside its buffer.
    char line[33];
    fs->seek(f, 0, 0);
    std::memset(line, 0x7E, sizeof line);
    // A null answer is accepted, as an empty file has no line to give.
    if (fs->gets(line, 32, 1, f)) {
        krvfuzz::check(std::memchr(line, 0, 32) != nullptr, "a keyed line has no end inside its buffer");
        krvfuzz::check(line[32] == 0x7E, "a keyed line overran its buffer");
    }
    fs->close(f);
}

// A keyed write must read back as written through the same key, and a gzip
// stream written in mode 8 must read back through mode 7.
void round_trips(FileServices* fs, const uint8_t* payload, size_t n) {
    static const std::string path = krvfuzz::scratch_path("written.bin");
    std::vector<uint8_t> back(n + 1);
    struct Trip { int32_t write_mode, read_mode; const char* key; };
    for (Trip t : {Trip{KRV_MODE_W, KRV_MODE_R, "sesame"}, Trip{KRV_MODE_WZ, KRV_MODE_RZ, nullptr},
                   Trip{KRV_MODE_WZ, KRV_MODE_RZ, ""}}) {
        HostFile* w = fs->open(path.c_str(), t.write_mode, 1, t.key);
        krvfuzz::check(w != nullptr, "a scratch file cannot be written");
        int32_t put = n ? fs->write(payload, 1, int32_t(n), 1, w) : 0;
        // The close comes first because buffered or compressed data may reach the file only then,
        // and its result counts as part of the write.
        krvfuzz::check(fs->close(w) == 0 && size_t(put) == n, "a write came short");
        HostFile* r = fs->open(path.c_str(), t.read_mode, 1, t.key);
        krvfuzz::check(r != nullptr, "a written file cannot be read");
        // Asks for one byte more than was written, so a file that reads back too long shows up as
        // a wrong count.
        int32_t got = fs->read(back.data(), 1, int32_t(n + 1), 1, r);
        fs->close(r);
        krvfuzz::check(size_t(got) == n && (n == 0 || std::memcmp(back.data(), payload, n) == 0),
                       "a file reads back other than it was written");
    }
}

// Paths made of hostile text stay inside the documented part and path sizes.
void paths(FileServices* fs, const uint8_t* payload, size_t n) {
    std::string text(reinterpret_cast<const char*>(payload), n);
    // Cuts at the first NUL, where c_str() would end for the callee anyway; without one, find
    // gives npos and the whole text stays.
    text = text.substr(0, text.find('\0'));
    constexpr size_t kPart = 256, kPath = 1024, kGuard = 16;
    // Every buffer is its documented size plus 16 bytes of 'G', which must survive the calls.
    std::vector<char> drive(3 + kGuard, 'G'), dir(kPart + kGuard, 'G'), name(kPart + kGuard, 'G'),
        ext(kPart + kGuard, 'G'), joined(kPath + kGuard, 'G');
    fs->split_path(text.c_str(), drive.data(), dir.data(), name.data(), ext.data());
    fs->make_path(joined.data(), drive.data(), dir.data(), name.data(), ext.data());
    // The whole text serves as folder, name and extension at once, so three long parts can far
    // exceed the 1024 bytes of a path. It reuses joined, whose guard bytes therefore answer for
    // both make_path calls.
    fs->make_path(joined.data(), "", text.c_str(), text.c_str(), text.c_str());
    auto guarded = [&](const std::vector<char>& b, size_t room) {
        for (size_t i = room; i < b.size(); ++i)
            if (b[i] != 'G') return false;
        // The terminating NUL must also lie within the documented size, not merely somewhere in
        // the buffer.
        return std::memchr(b.data(), 0, room) != nullptr;
    };
    krvfuzz::check(guarded(drive, 3) && guarded(dir, kPart) && guarded(name, kPart) && guarded(ext, kPart),
                   "split_path wrote past a part's size");
    krvfuzz::check(guarded(joined, kPath), "make_path wrote past the path size");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    krvfuzz::default_flags(argc, argv, {"-max_len=2048"});
    (void)host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    FileServices* fs = host().services()->files;
    const uint8_t* payload = data + 4;
    size_t n = size - 4;
    Picker pick{data, 4};
    buffers(fs, payload, n, pick);

    static const std::string path = krvfuzz::scratch_path("host.bin");
    if (!krvfuzz::write_file(path, payload, n)) krvfuzz::fail("cannot write the input file");
    // This second picker draws its steps from the payload itself, so the keyed compressed open
    // varies with the file's content.
    Picker from_payload{payload, n};
    compressed_open(fs, path, pick, nullptr);
    compressed_open(fs, path, from_payload, "sesame");
    keyed_reads(fs, path, payload, n, pick);
    round_trips(fs, payload, n);
    paths(fs, payload, n);
    host().clear_errors();
    return 0;
}
