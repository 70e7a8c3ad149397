// transforms_test.cpp: whole-file compression and keyed encoding in place:
// round trips, containers, quiet stops, reported codes, and that a failure
// at any step leaves the original bytes under the file's own name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fault_injection.hpp"
#include "file_fixture.hpp"

namespace {

// Runs the compress, uncompress, encode and decode functions by name on files in a test folder and
// checks the return value, the reported error and the bytes left on disk. The return value counts
// the files rewritten, while kMinInt means the walk stopped; the error list then tells a quiet
// stop from a reported one. The fault tests rest on the order of a rewrite: the original is
// renamed to a temporary name, the result is written under the original name, and a failure brings
// the original back. Both signatures need the explicit length 8, or the string would end before
// its final zero byte.
const std::string kZipSig("zx!\x1A\x0D\x0A\xFF\x00", 8);
const std::string kCodeSig("vw!\x1A\x0D\x0A\xFF\x00", 8);

// No temporary names left behind in the folder.
bool no_temporaries(const fs::path& folder) {
    // Looks at this one folder without descending, so a test that works in a subfolder has to pass
    // that subfolder itself. The comparison is case-sensitive.
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string ext = e.path().extension().string();
        if (ext == ".ZX!" || ext == ".vw!") return false;
    }
    return true;
}

}  // namespace

TEST_F(FileTest, CompressionRoundTripsAtEverySize) {
    // The sizes cover an empty file, both sides of 8 bytes, and 3 << 20 = 3,145,728 bytes.
    for (size_t n : {size_t(0), size_t(7), size_t(8), size_t(1000), size_t(3) << 20}) {
        SCOPED_TRACE(n);
        std::string plain = sample_bytes(n, true, uint32_t(n));
        write_file("f.txt", plain);
        EXPECT_EQ(i("compress_file", {"f.txt"}), 1);
        std::string packed = read_file("f.txt");
        // The header is the 8-byte signature plus a 4-byte length, so even an empty file packs to
        // at least 12 bytes. Stopping here on failure also keeps the reads below inside the
        // string.
        ASSERT_GE(packed.size(), 12u);
        EXPECT_EQ(packed.substr(0, 8), kZipSig);
        uint32_t stored;
        std::memcpy(&stored, packed.data() + 8, 4);
        EXPECT_EQ(stored, n);
        // Small inputs can grow because of the header, so shrinking is required only from 1000
        // bytes up, where the result must be under 750.
        if (n >= 1000) {
            EXPECT_LT(packed.size(), n * 3 / 4);
        }
        EXPECT_EQ(i("file_uncompress", {"f.txt"}), 1);
        EXPECT_EQ(read_file("f.txt"), plain);
        EXPECT_TRUE(no_temporaries(dir));
    }
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(FileTest, CompressionOfZerosAndItsStops) {
    write_file("z.bin", std::string(1000, '\0'));
    EXPECT_EQ(i("file_compress", {"z.bin"}), 1);
    std::string once = read_file("z.bin");
    // 1000 is 0x03E8, stored low byte first as E8 03 00 00. This pins the byte order on disk,
    // which the memcpy in the round-trip test leaves to the host.
    EXPECT_EQ(once.substr(0, 12), kZipSig + std::string("\xE8\x03\x00\x00", 4));

    struct Case { const char* what; const char* function; std::string contents; };
    // Stops that are no errors: the call returns kMinInt, reports nothing and leaves the file
    // alone. Three bytes that merely begin like a signature count as a plain file, not as a
    // damaged container.
    const Case quiet[] = {
        {"already compressed", "compress_file", once},
        {"not worth compressing", "compress_file", sample_bytes(100, false)},
        {"not compressed", "uncompress_file", "plain text, no header"},
        {"shorter than a signature", "uncompress_file", "zx!"},
    };
    for (const Case& c : quiet) {
        SCOPED_TRACE(c.what);
        write_file("q.bin", c.contents);
        krv::CallResult r = call(c.function, {"q.bin"});
        EXPECT_EQ(r.i, kMinInt);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(read_file("q.bin"), c.contents);
    }
    // A pattern that matches nothing returns 0, a count of no files, and not the kMinInt of a
    // stop.
    EXPECT_EQ(i("compress_file", {"nothing*.bin"}), 0);
    EXPECT_TRUE(no_temporaries(dir));
}

TEST_F(FileTest, DamagedContainersReportCode100AndStayAsTheyWere) {
    // Both entries carry the whole signature, so they are taken for containers and must fail
    // aloud. The first has 9 bytes where the header needs 12; the second has a full header
    // claiming 5 bytes, but its data cannot be inflated.
    const std::string damaged[] = {
        kZipSig + "\x10",                                         // header cut short
        kZipSig + std::string("\x05\x00\x00\x00", 4) + "garbage",  // no zlib stream
    };
    for (const std::string& d : damaged) {
        write_file("d.bin", d);
        krv::CallResult r = call("uncompress_file", {"d.bin"});
        EXPECT_EQ(r.i, kMinInt);
        EXPECT_EQ(only_error(r).code, 100);
        EXPECT_EQ(only_error(r).function, "FILE_UNCOMPRESS");
        EXPECT_EQ(only_error(r).second_text, "d.bin");
        EXPECT_EQ(read_file("d.bin"), d);
    }
    // A stored length past what the data holds is written, padded with zeros.
    write_file("s.bin", "short");
    ASSERT_EQ(i("compress_file", {"s.bin"}), 1);
    std::string packed = read_file("s.bin");
    // Byte 8 is the low byte of the stored length, so this turns 5 into 9. The 5 bytes of "short"
    // are then followed by 4 zeros.
    packed[8] = 9;
    write_file("s.bin", packed);
    EXPECT_EQ(i("uncompress_file", {"s.bin"}), 1);
    EXPECT_EQ(read_file("s.bin"), std::string("short\0\0\0\0", 9));
}

TEST_F(FileTest, EncodingRoundTripsAndDependsOnKeyAndLength) {
    for (size_t n : {size_t(0), size_t(7), size_t(8), size_t(1000), size_t(3) << 20}) {
        SCOPED_TRACE(n);
        std::string plain = sample_bytes(n, false, uint32_t(n) + 3);
        write_file("e.bin", plain);
        EXPECT_EQ(i("encode_file", {"e.bin", "key"}), 1);
        std::string coded = read_file("e.bin");
        // Encoding adds just the 8-byte signature and no length field: 1000 bytes become 1008, and
        // an empty file becomes 8.
        EXPECT_EQ(coded.size(), n + 8);
        EXPECT_EQ(coded.substr(0, 8), kCodeSig);
        // For an empty file both sides would be empty strings and the inequality would fail, so
        // the comparison starts at 8 bytes.
        if (n >= 8) {
            EXPECT_NE(coded.substr(8), plain);
        }
        EXPECT_EQ(i("file_decode", {"e.bin", "key"}), 1);
        EXPECT_EQ(read_file("e.bin"), plain);
        EXPECT_TRUE(no_temporaries(dir));
    }
    // A wrong key decodes without complaint into other bytes.
    std::string plain = sample_bytes(500, true);
    write_file("w.bin", plain);
    EXPECT_EQ(i("file_encode", {"w.bin", "right"}), 1);
    EXPECT_EQ(i("decode_file", {"w.bin", "wrong"}), 1);
    EXPECT_NE(read_file("w.bin"), plain);
    EXPECT_EQ(read_file("w.bin").size(), plain.size());

    // Files that differ only in length differ from their first byte on.
    write_file("l1.bin", std::string(64, 'x'));
    write_file("l2.bin", std::string(65, 'x'));
    EXPECT_EQ(i("encode_file", {"l?.bin", "k"}), 2);
    // Skips the signature and compares the next 16 bytes. The plain text there and the key are the
    // same for both files, while the lengths are 64 and 65. The two blocks are compared as a
    // whole, not byte by byte.
    EXPECT_NE(read_file("l1.bin").substr(8, 16), read_file("l2.bin").substr(8, 16));

    // Encoding twice and decoding plain files stop quietly.
    std::string before = read_file("l1.bin");
    krv::CallResult r = call("encode_file", {"l1.bin", "k"});
    EXPECT_EQ(r.i, kMinInt);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(read_file("l1.bin"), before);
    write_file("p.txt", "plain");
    r = call("decode_file", {"p.txt", "k"});
    EXPECT_EQ(r.i, kMinInt);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(read_file("p.txt"), "plain");
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(FileTest, PatternsWalkTheirDirectoryAndStopAtDirectories) {
    // A relative path, as in the patterns below, so the current directory must be the fixture's
    // folder for the later check of dir / "sub" to see the same files.
    fs::create_directory("sub");
    write_file("sub/a.txt", std::string(2000, 'a'));
    write_file("sub/b.txt", std::string(2000, 'b'));
    write_file("a.txt", std::string(2000, 'a'));
    EXPECT_EQ(i("compress_file", {"sub/*.txt"}), 2);
    EXPECT_EQ(read_file("sub/a.txt").substr(0, 8), kZipSig);
    EXPECT_EQ(read_file("a.txt"), std::string(2000, 'a'));  // not the one beside the pattern
    EXPECT_EQ(i("uncompress_file", {"sub/*.txt"}), 2);
    EXPECT_EQ(read_file("sub/b.txt"), std::string(2000, 'b'));

    for (const char* pattern : {"sub", ".", "su?"}) {
        SCOPED_TRACE(pattern);
        krv::CallResult r = call("compress_file", {pattern});
        EXPECT_EQ(r.i, kMinInt);
        krv::ErrorReport e = only_error(r);
        EXPECT_EQ(e.code, 105);
        EXPECT_EQ(e.function, "FILE_COMPRESS");
        EXPECT_EQ(e.is_text, 1);
        EXPECT_EQ(e.first, 1);
        // The report carries the pattern as it was passed: "su?" is expected back, not the "sub"
        // it matched.
        EXPECT_EQ(e.second_text, pattern);
    }
    EXPECT_TRUE(no_temporaries(dir / "sub"));
}

// A pipe is no file to rewrite: the walk stops at it as at a directory,
// without opening it (an open would wait for a writer). The helper thread
// stands in for that writer, and notes whether anyone was waiting.
TEST_F(FileTest, PatternsStopAtEntriesThatAreNoFiles) {
    ASSERT_EQ(mkfifo("pipe.txt", 0600), 0);
    for (const char* name : {"compress_file", "uncompress_file", "encode_file", "decode_file"}) {
        SCOPED_TRACE(name);
        // Shared with the helper thread, hence atomic, and made anew for each function so one
        // result cannot leak into the next.
        std::atomic<bool> done{false}, reader_waited{false};
        std::thread writer([&] {
            while (!done) {
                // With O_NONBLOCK, opening a pipe for writing fails at once while nobody has it
                // open for reading. A descriptor therefore proves that a reader was there, and the
                // open also releases a reader blocked in its own open, so the test fails instead
                // of hanging.
                int fd = ::open("pipe.txt", O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    reader_waited = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<krv::Arg> args = {"pipe.*"};
        // Of the four names, encode_file and decode_file begin with e and d, and these two take a
        // key as second argument.
        if (name[0] == 'e' || name[0] == 'd') args.push_back("k");
        krv::CallResult r = call(name, args);
        // Must be set before the join, or the helper loops forever. Nothing between starting the
        // thread and joining it may leave the loop body early, since destroying a joinable
        // std::thread ends the program.
        done = true;
        writer.join();
        EXPECT_FALSE(reader_waited);
        EXPECT_EQ(r.i, kMinInt);
        EXPECT_EQ(only_error(r).code, 105);
        EXPECT_TRUE(fs::is_fifo("pipe.txt"));
    }
    EXPECT_TRUE(no_temporaries(dir));
}

TEST_F(FileTest, RewrittenFilesKeepTheirPermissions) {
    write_file("private.txt", std::string(2000, 'p'));
    fs::permissions("private.txt", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(i("encode_file", {"private.txt", "k"}), 1);
    // The mask drops the set-id and sticky bits and leaves the nine permission bits, expected to
    // be 0600. A new file made with a common umask such as 022 would be readable by others and
    // show up here.
    EXPECT_EQ(fs::status("private.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(i("decode_file", {"private.txt", "k"}), 1);
    EXPECT_EQ(i("compress_file", {"private.txt"}), 1);
    EXPECT_EQ(fs::status("private.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileTest, ATemporaryNameInUseIsNeverOverwritten) {
    write_file("t.txt", std::string(3000, 't'));
    // The temporary name swaps the extension, so t.txt would move to t.ZX! when compressed. A
    // plain rename would silently replace this file on POSIX systems.
    write_file("t.ZX!", "someone else's file");
    krv::CallResult r = call("compress_file", {"t.txt"});
    EXPECT_EQ(r.i, kMinInt);
    EXPECT_EQ(only_error(r).code, 105);
    EXPECT_EQ(read_file("t.txt"), std::string(3000, 't'));
    EXPECT_EQ(read_file("t.ZX!"), "someone else's file");
    // A file whose own name is its temporary name is left alone.
    write_file("self.vw!", "payload");
    r = call("encode_file", {"self.vw!", "k"});
    EXPECT_EQ(only_error(r).code, 105);
    EXPECT_EQ(read_file("self.vw!"), "payload");
}

// Each transform under each injected failure: code 105, the original bytes
// under the original name, and no temporary file. The input spans several
// of the blocks an encoding writes, and a short write stops at the first.
TEST_F(FileTest, FailuresAtEveryStepLoseNothing) {
    // The extra arguments follow the file name: a key for the encoding pair, nothing for the
    // compressing pair.
    struct Transform { const char* name; std::vector<krv::Arg> extra; std::string input; };
    std::string text = sample_bytes(600000, true);
    write_file("seed.txt", text);
    ASSERT_EQ(i("compress_file", {"seed.txt"}), 1);
    std::string packed = read_file("seed.txt");
    // The seed was packed in place, so the plain text is put back before encoding; otherwise coded
    // would hold the encoded container.
    write_file("seed.txt", text);
    ASSERT_EQ(i("encode_file", {"seed.txt", "key"}), 1);
    std::string coded = read_file("seed.txt");
    const Transform transforms[] = {
        {"compress_file", {}, text}, {"uncompress_file", {}, packed},
        {"encode_file", {"key"}, text}, {"decode_file", {"key"}, coded},
    };
    enum Fault { RenameAway, OpenForWriting, ShortWrite, Close, CloseAndRenameBack, WriteAndRenameBack };
    const std::pair<Fault, const char*> faults[] = {
        {RenameAway, "rename to the temporary name"}, {OpenForWriting, "open for writing"},
        {ShortWrite, "short write"}, {Close, "close"},
        {CloseAndRenameBack, "close, then the rename back"},
        {WriteAndRenameBack, "short write, then the rename back"},
    };
    for (const Transform& t : transforms) {
        for (auto [fault, what] : faults) {
            SCOPED_TRACE(std::string(t.name) + ": " + what);
            write_file("x.dat", t.input);
            std::vector<krv::Arg> args = {"x.dat"};
            args.insert(args.end(), t.extra.begin(), t.extra.end());
            krv::CallResult r;
            {
                FileFaults f(host);
                f.fail_open_mode = fault == OpenForWriting ? KRV_MODE_W : 0;
                f.short_writes = fault == ShortWrite || fault == WriteAndRenameBack;
                f.failed_closes = fault == Close || fault == CloseAndRenameBack;
                // 1 goes with the first rename, away to the temporary name, 2 with the rename
                // back, and 0 with neither. In the combined cases the write or close fails first
                // and then the way back fails too, yet the original bytes are still expected, so
                // recovery cannot rest on that rename alone.
                RenameFaults::reset(fault == RenameAway ? 1u
                                    : fault == CloseAndRenameBack || fault == WriteAndRenameBack ? 2u : 0u);
                r = host.call_args(t.name, args);
                RenameFaults::reset();
            }
            ASSERT_TRUE(r.ok) << r.problem;
            EXPECT_EQ(r.i, kMinInt);
            EXPECT_EQ(only_error(r).code, 105);
            // Compared inside EXPECT_TRUE, so a mismatch does not print two very long strings.
            EXPECT_TRUE(read_file("x.dat") == t.input);
            EXPECT_TRUE(no_temporaries(dir));
        }
    }
    EXPECT_EQ(i("flush", {}), 0);
}

TEST_F(FileTest, FailedStepsReportTheirCodes) {
    write_file("r.txt", std::string(100, 'r'));
    ASSERT_EQ(i("compress_file", {"r.txt"}), 1);
    std::string packed = read_file("r.txt");
    FileFaults f(host);
    enum Fault { Open, Read, Compressor };
    struct Case { const char* name; std::vector<krv::Arg> args; const char* label; Fault fault; int32_t code; };
    const Case cases[] = {
        {"encode_file", {"r.txt", "k"}, "FILE_ENCODE", Open, 105},
        {"file_compress", {"r.txt"}, "FILE_COMPRESS", Read, 127},
        {"file_encode", {"r.txt", "k"}, "FILE_ENCODE", Read, 127},
        {"compress_file", {"r.txt"}, "FILE_COMPRESS", Compressor, 100},
        {"uncompress_file", {"p.txt"}, "FILE_UNCOMPRESS", Compressor, 100},
    };
    write_file("p.txt", packed);
    // Puts the plain text back after packing. Left packed, r.txt would make compress_file stop
    // quietly, and there would be no error to check.
    write_file("r.txt", std::string(100, 'r'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three switches are assigned on every pass, because f lives through the whole loop
        // and a fault from the previous case would otherwise stay on.
        f.fail_open_mode = c.fault == Open ? KRV_MODE_R : 0;
        f.short_reads = c.fault == Read ? 1 : 0;
        f.fail_compress = c.fault == Compressor;
        krv::CallResult r = call(c.name, c.args);
        EXPECT_EQ(r.i, kMinInt);
        EXPECT_EQ(only_error(r).code, c.code);
        EXPECT_EQ(only_error(r).function, c.label);
        EXPECT_EQ(read_file("r.txt"), std::string(100, 'r'));
        EXPECT_EQ(read_file("p.txt"), packed);
    }
    EXPECT_TRUE(no_temporaries(dir));
}
