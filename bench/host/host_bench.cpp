// host_bench.cpp: what the host's file layer and call path cost. Buffer
// compression runs beside zlib level 6 on each file of a corpus made at run
// time; keyed and gzip reads of a 1 MiB file run beside plain reads;
// Host::call and a prepared Host::invoke run beside the bare work. Each
// compression is inflated again once the timing is over and compared with its
// input, and reports its size and the first call of a thread.
// The summary prints ratios of medians measured in the same run, and the sizes.
#include <krv/host.hpp>
#include <krv/krv.h>

#include <benchmark/benchmark.h>
#include "median_summary.hpp"
#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// About 1 MiB of word soup: compressible like a script's data, not trivially.
const std::vector<uint8_t>& sample() {
    static const std::vector<uint8_t> data = [] {
        static const char* const kWords[] = {"sprite ", "frame ", "x=", "y=", "42 ", "-7 ", "player ",
                                             "score\n", "level ", "0x1f ", "enemy ", "boss\n"};
        std::vector<uint8_t> d;
        uint32_t s = 2463534242u;
        while (d.size() < (1u << 20)) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            const char* w = kWords[s % 12];
            d.insert(d.end(), w, w + std::char_traits<char>::length(w));
        }
        d.resize(1u << 20);
        return d;
    }();
    return data;
}

// One host for the whole run; the file layer needs no module.
krv::Host& host() {
    static krv::Host h([] {
        krv::HostOptions o;
#ifdef HOSTTEST_MODULE_DIR
        o.module_dir = HOSTTEST_MODULE_DIR;
#endif
        return o;
    }());
    static bool started = [] {
        h.load("hosttest");
        h.start();
        return true;
    }();
    (void)started;
    return h;
}

FileServices* files() { return host().services()->files; }

// The compression corpus: what scripts save, read at run time from files of
// Debian packages the build already needs (scripts/install-deps), from the
// build's own fonts, and made here (the word soup, a save). Each entry names
// its candidates in order; one whose files are all missing is skipped and says so.
std::vector<uint8_t> read_whole(const std::string& path) {
    std::vector<uint8_t> d;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) d.insert(d.end(), buf, buf + n);
        std::fclose(f);
    }
    return d;
}

// A man page as its troff source.
std::vector<uint8_t> read_gzip(const std::string& path) {
    std::vector<uint8_t> d;
    if (gzFile g = gzopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (int n; (n = gzread(g, buf, sizeof buf)) > 0;) d.insert(d.end(), buf, buf + n);
        gzclose(g);
    }
    return d;
}

// A PNG as the 32-bit pixels a script saves of a map.
std::vector<uint8_t> read_png_pixels(const std::string& path) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> d;
    if (!png_image_begin_read_from_file(&im, path.c_str())) return d;
    im.format = PNG_FORMAT_RGBA;
    d.resize(PNG_IMAGE_SIZE(im));
    if (!png_image_finish_read(&im, nullptr, d.data(), 0, nullptr)) d.clear();
    png_image_free(&im);
    return d;
}

// The shared library zlib was loaded from, wherever this system keeps it.
std::vector<uint8_t> read_zlib_library(const std::string&) {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&compress2), &info) && info.dli_fname ? read_whole(info.dli_fname)
                                                                                 : std::vector<uint8_t>{};
}

std::vector<uint8_t> word_soup(const std::string&) { return sample(); }

// A save of 2,000 processes: 32 int32 fields each, a few of them moving.
std::vector<uint8_t> process_save(const std::string&) {
    std::vector<int32_t> v;
    uint32_t s = 88172645u;
    for (int32_t id = 0; id < 2000; id++) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        int32_t rec[32] = {65536 + 2 * id + 1, id ? 65537 : 0, int32_t(s % 7), int32_t(s % 640), int32_t(s >> 8) % 480,
                           -int32_t(s % 4), int32_t(s % 360000), 100, int32_t(100 + s % 24), 0, int32_t(s % 100)};
        v.insert(v.end(), rec, rec + 32);
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v.data());
    return {b, b + v.size() * sizeof(int32_t)};
}

#ifndef KRV_FONT_DIR
#define KRV_FONT_DIR "fonts"
#endif

struct CorpusEntry {
    const char* name;
    std::vector<uint8_t> (*load)(const std::string& path);
    std::vector<const char*> candidates;  // the first one that loads is used
};

const CorpusEntry kCorpus[] = {
    {"soup", word_soup, {""}},
    {"licence", read_whole, {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2"}},
    {"manpage", read_gzip, {"/usr/share/man/man1/bash.1.gz", "/usr/share/man/man1/ls.1.gz"}},
    {"library", read_zlib_library, {""}},
    {"levels-xml", read_whole, {"/usr/share/games/tecnoballz/levels-data.xml"}},
    {"tile-table", read_whole, {"/usr/share/games/tecnoballz/tableau.data"}},
    {"song-mod", read_whole, {"/usr/share/games/tecnoballz/musics/tecnoballz.mod"}},
    {"image-rgba", read_png_pixels, {"/usr/share/games/tecnoballz/hires/tilesmap.png"}},
    {"font-32", read_whole, {KRV_FONT_DIR "/dejavu-32.fnt"}},
    {"font-8", read_whole, {KRV_FONT_DIR "/dejavu-8.fnt"}},
    {"font-bitmap", read_whole, {KRV_FONT_DIR "/fixed-6x13.fnt"}},
    {"save", process_save, {""}},
};

// An entry's bytes, loaded once; empty when no candidate is there.
const std::vector<uint8_t>& corpus_file(const CorpusEntry& e) {
    static std::map<const CorpusEntry*, std::vector<uint8_t>> loaded;
    auto it = loaded.find(&e);
    if (it != loaded.end()) return it->second;
    std::vector<uint8_t> d;
    for (const char* c : e.candidates)
        if (!(d = e.load(c)).empty()) break;
    return loaded[&e] = std::move(d);
}

// Compressed sizes of the last runs, and the first calls of each, for the summary.
std::map<std::string, double> g_bytes_out;
std::map<std::string, std::vector<double>> g_first_ms;

// Fails the run unless the zlib stream inflates to the input; records its size.
void check_round_trip(benchmark::State& st, const std::string& key, const std::vector<uint8_t>& in,
                      const std::vector<uint8_t>& packed, size_t n) {
    std::vector<uint8_t> back(in.size() + 1);
    uLongf m = back.size();
    if (uncompress(back.data(), &m, packed.data(), n) != Z_OK || m != in.size() ||
        std::memcmp(back.data(), in.data(), m) != 0)
        st.SkipWithError("the compressed input does not inflate to itself");
    st.counters["bytes_in"] = double(in.size());
    st.counters["bytes_out"] = double(n);
    g_bytes_out[key] = double(n);
}

// The first call of a thread, in a new one: compress_buffer makes the
// thread's compressor then, and zlib's allocations come from a fresh arena,
// as a process's first call does.
template <class Compress>
double first_call_ms(Compress compress) {
    double ms = 0;
    std::thread([&] {
        auto t0 = std::chrono::steady_clock::now();
        compress();
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }).join();
    return ms;
}

void BM_compress_host(benchmark::State& st, const CorpusEntry* e) {
    const auto& in = corpus_file(*e);
    if (in.empty()) return st.SkipWithError("no file of this entry is installed");
    std::vector<uint8_t> out(compressBound(in.size()));
    unsigned long n = 0;
    double first = first_call_ms([&] {
        n = out.size();
        files()->compress_buffer(out.data(), &n, in.data(), in.size());
    });
    for (auto _ : st) {
        n = out.size();
        if (files()->compress_buffer(out.data(), &n, in.data(), in.size())) st.SkipWithError("compress failed");
        benchmark::DoNotOptimize(n);
    }
    check_round_trip(st, std::string("host/") + e->name, in, out, n);
    st.counters["first_call_ms"] = first;
    g_first_ms[std::string("host/") + e->name].push_back(first);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

void BM_compress_zlib(benchmark::State& st, const CorpusEntry* e) {
    const auto& in = corpus_file(*e);
    if (in.empty()) return st.SkipWithError("no file of this entry is installed");
    std::vector<uint8_t> out(compressBound(in.size()));
    uLongf n = 0;
    double first = first_call_ms([&] {
        n = out.size();
        compress2(out.data(), &n, in.data(), in.size(), 6);
    });
    for (auto _ : st) {
        n = out.size();
        if (compress2(out.data(), &n, in.data(), in.size(), 6) != Z_OK) st.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(n);
    }
    check_round_trip(st, std::string("zlib/") + e->name, in, out, n);
    st.counters["first_call_ms"] = first;
    g_first_ms[std::string("zlib/") + e->name].push_back(first);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

std::vector<uint8_t> packed() {
    const auto& in = sample();
    std::vector<uint8_t> out(compressBound(in.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, in.data(), in.size(), 6);
    out.resize(n);
    return out;
}

void BM_uncompress_host(benchmark::State& st) {
    auto in = packed();
    std::vector<uint8_t> out(sample().size());
    for (auto _ : st) {
        unsigned long n = out.size();
        if (files()->uncompress_buffer(out.data(), &n, in.data(), in.size())) st.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(n);
    }
    if (out != sample()) st.SkipWithError("uncompress_buffer did not give the sample back");
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(out.size()));
}

void BM_uncompress_zlib(benchmark::State& st) {
    auto in = packed();
    std::vector<uint8_t> out(sample().size());
    for (auto _ : st) {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, in.data(), in.size()) != Z_OK) st.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(out.size()));
}

// The 1 MiB sample on disk, written once per mode and key.
std::string sample_file(int32_t write_mode, const char* key) {
    static std::map<std::string, std::string> made;
    std::string tag = std::to_string(write_mode) + (key ? key : "-");
    auto it = made.find(tag);
    if (it != made.end()) return it->second;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("krvhost-bench-" + std::to_string(getpid()) + "-" + tag)).string();
    HostFile* f = files()->open(path.c_str(), write_mode, 1, key);
    files()->write(sample().data(), 1, int32_t(sample().size()), 1, f);
    files()->close(f);
    return made[tag] = path;
}

// Reads the whole file in 4 KiB transfers, as the file module's load does.
void read_file(benchmark::State& st, int32_t write_mode, int32_t read_mode, const char* key) {
    std::string path = sample_file(write_mode, key);
    std::vector<uint8_t> buf(4096);
    for (auto _ : st) {
        HostFile* f = files()->open(path.c_str(), read_mode, 1, key);
        int64_t total = 0;
        int32_t n;
        while ((n = files()->read(buf.data(), 1, int32_t(buf.size()), 1, f)) > 0) total += n;
        files()->close(f);
        if (total != int64_t(sample().size())) st.SkipWithError("short read");
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(sample().size()));
}

void BM_read_plain(benchmark::State& st) { read_file(st, KRV_MODE_W, KRV_MODE_R, nullptr); }
void BM_read_keyed(benchmark::State& st) { read_file(st, KRV_MODE_W, KRV_MODE_R, "bench key"); }
void BM_read_gzip(benchmark::State& st) { read_file(st, KRV_MODE_WZ, KRV_MODE_RZ, nullptr); }

// The call path: overload choice, typed stack, pop and result checks.
void BM_call_int(benchmark::State& st) {
    int32_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(host().call("echo_i", ++i).i);
}
void BM_call_three_ints(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(host().call("sum", 1, 2, 3).i);
}
void BM_call_string(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(host().call("echo_s", "a literal").s.size());
}
// The same calls prepared once and run through Host::invoke.
void BM_invoke_int(benchmark::State& st) {
    krv::PreparedCall p = host().prepare("echo_i", 0);
    int32_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(host().invoke(p, ++i).i);
}
void BM_invoke_three_ints(benchmark::State& st) {
    krv::PreparedCall p = host().prepare("sum", 0, 0, 0);
    for (auto _ : st) benchmark::DoNotOptimize(host().invoke(p, 1, 2, 3).i);
}
void BM_invoke_string(benchmark::State& st) {
    krv::PreparedCall p = host().prepare("echo_s", "");
    for (auto _ : st) benchmark::DoNotOptimize(host().invoke(p, "a literal").s.size());
}
// The bare work those calls wrap: a function call through a pointer.
int32_t bare_echo(int32_t v) { return v; }
void BM_call_bare(benchmark::State& st) {
    int32_t (*volatile fn)(int32_t) = bare_echo;
    int32_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(fn(++i));
}

BENCHMARK(BM_uncompress_host)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_uncompress_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_keyed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_call_bare);
BENCHMARK(BM_call_int);
BENCHMARK(BM_call_three_ints);
BENCHMARK(BM_call_string);
BENCHMARK(BM_invoke_int);
BENCHMARK(BM_invoke_three_ints);
BENCHMARK(BM_invoke_string);

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// compress_buffer beside zlib level 6 on each file of the corpus and on all
// of it (sums of medians and of sizes), with each target's verdict.
void compress_summary(const krv::bench::MedianSummary& s) {
    double th = 0, tz = 0, bh = 0, bz = 0, in = 0, fhs = 0, fzs = 0;
    int ran = 0;
    std::printf("\ncompress_buffer vs zlib compress2 level 6 (targets: >= 1.5x faster, size <= 1.0;\n"
                "speed is of the medians, first of the first calls of a thread):\n");
    std::printf("  %-12s %9s %9s %9s %6s %6s %9s %9s %6s\n", "file", "bytes", "host ms", "zlib ms", "speed",
                "first", "host out", "zlib out", "size");
    for (const CorpusEntry& e : kCorpus) {
        double h = s.get(std::string("BM_compress_host/") + e.name), z = s.get(std::string("BM_compress_zlib/") + e.name);
        auto ho = g_bytes_out.find(std::string("host/") + e.name), zo = g_bytes_out.find(std::string("zlib/") + e.name);
        if (std::isnan(h) || std::isnan(z) || ho == g_bytes_out.end() || zo == g_bytes_out.end()) {
            std::printf("  %-12s (not run or not installed)\n", e.name);
            continue;
        }
        double n = double(corpus_file(e).size());
        double fh = median_of(g_first_ms[std::string("host/") + e.name]);
        double fz = median_of(g_first_ms[std::string("zlib/") + e.name]);
        std::printf("  %-12s %9.0f %9.3f %9.3f %6.2f %6.2f %9.0f %9.0f %6.3f%s\n", e.name, n, h / 1e6, z / 1e6, z / h,
                    fz / fh, ho->second, zo->second, ho->second / zo->second,
                    z / h >= 1.5 && ho->second <= zo->second ? "" : "  (target not met)");
        th += h, tz += z, bh += ho->second, bz += zo->second, in += n, fhs += fh, fzs += fz, ++ran;
    }
    if (ran)
        std::printf("  %-12s %9.0f %9.3f %9.3f %6.2f %6.2f %9.0f %9.0f %6.3f\n", "all", in, th / 1e6, tz / 1e6, tz / th,
                    fzs / fhs, bh, bz, bh / bz);
}

}  // namespace

int main(int argc, char** argv) {
    for (const CorpusEntry& e : kCorpus) {
        benchmark::RegisterBenchmark((std::string("BM_compress_host/") + e.name).c_str(), BM_compress_host, &e)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_compress_zlib/") + e.name).c_str(), BM_compress_zlib, &e)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    krv::bench::MedianSummary s;
    benchmark::RunSpecifiedBenchmarks(&s);
    compress_summary(s);
    std::printf("\nRatios of medians (peer or baseline time / host time; above 1 means the host is faster):\n");
    std::printf("  uncompress_buffer vs zlib uncompress          %6.2f\n", s.get("BM_uncompress_zlib") / s.get("BM_uncompress_host"));
    std::printf("  keyed read vs plain read                      %6.2f\n", s.get("BM_read_plain") / s.get("BM_read_keyed"));
    std::printf("  gzip read vs plain read                       %6.2f\n", s.get("BM_read_plain") / s.get("BM_read_gzip"));
    std::printf("Host::call cost over a bare call (ns): int %.1f, three ints %.1f, literal string %.1f\n",
                s.get("BM_call_int") - s.get("BM_call_bare"), s.get("BM_call_three_ints") - s.get("BM_call_bare"),
                s.get("BM_call_string") - s.get("BM_call_bare"));
    std::printf("Host::invoke cost over a bare call (ns): int %.1f, three ints %.1f, literal string %.1f\n",
                s.get("BM_invoke_int") - s.get("BM_call_bare"), s.get("BM_invoke_three_ints") - s.get("BM_call_bare"),
                s.get("BM_invoke_string") - s.get("BM_call_bare"));
    for (const char* tag : {"2-", "2bench key", "8-"})
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("krvhost-bench-" + std::to_string(getpid()) + "-" + tag));
    benchmark::Shutdown();
    return 0;
}
