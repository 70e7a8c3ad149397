// file_faults_test.cpp: the host file layer's writers (write, puts and putc
// in every writing mode, plain, gzip and keyed) on a full disk, past a
// file-size limit and in a read-only folder. A writer either answers success
// at every call, and the file then reads back as written, or some call
// answers its failure; an append never loses the bytes already there.
#include "fixture.hpp"

#include <krv/krv.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "scratch_disk.hpp"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kOriginalBytes = 5 * 4096;  // whole pages: a full tmpfs leaves no slack after them
constexpr size_t kNewBytes = 40000;          // more than the original, so a truncation frees too little
constexpr size_t kPiece = 1000;              // bytes per write or puts call

enum class Op { Write, Puts, Putc };

struct Writer {
    const char* name;
    int32_t mode;
    const char* key;  // null: no key
    Op op;
    bool appends() const { return mode == KRV_MODE_A || mode == KRV_MODE_AZ || mode == KRV_MODE_APZ; }
    bool gzip() const { return mode == KRV_MODE_AZ || mode == KRV_MODE_APZ || mode == KRV_MODE_WZ; }
};

const Writer kWriters[] = {
    {"w, write", KRV_MODE_W, nullptr, Op::Write},
    {"w+, write", KRV_MODE_WP, nullptr, Op::Write},
    {"a, write", KRV_MODE_A, nullptr, Op::Write},
    {"wz, write", KRV_MODE_WZ, nullptr, Op::Write},
    {"az, write", KRV_MODE_AZ, nullptr, Op::Write},
    {"a+z, write", KRV_MODE_APZ, nullptr, Op::Write},
    {"w keyed, write", KRV_MODE_W, "key", Op::Write},
    {"a keyed, write", KRV_MODE_A, "key", Op::Write},
    {"az keyed, write", KRV_MODE_AZ, "key", Op::Write},
    {"a, puts", KRV_MODE_A, nullptr, Op::Puts},
    {"a keyed, puts", KRV_MODE_A, "key", Op::Puts},
    {"a, putc", KRV_MODE_A, nullptr, Op::Putc},
    {"wz, putc", KRV_MODE_WZ, nullptr, Op::Putc},
};

// Bytes that neither compress nor contain a zero (puts writes them as text).
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(1 + x % 255);
    }
    return s;
}

std::string raw_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostFileFaultsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        files = host->services()->files;
        std::string base = (fs::temp_directory_path() / "krvhost-faults-XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        dir = base;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The writer's original file, written through the host as a gzip stream
    // for the gzip modes, with the writer's key when it has one.
    void make_original(const Writer& w, const fs::path& p) {
        HostFile* f = files->open(p.c_str(), w.gzip() ? KRV_MODE_WZ : KRV_MODE_W, 1, w.key);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(files->write(old_plain.data(), 1, int32_t(old_plain.size()), 1, f), int32_t(old_plain.size()));
        ASSERT_EQ(files->close(f), 0);
    }

    // Every call of the writer; false as soon as one answers its failure.
    bool write_all(const Writer& w, const fs::path& p) {
        HostFile* f = files->open(p.c_str(), w.mode, 1, w.key);
        if (!f) return false;
        bool ok = true;
        for (size_t at = 0; ok && at < new_plain.size(); at += kPiece) {
            std::string piece = new_plain.substr(at, kPiece);
            if (w.op == Op::Write)
                ok = files->write(piece.data(), 1, int32_t(piece.size()), 1, f) == int32_t(piece.size());
            else if (w.op == Op::Puts)
                ok = files->puts(piece.c_str(), 1, f) == int32_t(piece.size());
            else
                for (char c : piece) ok = ok && files->putc(static_cast<uint8_t>(c), f) > 0;
        }
        return files->close(f) == 0 && ok;
    }

    // The file as a reader sees it: deciphered, or inflated.
    std::string read_back(const Writer& w, const fs::path& p) {
        HostFile* f = files->open(p.c_str(), w.gzip() ? KRV_MODE_RZ : KRV_MODE_R, 1, w.key);
        if (!f) return "<no file>";
        std::string out;
        char buf[4096];
        int32_t n;
        while ((n = files->read(buf, 1, sizeof buf, 1, f)) > 0) out.append(buf, size_t(n));
        files->close(f);
        return out;
    }

    // One writer under one fault set up by `arm` (and undone by `disarm`).
    enum class Expect { Success, Failure, Either };
    void run_case(const Writer& w, ScratchDisk& disk, Expect expect, bool full,
                  const std::function<void()>& arm, const std::function<void()>& disarm) {
        SCOPED_TRACE(w.name);
        const fs::path p = disk.folder() / "x.dat";
        disk.empty();
        make_original(w, p);
        const std::string old_raw = raw_bytes(p);
        if (full) {
            ASSERT_TRUE(disk.fill());
        }
        arm();
        bool ok = write_all(w, p);
        disarm();
        ++cases;
        EXPECT_NE(expect, ok ? Expect::Failure : Expect::Success) << (ok ? "every call answered success" : "a call failed");
        if (ok) {
            std::string expected = w.appends() ? old_plain + new_plain : new_plain;
            EXPECT_TRUE(read_back(w, p) == expected) << "a success whose bytes did not all arrive";
        } else if (w.appends()) {
            EXPECT_TRUE(raw_bytes(p).compare(0, old_raw.size(), old_raw) == 0) << "the appended-to bytes are lost";
        }
        disk.empty();
        fs::remove(p);
    }

    void print_count(const char* fault) {
        std::printf("faults injected (%s): %zu writers x 1 fault = %d cases\n", fault, std::size(kWriters), cases);
        RecordProperty("faults_injected", cases);
    }
    void print_baseline() {
        std::printf("no fault: %zu writers = %d cases\n", std::size(kWriters), cases);
    }

    FileServices* files = nullptr;
    fs::path dir;
    std::string old_plain = noise(kOriginalBytes, 1), new_plain = noise(kNewBytes, 2);
    int cases = 0;
};

// The same writers with nothing in their way: what the checks below take
// for success. Keyed appends encipher at the offsets they are read back at.
TEST_F(HostFileFaultsTest, WithoutFaultsEveryWriterReadsBackWhatItWrote) {
    ScratchDisk disk(dir / "disk", false);
    ASSERT_TRUE(disk.ready()) << disk.why();
    for (const Writer& w : kWriters) run_case(w, disk, Expect::Success, false, [] {}, [] {});
    print_baseline();
}

TEST_F(HostFileFaultsTest, AFullDiskFailsEveryWriterAndKeepsWhatWasThere) {
    ScratchDisk disk(dir / "disk", true);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    for (const Writer& w : kWriters) run_case(w, disk, Expect::Failure, true, [] {}, [] {});
    print_count("full disk");
}

TEST_F(HostFileFaultsTest, AFileSizeLimitFailsEveryWriterAndKeepsWhatWasThere) {
    ScratchDisk disk(dir / "disk", false);
    ASSERT_TRUE(disk.ready()) << disk.why();
    std::unique_ptr<FileSizeLimit> limit;
    for (const Writer& w : kWriters)
        run_case(w, disk, Expect::Failure, false, [&] { limit = std::make_unique<FileSizeLimit>(kOriginalBytes + 4096); },
                 [&] { limit.reset(); });
    print_count("file-size limit");
}

// Root is not stopped by permission bits: a read-only tmpfs stands in, on
// which no writer can succeed. Otherwise the folder loses its write bits,
// and the files in it stay writable.
TEST_F(HostFileFaultsTest, AReadOnlyFolderKeepsWhatWasThere) {
    ScratchDisk disk(dir / "disk", geteuid() == 0);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    for (const Writer& w : kWriters)
        run_case(w, disk, disk.mounted() ? Expect::Failure : Expect::Either, false, [&] { ASSERT_TRUE(disk.set_read_only(true)); },
                 [&] { ASSERT_TRUE(disk.set_read_only(false)); });
    print_count(disk.mounted() ? "read-only tmpfs" : "read-only folder");
}

}  // namespace
}  // namespace krv::test
