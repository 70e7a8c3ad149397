// streams_test.cpp: script file identifiers, fopen's modes and refusals,
// unit-scaled transfers, lines and characters, and whole-variable save and
// load, on real files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "fault_injection.hpp"
#include "file_fixture.hpp"
#include "scratch_disk.hpp"

using krv::AnyPointer;
using krv::RawValue;

TEST_F(FileTest, IdentifiersAreOddSlotsReusedLowestFirst) {
    write_file("a.txt", "abc");
    EXPECT_EQ(i("fopen", {"a.txt", "r"}), 1);
    EXPECT_EQ(i("fopen", {"a.txt", "r"}), 3);
    EXPECT_EQ(i("fopen", {"a.txt", "r"}), 5);
    EXPECT_EQ(i("flush", {}), 3);  // counts, closes nothing
    EXPECT_EQ(i("fclose", {1}), 1);
    EXPECT_EQ(i("fopen", {"a.txt", "r"}), 1);
    EXPECT_EQ(i("fgetc", {5}), 'a');  // still open after flush
    EXPECT_EQ(i("fclose", {0}), 3);
    EXPECT_EQ(i("flush", {}), 0);
    EXPECT_EQ(i("fopen", {"missing.txt", "r"}), 0);
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(FileTest, The257thOpenIsRefused) {
    write_file("a.txt", "x");
    for (int k = 0; k < 256; ++k) ASSERT_EQ(i("fopen", {"a.txt", "r"}), 2 * k + 1);
    krv::CallResult r = call("fopen", {"a.txt", "r"});
    EXPECT_EQ(r.i, kMinInt);
    krv::ErrorReport e = only_error(r);
    EXPECT_EQ(e.code, 169);
    EXPECT_EQ(e.function, "FOPEN");
    EXPECT_EQ(i("fclose", {511}), 1);
    EXPECT_EQ(i("fopen", {"a.txt", "r"}), 511);
}

TEST_F(FileTest, ModeStringsGiveTheirOpenCodes) {
    FileFaults faults(host);
    const std::pair<const char*, int32_t> modes[] = {
        {"r", 1}, {"w", 2}, {"az", 3}, {"r+", 4}, {"w+", 5}, {"a", 6}, {"a+", 6},
        {"rz", 7}, {"r+z", 7}, {"wz", 8}, {"w+z", 8}, {"a+z", 9}, {"rw", 1}, {"wa", 2}};
    for (auto [mode, code] : modes) {
        faults.fail_open_mode = code;  // nothing is opened, only asked for
        faults.opens.clear();
        EXPECT_EQ(i("fopen", {"f.bin", mode}), 0) << mode;
        ASSERT_EQ(faults.opens.size(), 1u) << mode;
        EXPECT_EQ(faults.opens[0].mode, code) << mode;
        EXPECT_EQ(faults.opens[0].binary, 1) << mode;
        EXPECT_FALSE(faults.opens[0].keyed);
    }
    faults.fail_open_mode = 0;
    faults.opens.clear();
    int32_t f = i("fopen", {"t.txt", "w", "text"});
    EXPECT_EQ(f, 1);
    EXPECT_EQ(i("fopen", {"k.bin", "w", "b", "secret"}), 3);
    ASSERT_EQ(faults.opens.size(), 2u);
    EXPECT_EQ(faults.opens[0].binary, 0);
    EXPECT_TRUE(faults.opens[1].keyed);
    EXPECT_EQ(faults.opens[1].key, "secret");
    EXPECT_EQ(i("fclose", {0}), 2);
}

TEST_F(FileTest, BadModeAndTypeStringsAreRefused) {
    struct Case { std::vector<krv::Arg> args; int32_t position; const char* detail; };
    const Case cases[] = {
        {{"a.txt", "rb"}, 2, "rb"},       // b is a type, not a mode character
        {{"a.txt", "r", "x"}, 3, "x"},
        {{"a.txt", "w", ""}, 3, ""},
        {{"a.txt", ""}, 2, ""},            // passes the character check, opens nothing
        {{"a.txt", "+r"}, 2, "+r"},
        {{"a.txt", "zw"}, 2, "zw"},
        {{"a.txt", RawValue{12345}}, 2, ""},  // no text: the host's pop_string gives null
        {{"a.txt", "w", RawValue{-1}}, 3, ""},
        // Issue 15, fault 1: a key that is no text opened the file without a key.
        {{"a.txt", "w", "b", RawValue{12345}}, 4, ""},
        {{"a.txt", "w", "b", RawValue{0x7fffffff}}, 4, ""},
    };
    for (const Case& c : cases) {
        krv::CallResult r = call("fopen", c.args);
        EXPECT_EQ(r.i, kMinInt) << c.detail;
        krv::ErrorReport e = only_error(r);
        EXPECT_EQ(e.code, 166) << c.detail;
        EXPECT_EQ(e.is_text, 1);
        EXPECT_EQ(e.first, c.position) << c.detail;
        EXPECT_EQ(e.second_text, c.detail);
    }
    EXPECT_FALSE(fs::exists("a.txt"));
    EXPECT_EQ(i("flush", {}), 0);
}

TEST_F(FileTest, IdentifiersThatAreNoOpenFileAreRefused) {
    auto* v = host.new_var<int32_t>();
    krv::StringVar line = host.new_string(16);
    // scaled: a unit-scaled function, which fixes up unit_size before anything else
    struct Case { const char* name; std::vector<krv::Arg> args; const char* function; int32_t position; int32_t id;
                  bool scaled; };
    const Case cases[] = {
        {"fgetc", {2}, "FGETC", 1, 2, false}, {"fgetc", {0}, "FGETC", 1, 0, false},
        {"fgetc", {513}, "FGETC", 1, 513, false}, {"fgetc", {-1}, "FGETC", 1, -1, false},
        {"fgethandle", {1}, "FGETC", 1, 1, false},
        {"fwrite", {v, 1, 1}, "FWRITE", 3, 1, true}, {"fread", {v, 1, 3}, "FREAD", 3, 3, true},
        {"fgets", {line, 1}, "FGETS", 2, 1, false}, {"fputc", {65, 1}, "FPUTC", 2, 1, false},
        {"fputs", {"x", 1}, "FPUTS", 2, 1, false}, {"ftell", {1}, "FTELL", 1, 1, true},
        {"fseek", {1, 0, 0}, "FSEEK", 1, 1, true}, {"filelength", {1}, "FLENGTH", 1, 1, true},
        {"flength", {7}, "FLENGTH", 1, 7, true}, {"feof", {1}, "FEOF", 1, 1, false},
        {"fclose", {3}, "FCLOSE", 1, 3, false},
    };
    for (const Case& c : cases) {
        global("unit_size") = 0;
        krv::CallResult r = call(c.name, c.args);
        EXPECT_EQ(global("unit_size"), c.scaled ? 1 : 0) << c.name;
        EXPECT_EQ(r.i, kMinInt) << c.name << " " << c.id;
        krv::ErrorReport e = only_error(r);
        EXPECT_EQ(e.code, 170) << c.name;
        EXPECT_EQ(e.function, c.function);
        EXPECT_EQ(e.is_text, 0);
        EXPECT_EQ(e.first, c.position) << c.name;
        EXPECT_EQ(e.second, c.id) << c.name;
    }
}

TEST_F(FileTest, SizesAndPositionsCountInUnits) {
    auto* buf = static_cast<uint8_t*>(host.arena_alloc(64));
    for (int k = 0; k < 64; ++k) buf[k] = uint8_t(k);
    struct Case { int32_t unit; bool forced; int32_t count; size_t bytes; int32_t tell; int32_t length_of_13; };
    const Case cases[] = {
        {4, false, 3, 12, 3, 4}, {1, false, 3, 3, 3, 13}, {3, false, 3, 9, 3, 5},
        {4, true, 3, 3, 3, 13},  // the host forces single bytes
    };
    write_file("thirteen.bin", std::string(13, 'x'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        host.set_byte_unit_forced(c.forced);
        global("unit_size") = c.unit;
        int32_t f = i("fopen", {"out.bin", "w"});
        EXPECT_EQ(i("fwrite", {AnyPointer{buf}, c.count, f}), 1);
        EXPECT_EQ(i("ftell", {f}), c.tell);
        EXPECT_EQ(i("fclose", {f}), 1);
        EXPECT_EQ(read_file("out.bin"), std::string(reinterpret_cast<char*>(buf), c.bytes));
        int32_t g = i("fopen", {"thirteen.bin", "r"});
        EXPECT_EQ(i("fseek", {g, 1, 0}), 1);
        EXPECT_EQ(i("filelength", {g}), c.length_of_13);
        EXPECT_EQ(i("ftell", {g}), 1);  // filelength puts the position back
        EXPECT_EQ(i("fclose", {g}), 1);
    }
    host.set_byte_unit_forced(false);
}

namespace {
int64_t far_end(HostFile*) { return INT64_MAX; }  // where ext4 puts the end of a directory
int32_t seek_anywhere(HostFile*, int64_t, int32_t) { return 0; }
}  // namespace

// Issue 15, fault 2: fopen(".", "r") opened the directory, and its length
// of 2^63 - 1 bytes overflowed the rounding up to units.
TEST_F(FileTest, DirectoriesDoNotOpenAndHugeSizesStayInRange) {
    fs::create_directory("sub");
    for (const char* mode : {"r", "r+", "w", "a", "rz", "wz"}) {
        EXPECT_EQ(i("fopen", {".", mode}), 0) << mode;
        EXPECT_EQ(i("fopen", {"sub", mode}), 0) << mode;
    }
    EXPECT_TRUE(host.errors().empty());
    EXPECT_EQ(i("flush", {}), 0);

    // A host whose file is that long: lengths and positions are cut to the int range.
    write_file("a.bin", "abc");
    int32_t f = i("fopen", {"a.bin", "r"});
    FileServices* original = host.services()->files;
    FileServices huge = *original;
    huge.tell = far_end;
    huge.seek = seek_anywhere;
    host.services()->files = &huge;
    for (int32_t unit : {4, 1, 3, 0x7fffffff}) {
        global("unit_size") = unit;
        EXPECT_EQ(i("flength", {f}), INT32_MAX) << unit;
        EXPECT_EQ(i("ftell", {f}), INT32_MAX) << unit;
    }
    host.services()->files = original;
    EXPECT_EQ(i("fclose", {f}), 1);
}

TEST_F(FileTest, UnitSizeIsFixedUpOnUseAndNormalisedEachFrame) {
    write_file("ten.bin", std::string(10, 'x'));
    int32_t f = i("fopen", {"ten.bin", "r"});
    global("unit_size") = 0;
    EXPECT_EQ(i("flength", {f}), 10);
    EXPECT_EQ(global("unit_size"), 1);
    global("unit_size") = 2;
    EXPECT_EQ(i("flength", {f}), 5);  // used as it stands until the frame
    host.frame();
    EXPECT_EQ(global("unit_size"), 4);
    EXPECT_EQ(i("flength", {f}), 3);
    global("unit_size") = -7;
    host.frame();
    EXPECT_EQ(global("unit_size"), 1);
}

TEST_F(FileTest, ReadsFillTheLastUnitWithZerosOrFailShort) {
    write_file("seven.bin", "ABCDEFG");
    auto* v = static_cast<uint8_t*>(host.arena_alloc(8));
    std::memset(v, 0xEE, 8);
    int32_t f = i("fopen", {"seven.bin", "r"});
    EXPECT_EQ(i("fread", {AnyPointer{v}, 1, f}), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), 4), "ABCD");
    std::memset(v, 0xEE, 8);
    EXPECT_EQ(i("fread", {AnyPointer{v}, 1, f}), 1);  // three bytes left
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), 4), std::string("EFG\0", 4));
    EXPECT_EQ(v[4], 0xEE);
    krv::CallResult r = call("fread", {AnyPointer{v}, 1, f});
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 127);
    EXPECT_EQ(only_error(r).first, 3);
    EXPECT_EQ(only_error(r).second, f);
    EXPECT_EQ(i("feof", {f}), 1);
    // No units asked for (a count of zero or below) is no short read on a
    // plain file, while such a write is short; the variable stays as it was.
    auto* u = static_cast<uint8_t*>(host.arena_alloc(4));
    std::memset(u, 0xEE, 4);
    for (int32_t count : {0, -1}) {
        r = call("fread", {AnyPointer{u}, count, f});
        EXPECT_EQ(r.i, 1) << count;
        EXPECT_TRUE(r.errors.empty()) << count;
    }
    EXPECT_EQ(u[0], 0xEE);
    EXPECT_EQ(i("fclose", {f}), 1);
    int32_t w = i("fopen", {"none.bin", "w"});
    r = call("fwrite", {AnyPointer{u}, -1, w});
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 124);
    EXPECT_EQ(only_error(r).first, 0);
    EXPECT_EQ(only_error(r).second, -1);
    EXPECT_EQ(i("fclose", {w}), 1);

    // A compressed stream (kind 1) accepts any transfer that moved something.
    int32_t z = i("fopen", {"seven.gz", "wz"});
    EXPECT_EQ(i("fwrite", {AnyPointer{v}, 1, z}), 1);
    EXPECT_EQ(i("fclose", {z}), 1);
    z = i("fopen", {"seven.gz", "rz"});
    std::memset(v, 0xEE, 8);
    EXPECT_EQ(i("fread", {AnyPointer{v}, 2, z}), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), 4), std::string("EFG\0", 4));
    EXPECT_EQ(v[4], 0xEE);  // kind 1 leaves the rest alone
    EXPECT_EQ(call("fread", {AnyPointer{v}, 1, z}).i, 0);
}

TEST_F(FileTest, TransfersStopAtTheEndOfTheVariable) {
    write_file("big.bin", std::string(64, 'Q'));
    auto* block = static_cast<uint8_t*>(host.arena_alloc(32));
    std::memset(block, 0xEE, 32);
    uint8_t* v = block;  // the host knows this variable is 32 bytes
    int32_t f = i("fopen", {"big.bin", "r"});
    krv::CallResult r = call("fread", {AnyPointer{v}, 10, f});  // 40 bytes asked
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 127);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), 32), std::string(32, 'Q'));
    EXPECT_EQ(i("fclose", {f}), 1);

    f = i("fopen", {"out.bin", "w"});
    r = call("fwrite", {AnyPointer{v}, 10, f});
    EXPECT_EQ(r.i, 0);
    krv::ErrorReport e = only_error(r);
    EXPECT_EQ(e.code, 124);
    EXPECT_EQ(e.first, 8);   // units written
    EXPECT_EQ(e.second, 10); // units asked for
    EXPECT_EQ(i("fclose", {f}), 1);
    EXPECT_EQ(read_file("out.bin").size(), 32u);
}

TEST_F(FileTest, LinesKeepCarriageReturnsAndStopAtCapacity) {
    write_file("lines.txt", "abc\r\nsecond line\nlast");
    krv::StringVar line = host.new_string(64);
    krv::StringVar small = host.new_string(4);
    int32_t f = i("fopen", {"lines.txt", "r", "t"});
    EXPECT_EQ(call("fgets", {line, f}).s, "abc\r");
    EXPECT_EQ(call("fgets", {small, f}).s, "seco");  // four characters, the rest waits
    EXPECT_EQ(std::string(small.text), "seco");
    EXPECT_EQ(call("fgets", {line, f}).s, "nd line");
    EXPECT_EQ(call("fgets", {line, f}).s, "last");
    krv::CallResult end = call("fgets", {line, f});
    EXPECT_EQ(end.i, 0);
    EXPECT_TRUE(end.null_text);

    // A capacity at the top of the int range still reads the line.
    EXPECT_EQ(i("fseek", {f, 0, 0}), 1);
    RuntimeServices* rs = host.services();
    auto* has_capacity = rs->string_has_capacity;
    auto* capacity = rs->string_capacity;
    rs->string_has_capacity = [](int32_t) { return 1; };
    rs->string_capacity = [](int32_t) { return INT32_MAX; };
    krv::CallResult widest = call("fgets", {line, f});
    rs->string_has_capacity = has_capacity;
    rs->string_capacity = capacity;
    EXPECT_EQ(widest.s, "abc\r");

    // A character code is no variable: refused, nothing read.
    EXPECT_EQ(i("fseek", {f, 0, 0}), 1);
    krv::CallResult refused = call("fgets", {RawValue{65}, f});
    EXPECT_TRUE(refused.null_text);
    EXPECT_EQ(i("fgetc", {f}), 'a');
}

TEST_F(FileTest, PutsAndCharactersRoundTripAlsoOnKeyedFiles) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        std::vector<krv::Arg> open_w = {"p.txt", "w", "t"}, open_r = {"p.txt", "r", "t"};
        if (keyed) {
            open_w.push_back("k3y");
            open_r.push_back("k3y");
        }
        int32_t f = i("fopen", open_w);
        krv::CallResult put = call("fputs", {"hello", f});
        EXPECT_EQ(put.s, "5");  // what puts answered, as text
        EXPECT_EQ(call("fputs", {"world", f}).s, "5");
        EXPECT_EQ(i("fputc", {'!', f}), 1);
        EXPECT_EQ(i("fputc", {0, f}), 1);
        EXPECT_EQ(call("fputs", {RawValue{'x'}, f}).i, kMinInt);  // a character code is refused
        EXPECT_EQ(i("fclose", {f}), 1);
        if (!keyed) {
            EXPECT_EQ(read_file("p.txt"), std::string("hello\nworld\n!\0", 14));
        }

        krv::StringVar line = host.new_string(32);
        f = i("fopen", open_r);
        EXPECT_EQ(call("fgets", {line, f}).s, "hello");
        EXPECT_EQ(call("fgets", {line, f}).s, "world");
        EXPECT_EQ(i("fgetc", {f}), '!');
        EXPECT_EQ(i("fgetc", {f}), 0);  // a zero byte
        EXPECT_EQ(i("fgetc", {f}), 0);  // the end
        int32_t handle = i("fgethandle", {f});
        EXPECT_EQ(static_cast<HostFile*>(krv_ptr_from_raw(handle))->decrypt != 0, keyed);
        EXPECT_EQ(i("fclose", {f}), 1);
    }
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(FileTest, FailedCharacterAndCloseAreReported) {
    FileFaults faults(host);
    write_file("r.txt", "x");
    int32_t f = i("fopen", {"r.txt", "r"});
    krv::CallResult r = call("fputc", {'a', f});  // a read-only stream refuses
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 124);
    EXPECT_EQ(only_error(r).function, "FPUTC");
    r = call("fputs", {"text", f});
    EXPECT_EQ(r.s, "-1");
    EXPECT_EQ(only_error(r).code, 124);
    EXPECT_EQ(only_error(r).function, "FPUTS");
    EXPECT_EQ(only_error(r).second, f);
    EXPECT_EQ(i("fclose", {f}), 1);
    int32_t g = i("fopen", {"w.txt", "w"});
    faults.failed_closes = 1;
    EXPECT_EQ(i("fclose", {g}), 0);
    EXPECT_EQ(i("flush", {}), 0);  // the slot is free all the same
    EXPECT_EQ(i("fopen", {"w.txt", "r"}), g);
}

TEST_F(FileTest, SaveAndLoadWholeVariables) {
    auto* v = static_cast<int32_t*>(host.arena_alloc(40));
    for (int k = 0; k < 10; ++k) v[k] = k * 1000 + 7;
    EXPECT_EQ(i("save", {"v.dat", AnyPointer{v}, 10}), 1);
    EXPECT_EQ(fs::file_size("v.dat"), 40u);
    std::vector<int32_t> expected(v, v + 10);
    std::memset(v, 0, 40);
    EXPECT_EQ(i("load", {"v.dat", AnyPointer{v}}), 1);
    EXPECT_EQ(std::vector<int32_t>(v, v + 10), expected);

    // Trailing bytes that fill no unit are not read.
    write_file("odd.dat", std::string("ABCDEF", 6));
    std::memset(v, 0, 40);
    EXPECT_EQ(i("load", {"odd.dat", AnyPointer{v}}), 1);
    EXPECT_EQ(std::memcmp(v, "ABCD\0\0\0\0", 8), 0);

    // A file longer than the variable fills the variable and no more.
    auto* two = static_cast<int32_t*>(host.arena_alloc(8));
    krv::CallResult r = call("load", {"v.dat", AnyPointer{two}});
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 127);
    EXPECT_EQ(only_error(r).second_text, "v.dat");
    EXPECT_EQ(two[0], expected[0]);
    EXPECT_EQ(two[1], expected[1]);
    // Saving more than the variable holds writes the variable only, and says so.
    EXPECT_EQ(i("save", {"two.dat", AnyPointer{two}, 5}), 0);
    EXPECT_EQ(fs::file_size("two.dat"), 8u);
    // A count below one asks for nothing: the file is made empty.
    EXPECT_EQ(i("save", {"none.dat", AnyPointer{two}, -1}), 1);
    EXPECT_EQ(fs::file_size("none.dat"), 0u);

    r = call("load", {"nothing.dat", AnyPointer{v}});
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 126);
    r = call("save", {"no/such/dir/v.dat", AnyPointer{v}, 1});
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(only_error(r).code, 123);
    EXPECT_EQ(only_error(r).second_text, "no/such/dir/v.dat");
}

namespace {

// The names in the test's folder, so that a temporary file left behind shows.
std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Issue 15, fault 3: a save that could not write every byte (a full disk, a
// file-size limit) truncated the old file and answered 0 without a report.
TEST_F(FileTest, ASaveThatCannotWriteEveryByteKeepsTheOldFile) {
    const std::string old_bytes = sample_bytes(100, true);
    write_file("old.dat", old_bytes);
    write_file("old.SV!", "someone's file");  // a name the temporary file must not take
    const std::vector<std::string> before = folder();
    auto* v = static_cast<uint8_t*>(host.arena_alloc(8192));
    std::memset(v, 'n', 8192);
    krv::CallResult r;
    {
        FileSizeLimit limit(1000);
        r = call("save", {"old.dat", AnyPointer{v}, 2048});  // 8192 bytes
    }
    EXPECT_EQ(r.i, 0);
    krv::ErrorReport e = only_error(r);
    EXPECT_EQ(e.code, 124);
    EXPECT_EQ(e.function, "SAVE");
    EXPECT_EQ(e.is_text, 0);
    EXPECT_LT(e.first, 2048);  // units written
    EXPECT_EQ(e.second, 2048);  // units asked for
    EXPECT_EQ(read_file("old.dat"), old_bytes);
    EXPECT_EQ(read_file("old.SV!"), "someone's file");
    EXPECT_EQ(folder(), before);

    // A short write, a failed close, a temporary file that cannot be made and
    // a failed rename: each reported, the old bytes always under their name.
    struct Fault { const char* what; int32_t code; };
    for (Fault f : {Fault{"short write", 124}, Fault{"close", 124}, Fault{"open", 123}, Fault{"rename", 123}}) {
        SCOPED_TRACE(f.what);
        FileFaults faults(host);
        RenameFaults::reset(std::string(f.what) == "rename" ? 1u : 0u);
        if (std::string(f.what) == "short write") faults.short_writes = 1;
        if (std::string(f.what) == "close") faults.failed_closes = 1;
        if (std::string(f.what) == "open") faults.fail_open_mode = KRV_MODE_W;
        r = call("save", {"old.dat", AnyPointer{v}, 50});
        RenameFaults::reset();
        EXPECT_EQ(r.i, 0);
        EXPECT_EQ(only_error(r).code, f.code);
        EXPECT_EQ(only_error(r).function, "SAVE");
        if (f.code == 123) {
            EXPECT_EQ(only_error(r).second_text, "old.dat");
        }
        EXPECT_EQ(read_file("old.dat"), old_bytes);
        EXPECT_EQ(folder(), before);
    }

    // The same save with room for it replaces the file and leaves nothing beside it.
    r = call("save", {"old.dat", AnyPointer{v}, 50});
    EXPECT_EQ(r.i, 1);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(read_file("old.dat"), std::string(200, 'n'));
    EXPECT_EQ(folder(), before);
}

TEST_F(FileTest, ASaveReplacesTheFileALinkNamesAndKeepsItsPermissions) {
    write_file("real.dat", "old contents");
    fs::permissions("real.dat", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real.dat", "link.dat");
    auto* v = static_cast<int32_t*>(host.arena_alloc(8));
    v[0] = 0x64636261;
    v[1] = 0x68676665;
    EXPECT_EQ(i("save", {"link.dat", AnyPointer{v}, 2}), 1);
    EXPECT_TRUE(fs::is_symlink("link.dat"));
    EXPECT_EQ(read_file("real.dat"), "abcdefgh");
    EXPECT_EQ(fs::status("real.dat").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(folder(), (std::vector<std::string>{"link.dat", "real.dat"}));

    // A file that may not be written stays as it is, unless its permission
    // bits do not stop this process (root), as for an open for writing.
    write_file("locked.dat", "locked contents");
    fs::permissions("locked.dat", fs::perms::owner_read);
    bool writable = access("locked.dat", W_OK) == 0;
    krv::CallResult locked = call("save", {"locked.dat", AnyPointer{v}, 2});
    EXPECT_EQ(locked.i, writable ? 1 : 0);
    EXPECT_EQ(only_error(locked).code, writable ? 0 : 123);
    EXPECT_EQ(read_file("locked.dat"), writable ? "abcdefgh" : "locked contents");
    fs::remove("locked.dat");

    // A directory or a pipe under the name stays what it is.
    fs::create_directory("dir.dat");
    ASSERT_EQ(mkfifo("pipe.dat", 0600), 0);
    for (const char* name : {"dir.dat", "pipe.dat"}) {
        krv::CallResult r = call("save", {name, AnyPointer{v}, 2});
        EXPECT_EQ(r.i, 0) << name;
        EXPECT_EQ(only_error(r).code, 123) << name;
    }
    EXPECT_TRUE(fs::is_directory("dir.dat"));
    EXPECT_TRUE(fs::is_fifo("pipe.dat"));
    EXPECT_EQ(folder(), (std::vector<std::string>{"dir.dat", "link.dat", "pipe.dat", "real.dat"}));
}
