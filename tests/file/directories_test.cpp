// directories_test.cpp: listings with the hidden/system/directory rules and
// the list's growth, fileinfo against stat, drives, directories, removal
// by pattern, file_exists and the working path.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "file_fixture.hpp"

using krv::RawValue;

namespace {

// The tests put real files, directories and pipes into a scratch directory, run the script
// commands by name through the fixture, and compare the answers and the script globals with the
// file system. Most commands answer an integer: for a listing the number of names, otherwise often
// 1 or 0, and kMinInt for an argument of the wrong kind or range. Listings are compared in sorted
// form, because directory order is not fixed. Relative names depend on the current directory, so a
// test that enters another one has to come back.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(FileTest, ListingsFollowTheHiddenSystemAndDirectoryRules) {
    write_file("a.txt", "1");
    write_file("b.dat", "22");
    write_file(".hidden", "3");
    fs::create_directory("sub");
    fs::create_directory(".hdir");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);     // system, not hidden
    ASSERT_EQ(mkfifo(".hpipe", 0600), 0);   // system and hidden
    using V = std::vector<std::string>;
    // Plain files appear in every row. Bit 2 adds hidden entries, 4 system ones and 16
    // directories; an entry that is both hidden and system needs both bits. In the last row 32 and
    // 1 add nothing.
    const std::pair<int32_t, V> cases[] = {
        {0, {"a.txt", "b.dat"}},
        {2, {".hidden", "a.txt", "b.dat"}},
        {4, {"a.txt", "b.dat", "pipe"}},
        {6, {".hidden", ".hpipe", "a.txt", "b.dat"}},  // system without hidden is left out
        {16, {".", "..", "a.txt", "b.dat", "sub"}},
        {18, {".", "..", ".hdir", ".hidden", "a.txt", "b.dat", "sub"}},
        {2 | 4 | 16 | 32 | 1, {".", "..", ".hdir", ".hidden", ".hpipe", "a.txt", "b.dat", "sub"}},
    };
    for (const auto& [flags, names] : cases) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(i("get_dirinfo", {"*", flags}), int32_t(names.size()));
        EXPECT_EQ(sorted(listed()), names);
    }
    EXPECT_EQ(i("get_dirinfo", {"*.txt", 0}), 1);
    EXPECT_EQ(i("get_dirinfo", {"?.*", 0}), 2);
    EXPECT_EQ(i("get_dirinfo", {"[ab].*", 0}), 2);
    EXPECT_EQ(i("get_dirinfo", {"sub/*", 16}), 2);  // "." and ".." of sub
    // Volume labels: nothing listed, the previous list kept.
    EXPECT_EQ(i("get_dirinfo", {"*", 8}), 0);
    EXPECT_EQ(sorted(listed()), (V{".", ".."}));
    EXPECT_EQ(i("get_dirinfo", {"none*", 0}), 0);
    EXPECT_TRUE(listed().empty());
}

TEST_F(FileTest, LongListingsGrowAndFramesRepublishTheList) {
    fs::create_directory("many");
    for (int k = 0; k < 1300; ++k) write_file("many/f" + std::to_string(k), "");
    // The list starts with 1025 cells and grows by 256, so 1300 names need two growths, to 1281
    // and then 1537.
    EXPECT_EQ(i("get_dirinfo", {"many/*", 0}), 1300);  // past 1025 and 1281
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), 1300u);
    std::vector<std::string> expected;
    // append, not "f" + string: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter
    for (int k = 0; k < 1300; ++k) expected.push_back(std::string("f").append(std::to_string(k)));
    // Text order puts "f10" before "f2", so the expected names need the same sort as the listed
    // ones.
    EXPECT_EQ(sorted(names), sorted(expected));

    std::string long_name(300, 'n');
    long_name.resize(250);  // the file system's own limit is 255
    write_file(long_name, "");
    EXPECT_EQ(i("get_dirinfo", {"nnn*", 0}), 1);
    EXPECT_EQ(listed()[0], long_name);

    // The global holds the address of the list as a script integer. Both globals are then
    // overwritten, as a script could do, and the next frame has to restore them.
    int32_t list = global("dirinfo.name");
    global("dirinfo.files") = 99;
    global("dirinfo.name") = 12345;
    host.frame();
    EXPECT_EQ(global("dirinfo.files"), 1);
    EXPECT_EQ(global("dirinfo.name"), list);
}

TEST_F(FileTest, FileInfoMatchesStat) {
    write_file("data.bin", "0123456789");
    struct stat st;
    ASSERT_EQ(stat("data.bin", &st), 0);
    // The expected date is in local time. The month counts from 0 and the year from 1900 in this
    // structure, hence the additions below.
    struct tm t;
    localtime_r(&st.st_mtime, &t);
    ASSERT_EQ(i("get_fileinfo", {"data.bin"}), 1);
    std::string here = fs::current_path().string();
    EXPECT_EQ(text_global("fileinfo.fullpath"), here + "/data.bin");
    EXPECT_EQ(text_global("fileinfo.dir"), here + "/");
    EXPECT_EQ(text_global("fileinfo.name"), "data");
    EXPECT_EQ(text_global("fileinfo.ext"), ".bin");
    EXPECT_EQ(global("fileinfo.drive"), 3);
    // The division rounds up: 10 / 4 is 2.5 and is reported as 3.
    EXPECT_EQ(global("fileinfo.size"), 3);  // ten bytes in units of four
    EXPECT_EQ(global("fileinfo.day"), t.tm_mday);
    EXPECT_EQ(global("fileinfo.month"), t.tm_mon + 1);
    EXPECT_EQ(global("fileinfo.year"), t.tm_year + 1900);
    EXPECT_EQ(global("fileinfo.hour"), t.tm_hour);
    EXPECT_EQ(global("fileinfo.min"), t.tm_min);
    EXPECT_EQ(global("fileinfo.sec"), t.tm_sec);
    // The read-only bit follows what this process may do and not the mode bits, so the test also
    // holds for a user who can write everything.
    int32_t rdonly = access("data.bin", W_OK) == 0 ? 0 : 1;
    EXPECT_EQ(global("fileinfo.attrib"), 32 | rdonly);

    host.set_byte_unit_forced(true);
    host.frame();
    fs::create_directory("sub");
    // The detour through `sub` must vanish from the reported full path, while the size is now in
    // bytes.
    ASSERT_EQ(i("get_fileinfo", {"sub/../data.bin"}), 1);
    EXPECT_EQ(global("fileinfo.size"), 10);
    EXPECT_EQ(text_global("fileinfo.fullpath"), here + "/data.bin");

    // A wildcard: path parts from the argument, the rest from the first match.
    ASSERT_EQ(i("get_fileinfo", {"*.bin"}), 1);
    EXPECT_EQ(text_global("fileinfo.fullpath"), here + "/*.bin");
    EXPECT_EQ(text_global("fileinfo.name"), "*");
    EXPECT_EQ(global("fileinfo.size"), 10);

    fs::create_directory(".cfg");
    ASSERT_EQ(i("get_fileinfo", {".cfg"}), 1);
    // Bit 1 is masked out because it depends on access rights; what remains is directory (16) plus
    // hidden (2).
    EXPECT_EQ(global("fileinfo.attrib") & ~1, 16 | 2);
    EXPECT_EQ(global("fileinfo.size"), 0);

    EXPECT_EQ(i("get_fileinfo", {"missing.bin"}), 0);
    EXPECT_EQ(text_global("fileinfo.fullpath"), here + "/.cfg");  // left as it was
}

TEST_F(FileTest, TheOneDriveIsTheRootFileSystem) {
    struct statvfs v;
    ASSERT_EQ(statvfs("/", &v), 0);
    // The size in KiB is computed in 64 bits and then cut to the script's 32, so large disks wrap:
    // 3 TiB is 3221225472 KiB and reads as -1073741824.
    int64_t size_kib = int64_t(uint64_t(v.f_blocks) * v.f_frsize / 1024);
    EXPECT_EQ(i("disk_size", {3}), int32_t(uint32_t(size_kib)));
    int64_t free_kib = int64_t(uint64_t(v.f_bfree) * v.f_frsize / 1024);
    // Other processes may write between the two readings, so a difference of up to 65536 KiB (64
    // MiB) is accepted.
    EXPECT_NEAR(double(i("disk_free", {3})), double(int32_t(uint32_t(free_kib))), 65536.0);
    // Numbers outside 1 to 26 give kMinInt. Valid numbers other than 3 give -1 for the size
    // queries, while setdrive answers 0 for 4 as well as for 3 and, as the last check shows,
    // changes nothing.
    const std::pair<const char*, std::vector<std::pair<int32_t, int32_t>>> cases[] = {
        {"disk_free", {{0, kMinInt}, {27, kMinInt}, {1, -1}, {26, -1}}},
        {"disk_size", {{-5, kMinInt}, {4, -1}}},
        {"setdrive", {{0, kMinInt}, {27, kMinInt}, {3, 0}, {4, 0}}},
    };
    for (const auto& [name, pairs] : cases)
        for (auto [drive, expected] : pairs) EXPECT_EQ(i(name, {drive}), expected) << name << " " << drive;
    EXPECT_EQ(i("getdrive", {}), 3);
}

TEST_F(FileTest, DirectoriesAreMadeEnteredAndRemoved) {
    krv::StringVar path = host.new_string(32, "made/");
    EXPECT_EQ(i("mkdir", {path}), 1);
    EXPECT_STREQ(path.text, "made");  // the script's own string lost its slash
    EXPECT_TRUE(fs::is_directory("made"));
    EXPECT_EQ(i("mkdir", {"made"}), 0);
    EXPECT_EQ(i("chdir", {"made"}), 1);
    EXPECT_EQ(fs::current_path(), dir / "made");
    // Going back up is needed before the removal, because "made" is looked up relative to the
    // current directory.
    EXPECT_EQ(i("chdir", {".."}), 1);
    EXPECT_EQ(i("chdir", {"nowhere"}), 0);
    EXPECT_EQ(i("rmdir", {"made"}), 1);
    EXPECT_FALSE(fs::exists("made"));
    EXPECT_EQ(i("rmdir", {"made"}), 0);
    for (const char* name : {"mkdir", "chdir", "rmdir", "remove"}) {
        // A plain number is not taken as text and gives kMinInt, unlike the 0 for a name that
        // fails. Since 65 is the character code of "A", the check after the loop makes sure no
        // directory of that name appeared.
        EXPECT_EQ(i(name, {RawValue{65}}), kMinInt) << name;
        EXPECT_EQ(i(name, {RawValue{0}}), kMinInt) << name;
        EXPECT_EQ(i(name, {RawValue{0x7000}}), kMinInt) << name;  // no text of the host
    }
    EXPECT_FALSE(fs::exists("A"));
}

TEST_F(FileTest, RemoveResolvesPatternsAgainstTheirOwnDirectory) {
    fs::create_directory("sub");
    for (const char* n : {"sub/a.txt", "sub/b.txt", "sub/c.dat", "a.txt"}) write_file(n, "x");
    // The result is a success flag and not a count: two files go, yet it is 1. The matched names
    // are bare, so resolving them against the current directory would hit the other "a.txt".
    EXPECT_EQ(i("remove", {"sub/*.txt"}), 1);
    EXPECT_FALSE(fs::exists("sub/a.txt"));
    EXPECT_FALSE(fs::exists("sub/b.txt"));
    EXPECT_TRUE(fs::exists("sub/c.dat"));
    EXPECT_TRUE(fs::exists("a.txt"));
    EXPECT_EQ(i("remove", {"sub/*.txt"}), 0);  // nothing matches now

    // A first match that is a directory is removed as one, and nothing else.
    fs::create_directory("d1");
    write_file("d2", "x");
    EXPECT_EQ(i("remove", {"d1"}), 1);
    EXPECT_FALSE(fs::exists("d1"));
    EXPECT_EQ(i("remove", {"d2"}), 1);
    EXPECT_EQ(i("remove", {"sub"}), 0);  // not empty
    EXPECT_TRUE(fs::exists("sub/c.dat"));
}

TEST_F(FileTest, FileExistsAndWorkingPath) {
    write_file("here.txt", "x");
    krv::StringVar name = host.new_string(16, "here.txt");
    EXPECT_EQ(i("file_exists", {RawValue{name.raw()}}), 1);
    krv::StringVar other = host.new_string(16, "gone.txt");
    EXPECT_EQ(i("file_exists", {RawValue{other.raw()}}), 0);
    EXPECT_EQ(i("file_exists", {7}), 0);
    EXPECT_EQ(i("flush", {}), 0);  // the probe closed what it opened

    host.set_working_path("/some/where");
    EXPECT_EQ(call("getwpath", {}).s, "/some/where");
    host.set_working_path(std::string(400, 'w'));
    EXPECT_EQ(call("getwpath", {}).s, std::string(255, 'w'));
    host.set_working_path("");
    // An empty path must come back as an empty string and not as a null text; `s` alone would not
    // show the difference.
    krv::CallResult r = call("getwpath", {});
    EXPECT_EQ(r.s, "");
    EXPECT_FALSE(r.null_text);
}
