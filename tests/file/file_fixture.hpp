// file_fixture.hpp: a started host with the file module loaded, working in
// a fresh temporary folder, and helpers for calls, files and module globals.
#pragma once

#include <krv/host.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline constexpr int32_t kMinInt = INT32_MIN;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "krv-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        previous = fs::current_path();
        fs::current_path(dir);
        std::string error;
        ASSERT_TRUE(host.load("file", &error)) << error;
        host.start();
    }
    void TearDown() override {
        host.shutdown();
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    krv::CallResult call(std::string_view name, const std::vector<krv::Arg>& args) {
        krv::CallResult r = host.call_args(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.problem;
        return r;
    }
    int32_t i(std::string_view name, const std::vector<krv::Arg>& args) { return call(name, args).i; }

    // The single error the last call reported, or code 0 when there was none.
    static krv::ErrorReport only_error(const krv::CallResult& r) {
        EXPECT_LE(r.errors.size(), 1u);
        return r.errors.empty() ? krv::ErrorReport{} : r.errors[0];
    }

    int32_t& global(const char* name) { return *host.global_int(name); }
    // A NUL-terminated fileinfo character member.
    std::string text_global(const char* name) { return static_cast<const char*>(host.global(name)); }

    // The names dirinfo lists, in order, read through its 32-bit addresses.
    std::vector<std::string> listed() {
        int32_t n = global("dirinfo.files");
        auto* list = static_cast<const uint32_t*>(krv_ptr_from_raw(global("dirinfo.name")));
        std::vector<std::string> out;
        for (int32_t k = 0; k < n; ++k) out.emplace_back(krv_text_from_raw(static_cast<int32_t>(list[k])));
        return out;
    }

    static void write_file(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    krv::Host host;
    fs::path dir, previous;
};

// Deterministic bytes: compressible text when `text` is set, else noise.
inline std::string sample_bytes(size_t n, bool text, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < n; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[k] = text ? "the quick brown fox jumps over a lazy dog\n"[x % 42] : static_cast<char>(x);
    }
    return s;
}
