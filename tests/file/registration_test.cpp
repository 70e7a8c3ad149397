// registration_test.cpp: the file module declares its constants, the unit
// global, both structures, 39 functions and three hooks in the documented
// order, and the structures' members lie where scripts expect them.
#include "file_fixture.hpp"

using Kind = krv::Registration::Kind;

namespace {

// One expected function registration. The signature lists argument codes separated by bars, VP
// being a single code, and is empty for a function without arguments.
struct Row { const char* name; const char* ret; const char* signature; int32_t flag; };

// Row order is part of the test: registrations are compared one by one, and the handler checks
// below use fixed row numbers, so an inserted row shifts the later ones.
const Row kFunctions[] = {
    {"save", "I", "S|VP|I", 1}, {"load", "I", "S|VP", 1},
    {"fopen", "I", "S|S", 1}, {"fopen", "I", "S|S|S", 1}, {"fopen", "I", "S|S|S|S", 1},
    {"fwrite", "I", "VP|I|I", 1}, {"fread", "I", "VP|I|I", 1},
    {"fgetc", "I", "I", 1}, {"fgethandle", "I", "I", 1}, {"fgets", "S", "S|I", 1},
    {"fputc", "I", "I|I", 1}, {"fputs", "S", "S|I", 1}, {"ftell", "I", "I", 1},
    {"fseek", "I", "I|I|I", 1}, {"flush", "I", "", 0},
    {"filelength", "I", "I", 0}, {"flength", "I", "I", 0},
    {"feof", "I", "I", 0}, {"fclose", "I", "I", 0},
    {"disk_free", "I", "I", 0}, {"disk_size", "I", "I", 0},
    {"get_dirinfo", "I", "S|I", 0}, {"get_fileinfo", "I", "S", 0},
    {"setdrive", "I", "I", 0}, {"getdrive", "I", "", 0},
    {"mkdir", "I", "S", 0}, {"chdir", "I", "S", 0}, {"rmdir", "I", "S", 0},
    {"remove", "I", "S", 1}, {"compress_file", "I", "S", 1},
    {"encode_file", "I", "S|S", 1}, {"decode_file", "I", "S|S", 1},
    {"uncompress_file", "I", "S", 1}, {"file_compress", "I", "S", 1},
    {"file_decode", "I", "S|S", 1}, {"file_encode", "I", "S|S", 1},
    {"file_exists", "I", "I", 0}, {"file_uncompress", "I", "S", 1},
    {"getwpath", "S", "", 0},
};

}  // namespace

TEST_F(FileTest, RegistersEverythingInOrder) {
    std::vector<const krv::Registration*> regs = host.registrations_of("file");
    size_t k = 0;
    // Each call consumes one registration, so the blocks below must run in registration order. If
    // the module registered too few, at() throws instead of reading past the vector.
    auto next = [&]() -> const krv::Registration& { return *regs.at(k++); };

    // The values from _rdonly to _arch are distinct single bits, but seek_set, all_file and
    // _normal are all 0, so only the name check tells those apart.
    const std::pair<const char*, int32_t> constants[] = {
        {"seek_set", 0}, {"seek_cur", 1}, {"seek_end", 2}, {"byte_unit", 1}, {"int_unit", 4},
        {"all_file", 0}, {"_normal", 0}, {"_rdonly", 1}, {"_hidden", 2}, {"_system", 4},
        {"_volid", 8}, {"_subdir", 16}, {"_arch", 32}};
    for (auto [name, value] : constants) {
        const krv::Registration& r = next();
        EXPECT_EQ(r.kind, Kind::IntConstant);
        EXPECT_EQ(r.name, name);
        EXPECT_EQ(r.value, value) << name;
    }
    const krv::Registration& unit = next();
    EXPECT_EQ(unit.kind, Kind::GlobalInt);
    EXPECT_EQ(unit.name, "unit_size");
    EXPECT_EQ(unit.value, 4);

    // The number is the declared size for character arrays, 1 for the opening entries and 0 for
    // the rest.
    const std::tuple<Kind, const char*, int32_t> structs[] = {
        {Kind::BeginGlobalStruct, "dirinfo", 1}, {Kind::MemberInt, "files", 0},
        {Kind::MemberStringArray, "name", 0}, {Kind::EndStruct, "", 0},
        {Kind::BeginGlobalStruct, "fileinfo", 1}, {Kind::MemberCharArray, "fullpath", 1024},
        {Kind::MemberInt, "drive", 0}, {Kind::MemberCharArray, "dir", 255},
        {Kind::MemberCharArray, "name", 255}, {Kind::MemberCharArray, "ext", 255},
        {Kind::MemberInt, "size", 0}, {Kind::MemberInt, "day", 0}, {Kind::MemberInt, "month", 0},
        {Kind::MemberInt, "year", 0}, {Kind::MemberInt, "hour", 0}, {Kind::MemberInt, "min", 0},
        {Kind::MemberInt, "sec", 0}, {Kind::MemberInt, "attrib", 0}, {Kind::EndStruct, "", 0}};
    for (auto [kind, name, value] : structs) {
        const krv::Registration& r = next();
        EXPECT_EQ(r.kind, kind) << name;
        // The empty name in a closing row is a filler and is not compared; the value still is.
        if (kind != Kind::EndStruct) {
            EXPECT_EQ(r.name, name);
        }
        EXPECT_EQ(r.value, value) << name;
    }

    std::vector<KrvHandler> handlers;
    for (const Row& row : kFunctions) {
        const krv::Registration& r = next();
        EXPECT_EQ(r.kind, Kind::Function);
        EXPECT_EQ(r.name, row.name);
        EXPECT_EQ(r.ret, row.ret) << row.name;
        EXPECT_EQ(r.signature, row.signature) << row.name;
        EXPECT_EQ(r.flag, row.flag) << row.name;
        int32_t codes = *row.signature ? 1 + int32_t(std::count(row.signature, row.signature + strlen(row.signature), '|')) : 0;
        EXPECT_EQ(r.arg_count, codes) << row.name;
        handlers.push_back(r.handler);
    }
    // Aliases and overloads share one handler: fopen x3, filelength/flength,
    // and each transform under its two names.
    EXPECT_EQ(handlers[2], handlers[3]);
    EXPECT_EQ(handlers[2], handlers[4]);
    EXPECT_EQ(handlers[15], handlers[16]);
    EXPECT_EQ(handlers[29], handlers[33]);  // compress_file, file_compress
    // The file_ names are registered with decode first, the other pair with encode first, so the
    // indices cross: 31 goes with 34 and 30 with 35.
    EXPECT_EQ(handlers[31], handlers[34]);  // decode_file, file_decode
    EXPECT_EQ(handlers[30], handlers[35]);  // encode_file, file_encode
    EXPECT_EQ(handlers[32], handlers[37]);  // uncompress_file, file_uncompress
    // Both functions have the signature S|S, so the row checks alone would not notice one handler
    // registered for both.
    EXPECT_NE(handlers[30], handlers[31]);

    for (int32_t kind : {1, 2, 4}) {
        const krv::Registration& r = next();
        EXPECT_EQ(r.kind, Kind::Hook);
        EXPECT_EQ(r.value, kind);
    }
    EXPECT_EQ(next().kind, Kind::GetRuntimeServices);
    // k has counted each entry consumed, so an extra registration at the end fails here.
    EXPECT_EQ(k, regs.size());
}

// SetUp has already loaded the module and called host.start(), so these are the values before a
// test calls any script function.
TEST_F(FileTest, StartHookPublishesAnEmptyListBelow2GiB) {
    EXPECT_EQ(global("unit_size"), 4);
    EXPECT_EQ(global("dirinfo.files"), 0);
    int32_t list = global("dirinfo.name");
    EXPECT_GT(list, 0);  // an address that fits a script int
    // Entries are read as 32-bit addresses, as listed() does; the first is zero while the count is
    // zero.
    EXPECT_EQ(*static_cast<uint32_t*>(krv_ptr_from_raw(list)), 0u);
    // fileinfo members lie one after another: 1024 + 4 + 3 x 255 (rounded) ...
    auto* full = static_cast<char*>(host.global("fileinfo.fullpath"));
    // 1024 is a multiple of four, so the int follows the path without padding.
    EXPECT_EQ(static_cast<char*>(host.global("fileinfo.drive")) - full, 1024);
}
