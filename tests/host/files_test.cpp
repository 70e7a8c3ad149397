// files_test.cpp: the host file layer: every mode, gzip streams, keyed
// transfers at any size and position, line and byte operations, buffer
// compression, paths and the FNT containers.
#include "fixture.hpp"

#include <krv/containers.hpp>
#include <krv/krv.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Gives every test an empty temporary folder and two views of the files in it. read_all and
// write_all go through the host file layer under test, while disk and put_disk use standard
// streams, so stored bytes can be checked or planted without that layer having a say.
class HostFilesTest : public HostTest {
protected:
    // The base SetUp runs first because the next line already dereferences host.
    void SetUp() override {
        HostTest::SetUp();
        files = host->services()->files;
        // mkdtemp needs the six trailing X characters and overwrites them in place, which is why
        // it gets the writable buffer of base. If it fails, the assertion leaves dir empty and
        // TearDown then removes nothing.
        char tmpl[] = "krvhost-files-XXXXXX";
        std::string base = (fs::temp_directory_path() / tmpl).string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        dir = base;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // Returns the stored bytes, still compressed or enciphered. A file that cannot be opened gives
    // an empty vector, so a test that indexes the result relies on the file having been written.
    std::vector<uint8_t> disk(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void put_disk(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Reads through the host in 64-byte pieces until a read gives zero or less, so an error midway
    // looks like a short file and shows up only in the caller's comparison. With decrypt left at 0
    // the stored bytes come back even when a key is given. A failed open yields a marker text
    // instead of a null handle.
    std::string read_all(const char* name, int32_t mode, const char* key = nullptr, int32_t decrypt = 0) {
        HostFile* f = files->open(path(name).c_str(), mode, 1, key);
        if (!f) return "<no file>";
        std::string out;
        char buf[64];
        int32_t n;
        while ((n = files->read(buf, 1, sizeof buf, decrypt, f)) > 0) out.append(buf, size_t(n));
        files->close(f);
        return out;
    }
    // Items are one byte, so the count write returns is a byte count. The assertion on the handle
    // leaves only this helper; the calling test carries on.
    void write_all(const char* name, int32_t mode, const std::string& text) {
        HostFile* f = files->open(path(name).c_str(), mode, 1, nullptr);
        ASSERT_NE(f, nullptr) << name << " mode " << mode;
        EXPECT_EQ(files->write(text.data(), 1, int32_t(text.size()), 0, f), int32_t(text.size()));
        EXPECT_EQ(files->close(f), 0);
    }

    FileServices* files = nullptr;
    fs::path dir;
};

// The steps build on each other: "plain" goes from "hello world" to "hello world!" to "hello
// World!", and the last text is read again later through the gzip mode. Reordering them changes
// the expected strings.
TEST_F(HostFilesTest, EveryModeWritesAndReadsWhatItShould) {
    write_all("plain", KRV_MODE_W, "hello world");
    EXPECT_EQ(read_all("plain", KRV_MODE_R), "hello world");
    write_all("plain", KRV_MODE_A, "!");
    EXPECT_EQ(read_all("plain", KRV_MODE_R), "hello world!");

    HostFile* f = files->open(path("plain").c_str(), KRV_MODE_RP, 1, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 0);
    EXPECT_EQ(f->decrypt, 0);
    // Offset 6 is the 'w' of "world". Writing one byte moves the position to 7, so the following
    // read of four gets "orld" with no seek in between, which C's own update streams would
    // require.
    EXPECT_EQ(files->seek(f, 6, 0), 0);
    EXPECT_EQ(files->write("W", 1, 1, 0, f), 1);
    char c[5] = {};
    EXPECT_EQ(files->read(c, 1, 4, 0, f), 4);  // read after write on an update stream
    EXPECT_STREQ(c, "orld");
    files->close(f);
    EXPECT_EQ(read_all("plain", KRV_MODE_R), "hello World!");

    f = files->open(path("wplus").c_str(), KRV_MODE_WP, 0, nullptr);
    ASSERT_NE(f, nullptr);
    // Counts are in items, not bytes: three items of two bytes answer 3 and leave six bytes.
    // Seeking -4 from the end then lands on offset 2, where two more items give "cdef".
    EXPECT_EQ(files->write("abcdef", 2, 3, 0, f), 3);
    EXPECT_EQ(files->seek(f, -4, 2), 0);
    EXPECT_EQ(files->tell(f), 2);
    char two[5] = {};
    EXPECT_EQ(files->read(two, 2, 2, 0, f), 2);  // whole items
    EXPECT_STREQ(two, "cdef");
    // The end is noticed only by a read that finds nothing, so this extra read has to come before
    // eof is asked.
    EXPECT_EQ(files->read(two, 2, 1, 0, f), 0);
    EXPECT_NE(files->eof(f), 0);
    files->close(f);

    // Compressed streams: written as gzip, appended as further members.
    write_all("packed", KRV_MODE_WZ, "first ");
    // 0x1f 0x8b are the two bytes that begin every gzip member.
    EXPECT_EQ(disk("packed")[0], 0x1f);
    EXPECT_EQ(disk("packed")[1], 0x8b);
    write_all("packed", KRV_MODE_AZ, "second ");
    write_all("packed", KRV_MODE_APZ, "third");
    // Three separate writes made three gzip members, and a single read runs through them as one
    // text.
    EXPECT_EQ(read_all("packed", KRV_MODE_RZ), "first second third");
    f = files->open(path("packed").c_str(), KRV_MODE_RZ, 1, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 1);
    files->close(f);
    // Mode 7 reads a plain file as it is.
    EXPECT_EQ(read_all("plain", KRV_MODE_RZ), "hello World!");

    EXPECT_EQ(files->open(path("absent").c_str(), KRV_MODE_R, 1, nullptr), nullptr);
    // Mode numbers outside the known set give null instead of falling back to some default, and so
    // does a null path below.
    for (int32_t bad : {0, 10, -1}) EXPECT_EQ(files->open(path("plain").c_str(), bad, 1, nullptr), nullptr);
    EXPECT_EQ(files->open(nullptr, KRV_MODE_R, 1, nullptr), nullptr);
}

TEST_F(HostFilesTest, HandlesLieBelow2GiBAndUnknownHandlesAreRefused) {
    write_all("x", KRV_MODE_W, "x");
    HostFile* f = files->open(path("x").c_str(), KRV_MODE_R, 1, nullptr);
    // 0x80000000 is 2 to the 31st, so a handle below it still fits a positive signed 32-bit
    // integer.
    EXPECT_LT(reinterpret_cast<uintptr_t>(f), 0x80000000u);
    EXPECT_EQ(files->close(f), 0);
    EXPECT_EQ(files->close(f), -1);  // closed already
    // A zeroed HostFile that open never returned. Each call answers with its own failure value: 0
    // items for read, but -1 for getc and tell, where 0 could be a real result.
    HostFile fake{};
    char b;
    EXPECT_EQ(files->read(&b, 1, 1, 0, &fake), 0);
    EXPECT_EQ(files->getc(&fake), -1);
    EXPECT_EQ(files->tell(&fake), -1);
}

TEST_F(HostFilesTest, NamedPipesAreRefusedInsteadOfWaitingForAPeer) {
    // A plain blocking open of a pipe for reading or for writing alone waits until the other end
    // is opened. If the refusal were lost, this test would hang rather than fail.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    for (int32_t mode : {KRV_MODE_R, KRV_MODE_W, KRV_MODE_RP, KRV_MODE_A, KRV_MODE_RZ, KRV_MODE_WZ})
        EXPECT_EQ(files->open(path("pipe").c_str(), mode, 1, nullptr), nullptr) << mode;
}

// Issue 15, fault 2: a directory opened for reading, and its end lay at
// 2^63 - 1 (ext4), which overflowed the file module's unit rounding.
TEST_F(HostFilesTest, DirectoriesAreRefusedInEveryMode) {
    fs::create_directory(path("sub"));
    // The same kind of target in four spellings: a subfolder, an absolute path, the current folder
    // and a trailing slash. The inner loop relies on the mode constants being consecutive from
    // KRV_MODE_R to KRV_MODE_APZ.
    for (const std::string& d : {path("sub"), dir.string(), std::string("."), path("sub") + "/"})
        for (int32_t mode = KRV_MODE_R; mode <= KRV_MODE_APZ; ++mode)
            EXPECT_EQ(files->open(d.c_str(), mode, 1, nullptr), nullptr) << d << " mode " << mode;
    // A file beside it still opens.
    write_all("x", KRV_MODE_W, "x");
    HostFile* f = files->open(path("x").c_str(), KRV_MODE_R, 1, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(files->close(f), 0);
}

// A keyed write larger than the block the layer enciphers at a time, from
// an odd position: every byte is enciphered at its own offset, and the
// caller's buffer is left as it was.
TEST_F(HostFilesTest, LargeKeyedWritesAreEncipheredAtTheirOffsets) {
    // The byte values wrap every 256, and the size is no multiple of that or of any even block, so
    // a shifted or dropped piece shows up in the comparison.
    std::vector<uint8_t> plain(100003);
    std::iota(plain.begin(), plain.end(), uint8_t(1));
    const std::vector<uint8_t> kept = plain;
    HostFile* f = files->open(path("big").c_str(), KRV_MODE_W, 1, "secret");
    ASSERT_NE(f, nullptr);
    // Five bytes first, so that the large write starts at offset 5.
    ASSERT_EQ(files->write(plain.data(), 1, 5, 1, f), 5);
    ASSERT_EQ(files->write(plain.data() + 5, 1, int32_t(plain.size() - 5), 1, f), int32_t(plain.size() - 5));
    files->close(f);
    EXPECT_EQ(plain, kept);
    std::vector<uint8_t> expect = plain;
    // One pass over the whole buffer from offset 0 must equal what the two writes stored, since
    // the cipher depends on a byte's offset and not on how the calls were split.
    encipher_at("secret", 0, expect.data(), expect.size());
    std::vector<uint8_t> stored(plain.size());
    // Opened without a key and read with the flag at 0, which yields the enciphered bytes as
    // stored.
    f = files->open(path("big").c_str(), KRV_MODE_R, 1, nullptr);
    ASSERT_EQ(files->read(stored.data(), 1, int32_t(stored.size()), 0, f), int32_t(stored.size()));
    files->close(f);
    EXPECT_TRUE(stored == expect);
}

TEST_F(HostFilesTest, KeyedTransfersWorkAtAnySizeAndPosition) {
    std::vector<uint8_t> plain(1000);
    std::iota(plain.begin(), plain.end(), uint8_t(3));
    for (int32_t mode : {KRV_MODE_W, KRV_MODE_WZ}) {
        SCOPED_TRACE(mode);
        HostFile* f = files->open(path("keyed").c_str(), mode, 1, "secret");
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->decrypt, 0);
        // Odd chunk sizes cross the cipher's 64-byte blocks at odd places.
        size_t at = 0;
        // The chunks add up to 1000 and start at 0, 7, 20, 21, 85, 200 and 500. The 64-byte one,
        // for example, covers 21 to 84 and so straddles the block boundary at 64.
        for (size_t chunk : {7u, 13u, 1u, 64u, 115u, 300u, 500u}) {
            ASSERT_EQ(files->write(plain.data() + at, 1, int32_t(chunk), 1, f), int32_t(chunk));
            at += chunk;
        }
        ASSERT_EQ(at, plain.size());
        files->close(f);

        // The same checks run on the gzip stream, so there the offsets count uncompressed bytes:
        // data is enciphered first and compressed afterwards.
        int32_t read_mode = mode == KRV_MODE_W ? KRV_MODE_R : KRV_MODE_RZ;
        f = files->open(path("keyed").c_str(), read_mode, 1, "secret");
        ASSERT_NE(f, nullptr);
        uint8_t got[7];
        ASSERT_EQ(files->seek(f, 13, 0), 0);
        ASSERT_EQ(files->read(got, 1, 7, 1, f), 7);
        EXPECT_EQ(0, std::memcmp(got, plain.data() + 13, 7));
        ASSERT_EQ(files->seek(f, 13, 0), 0);
        ASSERT_EQ(files->read(got, 1, 7, 0, f), 7);  // without the flag: the stored bytes
        // Bytes 13 to 19 of the plaintext, enciphered below from offset 13. Starting the cipher at
        // 0 for this slice would give other bytes.
        std::vector<uint8_t> expect(plain.begin() + 13, plain.begin() + 20);
        encipher_at("secret", 13, expect.data(), expect.size());
        EXPECT_EQ(0, std::memcmp(got, expect.data(), 7));
        files->close(f);
        // The wrong key does not give the plaintext back.
        f = files->open(path("keyed").c_str(), read_mode, 1, "other");
        // A wrong key is not reported: the read still answers all 7 bytes, and only their content
        // differs.
        ASSERT_EQ(files->read(got, 1, 7, 1, f), 7);
        EXPECT_NE(0, std::memcmp(got, plain.data(), 7));
        files->close(f);
    }
    // The plain file's bytes are the plaintext enciphered at their offsets.
    std::vector<uint8_t> expect = plain;
    encipher_at("secret", 0, expect.data(), expect.size());
    HostFile* f = files->open(path("plainkeyed").c_str(), KRV_MODE_W, 1, "secret");
    // 100 items of 10 bytes must store the same bytes as single-byte items would; the item size
    // has no part in the cipher.
    files->write(plain.data(), 10, 100, 1, f);
    files->close(f);
    EXPECT_EQ(disk("plainkeyed"), expect);
    // An empty key stands for the default key string.
    f = files->open(path("empty").c_str(), KRV_MODE_W, 1, "");
    files->write(plain.data(), 1, 100, 1, f);
    files->close(f);
    std::vector<uint8_t> with_default(plain.begin(), plain.begin() + 100);
    encipher_at(kDefaultKeyString, 0, with_default.data(), with_default.size());
    EXPECT_EQ(disk("empty"), with_default);
}

TEST_F(HostFilesTest, LinesAndBytes) {
    // The cast gives both list elements one type, which the loop's deduction needs. The null pass
    // must stay last: it leaves "lines" unenciphered, and the steps after the loop open that file
    // without a key.
    for (const char* key : {"k", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? key : "no key");
        HostFile* f = files->open(path("lines").c_str(), KRV_MODE_W, 0, key);
        EXPECT_GE(files->puts("one\ntwo\n", 1, f), 0);
        EXPECT_GE(files->puts("three", 1, f), 0);
        files->close(f);

        f = files->open(path("lines").c_str(), KRV_MODE_R, 0, key);
        char buf[16];
        EXPECT_STREQ(files->gets(buf, sizeof buf, 1, f), "one\n");
        // Size 3 leaves room for two bytes and the terminator. The rest of the line, "o\n", stays
        // in the stream for the next call.
        EXPECT_STREQ(files->gets(buf, 3, 1, f), "tw");  // at most size - 1 bytes
        EXPECT_STREQ(files->gets(buf, sizeof buf, 1, f), "o\n");
        EXPECT_STREQ(files->gets(buf, sizeof buf, 1, f), "three");
        // 8 bytes of "one\ntwo\n" plus 5 of "three".
        EXPECT_EQ(files->tell(f), 13);
        EXPECT_EQ(files->gets(buf, sizeof buf, 1, f), nullptr);
        EXPECT_EQ(files->gets(buf, 0, 1, f), nullptr);
        files->close(f);
    }
    HostFile* f = files->open(path("lines").c_str(), KRV_MODE_A, 0, nullptr);
    // The result is a success flag, not the byte written as with C's putc, so callers test for
    // greater than zero.
    EXPECT_GT(files->putc(0, f), 0);  // a zero byte is still a success
    files->close(f);
    f = files->open(path("lines").c_str(), KRV_MODE_R, 0, nullptr);
    EXPECT_EQ(files->getc(f), 'o');
    // The file is now 14 bytes long, and one back from the end is the zero byte just appended.
    files->seek(f, -1, 2);
    EXPECT_EQ(files->getc(f), 0);
    files->seek(f, 0, 2);
    // A stored zero byte and the end can both give a value that is not positive, so eof is what
    // tells them apart.
    EXPECT_LE(files->getc(f), 0);
    EXPECT_NE(files->eof(f), 0);
    char buf[8];
    EXPECT_EQ(files->gets(buf, sizeof buf, 0, f), nullptr);
    files->close(f);
}

TEST_F(HostFilesTest, CompressBufferMakesTheZlibFormat) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 7) + "\n";
    const auto* src = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<uint8_t> packed(text.size() + 256);
    // The size argument works both ways: the buffer's capacity going in, the bytes produced coming
    // out.
    unsigned long packed_size = packed.size();
    ASSERT_EQ(files->compress_buffer(packed.data(), &packed_size, src, text.size()), 0);
    EXPECT_LT(packed_size, text.size());

    std::vector<uint8_t> back(text.size());
    uLongf zsize = back.size();  // zlib itself reads it
    ASSERT_EQ(uncompress(back.data(), &zsize, packed.data(), packed_size), Z_OK);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);

    unsigned long size = back.size() + 10;  // a larger buffer is fine; the size comes back exact
    std::vector<uint8_t> roomy(size);
    ASSERT_EQ(files->uncompress_buffer(roomy.data(), &size, packed.data(), packed_size), 0);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(0, std::memcmp(roomy.data(), text.data(), text.size()));

    // Ten bytes cannot hold the text, nor four the compressed data below; both calls must report
    // failure rather than return a cut result.
    unsigned long small = 10;
    EXPECT_NE(files->uncompress_buffer(roomy.data(), &small, packed.data(), packed_size), 0);
    small = 4;
    EXPECT_NE(files->compress_buffer(roomy.data(), &small, src, text.size()), 0);
    // Damages one byte in the middle of the compressed data. size is set again first because the
    // earlier call wrote its result into it.
    packed[packed_size / 2] ^= 0x55;
    size = roomy.size();
    EXPECT_NE(files->uncompress_buffer(roomy.data(), &size, packed.data(), packed_size), 0);
}

TEST_F(HostFilesTest, PathsJoinSplitAndResolve) {
    // The directory keeps its trailing slash and the extension its dot. Only the last dot splits,
    // so "x.tar.gz" gives "x.tar" and ".gz", while a dot that starts the name, as in ".profile",
    // begins no extension.
    struct Case { const char* path; const char* dir; const char* name; const char* ext; };
    const Case cases[] = {
        {"/a/b/file.txt", "/a/b/", "file", ".txt"},
        {"file", "", "file", ""},
        {"dir/.profile", "dir/", ".profile", ""},
        {"x.tar.gz", "", "x.tar", ".gz"},
        {"/", "/", "", ""},
    };
    for (const Case& c : cases) {
        // drive starts as "?" so that an empty result proves split_path wrote to it.
        char drive[4] = "?", dir[256], name[256], ext[256];
        files->split_path(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        char joined[1024];
        // Joining the parts must give the original path exactly, with no slash or dot doubled.
        EXPECT_STREQ(files->make_path(joined, drive, dir, name, ext), c.path);
    }
    files->split_path("a/b.c", nullptr, nullptr, nullptr, nullptr);  // null outputs are skipped
    char out[1024];
    // Parts without separators get them: a slash after the directory and a dot before the
    // extension.
    EXPECT_STREQ(files->make_path(out, "", "dir", "name", "ZX!"), "dir/name.ZX!");
    // Long parts are cut to the documented sizes, never past them.
    std::string long_name(5000, 'n');
    // 1023 characters and the terminator fill out exactly; for a split name the limit is 255 in a
    // 256-byte buffer.
    EXPECT_EQ(std::strlen(files->make_path(out, "", "", long_name.c_str(), "")), 1023u);
    char name[256];
    files->split_path(long_name.c_str(), nullptr, nullptr, name, nullptr);
    EXPECT_EQ(std::strlen(name), 255u);

    const char* p = "data/x.bin";
    // Takes the address of the pointer, because resolving may make p point at another string. The
    // text it pointed to is a literal and cannot be edited.
    files->resolve_path(&p);
    EXPECT_STREQ(p, "data/x.bin");  // no working path set
    host->set_working_path("/games/one");
    files->resolve_path(&p);
    EXPECT_STREQ(p, "/games/one/data/x.bin");
    const char* abs = "/etc/x";
    files->resolve_path(&abs);
    EXPECT_STREQ(abs, "/etc/x");
    EXPECT_STREQ(host->services()->working_path(), "/games/one");
}

TEST_F(HostFilesTest, ContainersAreUnwrapped) {
    std::vector<uint8_t> font = {'f', 'o', 'n', 't', 0, 1, 2, 3, 4, 5};
    put_disk("packed.fnt", make_compressed_container(font));
    auto bytes = disk("packed.fnt");
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "KRVC", 4));
    // Compares only the byte at offset 4, which is enough while the font is shorter than 256
    // bytes; here it is 10. The same holds for the length byte checked after inflating.
    EXPECT_EQ(bytes[4], font.size());
    EXPECT_EQ(0, std::memcmp(bytes.data() + 8, kCompressedMagic, 8));
    // Mode 7 starts at the gzip member: 8 bytes of length, then the font.
    std::string got = read_all("packed.fnt", KRV_MODE_RZ);
    // 8 bytes of length and 10 of font make 18.
    ASSERT_EQ(got.size(), 8 + font.size());
    EXPECT_EQ(uint8_t(got[0]), font.size());
    EXPECT_EQ(0, std::memcmp(got.data() + 8, font.data(), font.size()));

    for (const char* key : {"", "key"}) {
        SCOPED_TRACE(key);
        put_disk("sealed.fnt", make_encrypted_container(font, key));
        HostFile* f = files->open(path("sealed.fnt").c_str(), KRV_MODE_R, 1, key);
        uint8_t magic[8], check[16];
        // The magic is stored unenciphered, so it is read with the flag at 0. The check string
        // follows with the flag at 1 on the same handle, deciphered from file offset 8 where the
        // first read stopped.
        ASSERT_EQ(files->read(magic, 1, 8, 0, f), 8);
        EXPECT_EQ(0, std::memcmp(magic, kEncryptedMagic, 8));
        ASSERT_EQ(files->read(check, 1, 16, 1, f), 16);
        EXPECT_EQ(0, std::memcmp(check, kCheckString, 16));
        files->close(f);
    }
}

TEST_F(HostFilesTest, ByteUnitSetting) {
    // Off until the host sets it; the service then reports the setting as 0 or 1.
    EXPECT_EQ(host->services()->byte_unit_forced(), 0);
    host->set_byte_unit_forced(true);
    EXPECT_EQ(host->services()->byte_unit_forced(), 1);
}

}  // namespace
}  // namespace krv::test
