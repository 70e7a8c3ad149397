// host_bench.cpp: what the host's file layer and call path cost. Buffer
// compression runs beside zlib at the same level; keyed and gzip reads of a
// 1 MiB file run beside plain reads; Host::call and a prepared Host::invoke
// run beside the bare work. Each compression is inflated again once the
// timing is over and compared with the sample, and reports its size.
// The summary prints ratios of medians measured in the same run, and the sizes.
#include <krv/host.hpp>
#include <krv/krv.h>

#include <benchmark/benchmark.h>
#include "median_summary.hpp"
#include <zlib.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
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

// Compressed sizes of the last runs, for the summary.
std::map<std::string, double> g_bytes_out;

// Fails the run unless the zlib stream inflates to the sample; records its size.
void check_round_trip(benchmark::State& st, const char* name, const std::vector<uint8_t>& packed, size_t n) {
    std::vector<uint8_t> back(sample().size() + 1);
    uLongf m = back.size();
    if (uncompress(back.data(), &m, packed.data(), n) != Z_OK || m != sample().size() ||
        std::memcmp(back.data(), sample().data(), m) != 0)
        st.SkipWithError("the compressed sample does not inflate to itself");
    st.counters["bytes_out"] = double(n);
    g_bytes_out[name] = double(n);
}

void BM_compress_host(benchmark::State& st) {
    const auto& in = sample();
    std::vector<uint8_t> out(in.size() + in.size() / 100 + 256);
    unsigned long n = 0;
    for (auto _ : st) {
        n = out.size();
        if (files()->compress_buffer(out.data(), &n, in.data(), in.size())) st.SkipWithError("compress failed");
        benchmark::DoNotOptimize(n);
    }
    check_round_trip(st, "host", out, n);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

void BM_compress_zlib(benchmark::State& st) {
    const auto& in = sample();
    std::vector<uint8_t> out(compressBound(in.size()));
    uLongf n = 0;
    for (auto _ : st) {
        n = out.size();
        if (compress2(out.data(), &n, in.data(), in.size(), 6) != Z_OK) st.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(n);
    }
    check_round_trip(st, "zlib", out, n);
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

BENCHMARK(BM_compress_host)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compress_zlib)->Unit(benchmark::kMillisecond);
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    krv::bench::MedianSummary s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::printf("\nRatios of medians (peer or baseline time / host time; above 1 means the host is faster):\n");
    std::printf("  compress_buffer vs zlib compress2 level 6     %6.2f  (target >= 1.5)\n", s.get("BM_compress_zlib") / s.get("BM_compress_host"));
    std::printf("  compress_buffer size / zlib level 6 size      %6.3f  (%.0f / %.0f bytes; target <= 1.0)\n",
                g_bytes_out["host"] / g_bytes_out["zlib"], g_bytes_out["host"], g_bytes_out["zlib"]);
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
