// faults_test.cpp: every writer of the file module under every fault the
// host or the disk can throw at it: each open, each write and each close
// failing in turn, each rename, a failure followed by a failed rename back,
// a full disk and a read-only folder. Whatever happens, the old bytes stay
// under the file's own name (as a prefix for writes into an open file), no
// temporary file is left, a failure is reported as the function defines,
// and a success leaves the new contents that a run without faults leaves.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "fault_injection.hpp"
#include "file_fixture.hpp"
#include "scratch_disk.hpp"

namespace {

// What a writer's calls answered.
struct Outcome {
    bool succeeded = false;  // every call answered success and nothing was reported
    bool reported = false;   // a call answered its failure value (with its error where it has one)
    std::string calls;       // the answers, for the failure message
};

struct Writer {
    const char* name;
    bool replaces;  // makes a new file that takes the old one's name, else writes into it
    std::string original;
    std::function<Outcome(const std::string& path)> run;
};

// One injected fault: counted host faults and the renames to fail.
struct Fault {
    std::string what;
    int open_at = 0, write_at = 0, close_at = 0;
    uint32_t renames = 0;  // bit k fails rename k + 1
};

// How often a writer opens, writes, closes and renames when nothing fails.
struct Counts {
    int opens = 0, writes = 0, closes = 0, renames = 0;
};

// Originals on the scratch disk fill whole pages, so that a full tmpfs has no
// room left at the end of the last one for an append.
constexpr size_t kDiskFileBytes = 5 * 4096;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FileFaultsTest : public FileTest {
protected:
    // The writers over files of about n bytes.
    std::vector<Writer> writers(size_t n) {
        text = sample_bytes(n, true);
        payload = static_cast<uint8_t*>(host.arena_alloc(n));
        std::string noise = sample_bytes(n, false, 7);
        std::copy(noise.begin(), noise.end(), payload);
        write_file("seed.dat", text);
        EXPECT_EQ(i("compress_file", {"seed.dat"}), 1);
        std::string packed = read_file("seed.dat");
        write_file("seed.dat", text);
        EXPECT_EQ(i("encode_file", {"seed.dat", "key"}), 1);
        std::string coded = read_file("seed.dat");
        fs::remove("seed.dat");

        auto units = static_cast<int32_t>(n / 4);
        auto save = [this, units](const std::string& path) {
            krv::CallResult r = call("save", {path.c_str(), krv::AnyPointer{payload}, units});
            return judge(r, 1, 0, "SAVE");
        };
        auto transform = [this](const char* name, const char* label, const char* key) {
            return [this, name, label, key](const std::string& path) {
                std::vector<krv::Arg> args = {path.c_str()};
                if (key) args.emplace_back(key);
                return judge(call(name, args), 1, kMinInt, label);
            };
        };
        // fopen, one write, fclose: a failed open answers 0 and a failed close
        // 0, neither with an error; a failed write answers its own way.
        auto stream = [this](std::vector<krv::Arg> open_args, auto write) {
            return [this, open_args, write](const std::string& path) {
                std::vector<krv::Arg> args = open_args;
                args.insert(args.begin(), path.c_str());
                int32_t f = i("fopen", args);
                if (f <= 0) return Outcome{false, f == 0, "fopen " + std::to_string(f)};
                Outcome o = write(f);
                int32_t c = i("fclose", {f});
                o.calls += ", fclose " + std::to_string(c);
                o.succeeded = o.succeeded && c == 1;
                o.reported = o.reported || c == 0;
                return o;
            };
        };
        auto fwrite = [this](int32_t f) { return judge(call("fwrite", {krv::AnyPointer{payload}, 1250, f}), 1, 0, "FWRITE"); };
        auto fputs = [this](int32_t f) {
            krv::CallResult r = call("fputs", {"a line of text", f});
            bool error = !r.errors.empty() && r.errors[0].code == 124 && r.errors[0].function == "FPUTS";
            return Outcome{r.s == "14" && r.errors.empty(), r.s == "-1" && error, "fputs " + r.s};
        };
        auto fputc = [this](int32_t f) {
            krv::CallResult r = call("fputc", {'Z', f});
            return judge(r, r.i > 0 ? r.i : 1, 0, "FPUTC");
        };
        return {
            {"save", true, text, save},
            {"compress_file", true, text, transform("compress_file", "FILE_COMPRESS", nullptr)},
            {"uncompress_file", true, packed, transform("uncompress_file", "FILE_UNCOMPRESS", nullptr)},
            {"encode_file", true, text, transform("encode_file", "FILE_ENCODE", "key")},
            {"decode_file", true, coded, transform("decode_file", "FILE_DECODE", "key")},
            {"fwrite, appending", false, text, stream({"a"}, fwrite)},
            {"fwrite, appending to a gzip stream", false, text, stream({"az"}, fwrite)},
            {"fwrite, appending to a keyed file", false, text, stream({"a", "b", "key"}, fwrite)},
            {"fputs, appending", false, text, stream({"a", "t"}, fputs)},
            {"fputc, appending", false, text, stream({"a"}, fputc)},
        };
    }

    // Success is the result `done` with no error; failure the result `failed`
    // with one error of the function's name.
    static Outcome judge(const krv::CallResult& r, int32_t done, int32_t failed, const char* function) {
        bool error = r.errors.size() == 1 && r.errors[0].function == function;
        std::string calls = std::string(function) + " " + std::to_string(r.i);
        if (!r.errors.empty()) calls += " error " + std::to_string(r.errors[0].code);
        return {r.i == done && r.errors.empty(), r.i == failed && error, calls};
    }

    // Runs the writer on `folder`/x.dat holding its original bytes, with the
    // fault armed by `arm`, and checks what the header of this file promises.
    // `must_fail`: the fault leaves the writer no way to succeed.
    void run_case(const Writer& w, const fs::path& folder, const std::string& expected, bool must_fail,
                  const std::function<void(FileFaults&)>& arm, ScratchDisk* disk = nullptr, bool full = false,
                  bool read_only = false) {
        const fs::path file = folder / "x.dat";
        if (disk) disk->empty();
        write_file(file, w.original);
        if (full) {
            ASSERT_TRUE(disk->fill());
        }
        if (read_only) {
            ASSERT_TRUE(disk->set_read_only(true));
        }
        const std::vector<std::string> before = names_in(folder);
        Outcome o;
        {
            FileFaults faults(host);
            arm(faults);
            o = w.run(file.string());
            RenameFaults::reset();
        }
        ++cases;
        std::string now = read_file(file);
        if (o.succeeded) {
            EXPECT_FALSE(must_fail) << o.calls;
            EXPECT_TRUE(now == expected) << "new contents differ (" << now.size() << " bytes, "
                                         << expected.size() << " expected)";
        } else {
            EXPECT_TRUE(o.reported) << "a failure nobody hears of: " << o.calls;
            if (w.replaces)
                EXPECT_TRUE(now == w.original) << "the old bytes are lost (" << now.size() << " bytes left)";
            else
                EXPECT_TRUE(now.compare(0, w.original.size(), w.original) == 0) << "the old bytes are lost";
        }
        EXPECT_EQ(names_in(folder), before) << "a temporary file is left (" << o.calls << ")";
        EXPECT_EQ(i("flush", {}), 0) << "a file stays open";
        if (read_only) {
            ASSERT_TRUE(disk->set_read_only(false));
        }
        if (disk) disk->empty();
        fs::remove(file);
    }

    // A run without faults: what the writer leaves, and how often it calls the host.
    std::string dry_run(const Writer& w, const fs::path& folder, Counts& counts) {
        const fs::path file = folder / "x.dat";
        write_file(file, w.original);
        Outcome o;
        {
            FileFaults faults(host);
            RenameFaults::reset();
            o = w.run(file.string());
            counts = {faults.open_calls, faults.write_calls, faults.close_calls, RenameFaults::calls};
        }
        EXPECT_TRUE(o.succeeded) << w.name << ": " << o.calls;
        std::string out = read_file(file);
        fs::remove(file);
        return out;
    }

    void print_count(const char* test, size_t writer_count, const char* faults) {
        std::printf("faults injected (%s): %zu writers x %s = %d cases\n", test, writer_count, faults, cases);
        RecordProperty("faults_injected", cases);
    }

    std::string text;
    uint8_t* payload = nullptr;
    int cases = 0;
};

// Each open, write and close of a writer failing in turn, each of its
// renames, and a failed write or close followed by a failed rename back.
TEST_F(FileFaultsTest, EveryStepOfEveryWriterFailsSafely) {
    const std::vector<Writer> table = writers(600000);  // several of the blocks an encoding moves
    fs::create_directory("plain");
    for (const Writer& w : table) {
        Counts n;
        const std::string expected = dry_run(w, "plain", n);
        std::vector<Fault> faults;
        for (int k = 1; k <= n.opens; ++k) faults.push_back({"open " + std::to_string(k), k});
        for (int k = 1; k <= n.writes; ++k) faults.push_back({"write " + std::to_string(k) + " short", 0, k});
        for (int k = 1; k <= n.closes; ++k) faults.push_back({"close " + std::to_string(k), 0, 0, k});
        for (int k = 1; k <= n.renames; ++k) faults.push_back({"rename " + std::to_string(k), 0, 0, 0, 1u << (k - 1)});
        if (n.renames > 0) {  // the rename after the failure is the one that puts the old file back
            faults.push_back({"close, then the rename back", 0, 0, 1, 1u << n.renames});
            faults.push_back({"first write short, then the rename back", 0, 1, 0, 1u << n.renames});
        }
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(w.name) + ": " + f.what);
            run_case(w, "plain", expected, true, [&f](FileFaults& h) {
                h.fail_open_at = f.open_at;
                h.short_write_at = f.write_at;
                h.fail_close_at = f.close_at;
                RenameFaults::reset(f.renames);
            });
        }
    }
    print_count("each open, write, close and rename in turn", table.size(),
                "6 kinds of fault (open, short write, close, rename, close + rename back, write + rename back)");
}

TEST_F(FileFaultsTest, AFullDiskLosesNothing) {
    ScratchDisk disk("disk", true);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const std::vector<Writer> table = writers(kDiskFileBytes);
    for (const Writer& w : table) {
        SCOPED_TRACE(w.name);
        Counts n;
        const std::string expected = dry_run(w, "disk", n);
        run_case(w, "disk", expected, true, [](FileFaults&) {}, &disk, true);
    }
    print_count("full disk", table.size(), "1 fault (a full tmpfs)");
}

// Nothing can be made in a read-only folder; a file in it stays writable
// unless the whole file system is read-only (as it is for root, whom
// permission bits do not stop).
TEST_F(FileFaultsTest, AReadOnlyFolderLosesNothing) {
    ScratchDisk disk("disk", geteuid() == 0);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const std::vector<Writer> table = writers(kDiskFileBytes);
    for (const Writer& w : table) {
        SCOPED_TRACE(w.name);
        Counts n;
        const std::string expected = dry_run(w, "disk", n);
        run_case(w, "disk", expected, w.replaces || disk.mounted(), [](FileFaults&) {}, &disk, false, true);
    }
    print_count("read-only folder", table.size(), disk.mounted() ? "1 fault (a read-only tmpfs)"
                                                                 : "1 fault (a folder without write bits)");
}

}  // namespace
