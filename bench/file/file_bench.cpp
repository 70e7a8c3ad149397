// file_bench.cpp: the file module's speed beside a baseline in the same run.
//   Encode/...: encode_file then decode_file of a 256 MiB file, and the bare
//               key stream over the same bytes in memory (both directions);
//               also a literal reading of the stream's steps, for reference.
//   Compress/...: compress_file of a 64 MiB corpus, and gzip -6 of it.
//   DirInfo/...: get_dirinfo("*", 0) over 10,000, 100,000 and 300,000
//                files, and ls -f of the same folders.
// After the runs it prints each ratio from the medians (or means), and the
// first compress_file of the process beside gzip -6. Each checks its
// result once the timing is over: the file after encode and decode, and
// after compress and uncompress, is the file it was. Every file is made in
// a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <krv/host.hpp>

#include "keystream.hpp"

namespace fs = std::filesystem;
// POSIX has the program declare this itself; run_program hands it to posix_spawnp so that a child
// gets this process's environment.
extern char** environ;

namespace {

// A whole number of MiB, which make_noise_file needs to write exactly this many bytes; the size
// check after decoding relies on it.
constexpr size_t kEncodeBytes = size_t(256) << 20;
constexpr size_t kCorpusBytes = size_t(64) << 20;

// Set in main before the benchmarks run, because the input files are made lazily beneath it.
fs::path g_root;  // the benchmark's temporary folder

// Owns the host with the file module loaded and started; a failed load ends the process, so code
// that gets a Module can call into it.
struct Module {
    krv::Host host;
    Module() {
        std::string error;
        // A folder already named in the environment wins over the compiled-in default, and the
        // choice is made before load is called.
        if (!getenv("KRV_MODULE_DIR")) setenv("KRV_MODULE_DIR", KRV_MODULE_DIR_DEFAULT, 0);
        if (!host.load("file", &error)) {
            std::fprintf(stderr, "file_bench: %s\n", error.c_str());
            std::exit(1);
        }
        host.start();
    }
};
// Built on the first call, so the module is loaded inside whichever call_int comes first, and
// later calls reuse the same host.
Module& module() {
    static Module m;
    return m;
}

// A failed call is reported on stderr but still returns r.i, so callers detect failure by
// comparing the result with the value they expect.
int32_t call_int(std::string_view name, const std::vector<krv::Arg>& args) {
    krv::CallResult r = module().host.call_args(name, args);
    if (!r.ok) std::fprintf(stderr, "file_bench: %s: %s\n", std::string(name).c_str(), r.problem.c_str());
    return r.i;
}

// A xorshift generator that advances x in place. The state must start nonzero, since zero maps to
// itself; fixed seeds in the callers give the same sequence on each run.
uint64_t next_random(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Noise for the scrambler: its speed does not depend on the bytes.
void make_noise_file(const fs::path& p, size_t n) {
    // 131,072 words of 8 bytes make a 1 MiB block. Whole blocks are written, so a size that is not
    // a multiple of 1 MiB would be rounded up.
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 88172645463325252ull;
    std::ofstream out(p, std::ios::binary);
    for (size_t done = 0; done < n; done += block.size() * 8) {
        for (uint64_t& w : block) w = next_random(x);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
}

// A corpus that compresses like real data: text of words with a skewed
// frequency, interleaved in 1 MiB pieces with the bytes of a shared library.
void make_corpus(const fs::path& p, size_t n) {
    // A fixed vocabulary of 5,000 words, 2 to 10 letters long, drawn from a fixed seed.
    std::vector<std::string> words;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 5000; ++k) {
        std::string w;
        size_t len = 2 + next_random(x) % 9;
        for (size_t c = 0; c < len; ++c) w += char('a' + next_random(x) % 26);
        words.push_back(w);
    }
    std::string binary;
    // The first library that yields bytes is used. A path that cannot be opened leaves the string
    // empty, and if both do, the whole corpus is text.
    for (const char* lib : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
        std::ifstream in(lib, std::ios::binary);
        binary.assign(std::istreambuf_iterator<char>(in), {});
        if (!binary.empty()) break;
    }
    std::ofstream out(p, std::ios::binary);
    size_t written = 0, binary_at = 0;
    for (int piece = 0; written < n; ++piece) {
        std::string chunk;
        // Pieces 3, 7, 11 and so on are binary: 16 of the 64 pieces in a 64 MiB corpus.
        if (piece % 4 == 3 && !binary.empty()) {
            while (chunk.size() < (1u << 20)) {
                // Takes no more than what is left of the library or of the piece. binary_at
                // carries over to the next binary piece and wraps to 0 at the library's end, so
                // take is never zero and the loop advances.
                size_t take = std::min(binary.size() - binary_at, (size_t(1) << 20) - chunk.size());
                chunk.append(binary, binary_at, take);
                binary_at = (binary_at + take) % binary.size();
            }
        } else {
            while (chunk.size() < (1u << 20)) {
                double u = double(next_random(x) % 1000000) / 1000000.0;
                // Cubing u, which is below 1, favours low indexes: u = 0.5 gives 0.125 * 5000 =
                // word 625, so about half the draws fall in the first 625 words. The largest u,
                // 0.999999, still gives index 4999.
                chunk += words[size_t(u * u * u * double(words.size()))];  // skewed towards the front
                chunk += next_random(x) % 12 == 0 ? ".\n" : " ";
            }
            // The loop may overshoot by part of a word or separator; the cut keeps the piece at
            // exactly 1 MiB.
            chunk.resize(1 << 20);
        }
        // Trims the last piece so that the file is exactly n bytes, which the size check after
        // uncompress_file expects.
        size_t take = std::min(chunk.size(), n - written);
        out.write(chunk.data(), std::streamsize(take));
        written += take;
    }
}

// Runs argv with stdout to out_path (or /dev/null); true when it exited 0.
bool run_program(const std::vector<std::string>& argv, const char* out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child as descriptor 1; stderr stays inherited, so the program's
    // own messages remain visible.
    posix_spawn_file_actions_addopen(&actions, 1, out_path ? out_path : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers refer to argv's strings, which outlive the spawn; the array must end with a
    // null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number when it fails, and then there is no child to wait for.
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A 64-bit FNV-1a digest of a file, for checking round trips.
uint64_t file_digest(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint64_t h = 1469598103934665603ull;
    // A short final read sets the fail state but still delivers bytes, hence the gcount test: a
    // 2.5 MiB file takes two full reads and a 512 KiB tail, after which the loop breaks.
    while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ uint8_t(block[size_t(i)])) * 1099511628211ull;
        if (!in) break;
    }
    return h;
}

// --- encode_file and decode_file against the bare key stream ---

const fs::path& encode_file_path() {
    // The static makes the file on the first call and hands the same path to later repetitions.
    static fs::path p = [] {
        fs::path f = g_root / "encode.bin";
        make_noise_file(f, kEncodeBytes);
        return f;
    }();
    return p;
}

void Encode_EncodeDecodeFile(benchmark::State& state) {
    std::string path = encode_file_path().string();
    // Taken once, before the first encode, so later repetitions are also compared with the
    // original noise and not with what an earlier one left behind.
    static const uint64_t before = file_digest(path);
    for (auto _ : state) {
        // Both calls work on the same path with the same key, so the file is back in its first
        // state when the next iteration starts.
        if (call_int("encode_file", {path.c_str(), "benchmark key"}) != 1) state.SkipWithError("encode_file failed");
        if (call_int("decode_file", {path.c_str(), "benchmark key"}) != 1) state.SkipWithError("decode_file failed");
    }
    // The size is compared first, so a file of the wrong length is not hashed.
    if (fs::file_size(path) != kEncodeBytes || file_digest(path) != before)
        state.SkipWithError("decode_file did not give the file back");
    // Counts the bytes twice, for encoding and decoding: 512 MiB per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kEncodeBytes));
}

void Encode_BareKeyStream(benchmark::State& state) {
    // The trailing parentheses zero the buffer, so its memory is first written before the timing
    // starts.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kEncodeBytes]());
    for (auto _ : state) {
        // Two passes to match encode then decode, with the stream built anew for both so that its
        // setup is timed as well.
        krv_file::KeyStream("benchmark key", kEncodeBytes).apply(bytes.get(), kEncodeBytes);
        krv_file::KeyStream("benchmark key", kEncodeBytes).apply(bytes.get(), kEncodeBytes);
        // Together with ClobberMemory this keeps the compiler from dropping writes to a buffer
        // that is never read.
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kEncodeBytes));
}

// The steps as they read, the position stored into S[127] at every step:
// what the register-held loop is measured against.
void literal_stream(const char* key, size_t length, uint8_t* data, size_t n) {
    uint8_t s[128];
    uint32_t v = uint32_t(length) + krv_file::kKeyStreamConstant;
    // Repeats the four bytes of v, lowest first, through the state: s[0], s[4], s[8] and so on
    // start equal.
    for (int i = 0; i < 128; ++i) s[i] = uint8_t(v >> (8 * (i % 4)));
    // Stops at the key's terminating zero or after 127 bytes, leaving s[127] for the position. A
    // 13-character key changes s[0] to s[12].
    for (int i = 0; i < 127 && key[i]; ++i) s[i] ^= uint8_t(key[i]);
    // The position indexes s, so it must stay below 128.
    s[127] &= 127;
    // One step moves the position, updates the cell it lands on and returns that cell. With p = 5
    // and s[5] = 10, q is 15, s[15] grows by 6 modulo 256, and 15 becomes the new position.
    auto step = [&s] {
        uint8_t p = s[127];
        uint8_t q = uint8_t(p + s[p]) & 127;
        // Cell 127 holds the position, so landing there goes to cell 0 instead: p = 100 with
        // s[100] = 27 gives 127, hence 0.
        if (q == 127) q = 0;
        s[q] = uint8_t(s[q] + p + 1);
        s[127] = q;
        return s[s[127]];
    };
    // The first 2,048 outputs are discarded; the stream applied to the data starts after them.
    for (int i = 0; i < 2048; ++i) step();
    // XOR with a stream fixed by key and length, so a second call with the same arguments restores
    // the data.
    for (size_t i = 0; i < n; ++i) data[i] ^= step();
}

void Encode_LiteralKeyStream(benchmark::State& state) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kEncodeBytes]());
    for (auto _ : state) {
        literal_stream("benchmark key", kEncodeBytes, bytes.get(), kEncodeBytes);
        literal_stream("benchmark key", kEncodeBytes, bytes.get(), kEncodeBytes);
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kEncodeBytes));
}

// --- compress_file against gzip -6 ---

const fs::path& corpus_path() {
    // Both compression benchmarks share this file. Compress_CompressFile changes it in place and
    // must restore it, or gzip would be measured on other input.
    static fs::path p = [] {
        fs::path f = g_root / "corpus.bin";
        make_corpus(f, kCorpusBytes);
        return f;
    }();
    return p;
}

// The first compress_file of the process, in ms; users pay it.
double g_first_compress_ms = 0;

void Compress_CompressFile(benchmark::State& state) {
    std::string path = corpus_path().string();
    static const uint64_t before = file_digest(path);
    uint64_t packed = 0;
    for (auto _ : state) {
        // A separate clock, because the benchmark's own timer reports an average over iterations
        // and repetitions cannot show which call was first.
        auto a = std::chrono::steady_clock::now();
        if (call_int("compress_file", {path.c_str()}) != 1) state.SkipWithError("compress_file failed");
        if (g_first_compress_ms == 0)
            g_first_compress_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
        // Restoring the corpus is kept out of the timing. The packed size has to be read before
        // uncompress_file replaces the file.
        state.PauseTiming();
        packed = fs::file_size(path);
        if (call_int("uncompress_file", {path.c_str()}) != 1) state.SkipWithError("uncompress_file failed");
        state.ResumeTiming();
    }
    if (fs::file_size(path) != kCorpusBytes || file_digest(path) != before)
        state.SkipWithError("uncompress_file did not give the corpus back");
    state.counters["bytes_out"] = double(packed);
    state.counters["first_call_ms"] = g_first_compress_ms;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCorpusBytes));
}

void Compress_Gzip6(benchmark::State& state) {
    std::string path = corpus_path().string(), out = (g_root / "corpus.gz").string();
    // The time includes starting the process and writing the output file; -c leaves the corpus
    // itself in place.
    for (auto _ : state)
        if (!run_program({"gzip", "-6", "-c", path}, out.c_str())) state.SkipWithError("gzip failed");
    // gzip -t checks the last output after the timing, so the file is removed only once it has
    // been tested and its size read.
    if (!run_program({"gzip", "-t", out}, nullptr)) state.SkipWithError("gzip's output does not test whole");
    state.counters["bytes_out"] = double(fs::file_size(out));
    fs::remove(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCorpusBytes));
}

// --- get_dirinfo against ls -f ---

// A folder of `count` empty files, made once per count.
const fs::path& many_files_dir(int count) {
    // References into a std::map survive later insertions, so a returned path stays valid when
    // folders for other counts are added.
    static std::map<int, fs::path> made;
    auto it = made.find(count);
    if (it != made.end()) return it->second;
    fs::path d = g_root / ("many" + std::to_string(count));
    fs::create_directory(d);
    for (int k = 0; k < count; ++k) {
        int fd = ::open((d / ("file_" + std::to_string(k) + ".dat")).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
    return made[count] = d;
}

void DirInfo_GetDirinfo(benchmark::State& state) {
    const auto count = int(state.range(0));
    // The pattern "*" is relative to the current folder, which is shared by the whole process; it
    // is switched outside the timing and put back before the result is checked.
    fs::path previous = fs::current_path();
    fs::current_path(many_files_dir(count));
    int32_t n = 0;
    for (auto _ : state) n = call_int("get_dirinfo", {"*", 0});
    fs::current_path(previous);
    if (n != count) state.SkipWithError("get_dirinfo listed a wrong count");
    state.counters["entries"] = count;
}

void DirInfo_LsF(benchmark::State& state) {
    const auto count = int(state.range(0));
    std::string d = many_files_dir(count).string();
    // Includes starting ls; -f lists without sorting, and the listing goes to /dev/null.
    for (auto _ : state)
        if (!run_program({"ls", "-f", d}, nullptr)) state.SkipWithError("ls failed");
    state.counters["entries"] = count;
}

// One iteration per run, as one already handles hundreds of MiB; repetitions supply the median.
// Real time is used because CPU time of this process would leave out the work of child programs
// such as gzip and ls.
BENCHMARK(Encode_EncodeDecodeFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Encode_BareKeyStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Encode_LiteralKeyStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Compress_CompressFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Compress_Gzip6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(DirInfo_GetDirinfo)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(DirInfo_LsF)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Keeps each run's time per iteration (median over repetitions when asked)
// and its counters, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // time is in the benchmark's own unit, milliseconds for those registered here; median tells
    // whether it came from an aggregate row.
    struct Seen { double time = 0; std::map<std::string, double> counters; bool median = false; };
    std::map<std::string, Seen> seen;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // A failed run is not stored, so a benchmark with no good run has no entry and its
            // ratios are left out.
            if (r.error_occurred) continue;
            std::string name = r.run_name.function_name;
            // Builds names like "DirInfo_LsF/10000", the form main looks up.
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // Other aggregates, such as the mean and the deviation, would overwrite the time under
            // the same name.
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            Seen& s = seen[name];
            // Once a median is stored, single runs no longer replace it; without repetitions the
            // latest single run stands.
            if (s.median && !median) continue;
            s.time = r.GetAdjustedRealTime();
            s.median = median;
            for (const auto& [k, c] : r.counters) s.counters[k] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints time of a over time of b, so below 1 means a is faster. Both must use the same time
    // unit. Prints nothing when either is absent, as with a filtered run.
    void ratio(const char* what, const char* a, const char* b, const char* target) const {
        auto x = seen.find(a), y = seen.find(b);
        if (x == seen.end() || y == seen.end()) return;
        std::printf("%-58s %.3f  (%s)\n", what, x->second.time / y->second.time, target);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the final name over the X characters, so it needs this modifiable string.
    std::string tmpl = (fs::temp_directory_path() / "krv-file-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The first entry speaks for the whole table.
    std::printf("\nratios (%s):\n", reporter.seen.empty() || !reporter.seen.begin()->second.median ? "means" : "medians");
    // Bare time goes on top so that the result reads as relative throughput: 0.8 means the file
    // calls run at 80% of the bare stream's speed.
    reporter.ratio("bare key stream time / encode+decode time (throughput)", "Encode_BareKeyStream",
                   "Encode_EncodeDecodeFile", "target >= 0.8");
    reporter.ratio("literal key stream time / bare key stream time", "Encode_LiteralKeyStream",
                   "Encode_BareKeyStream", "for reference");
    reporter.ratio("compress_file time / gzip -6 time", "Compress_CompressFile", "Compress_Gzip6",
                   "target <= 0.5");
    auto c = reporter.seen.find("Compress_CompressFile"), g = reporter.seen.find("Compress_Gzip6");
    if (c != reporter.seen.end() && g != reporter.seen.end())
        std::printf("%-58s %.3f  (target <= 1.0)\n", "compress_file size / gzip -6 size",
                    c->second.counters["bytes_out"] / g->second.counters["bytes_out"]);
    // The temporary strings live until the ratio call returns, so their c_str pointers stay valid
    // inside it.
    for (const char* n : {"10000", "100000", "300000"})
        reporter.ratio(("get_dirinfo(\"*\", 0) time / ls -f time, " + std::string(n) + " files").c_str(),
                       ("DirInfo_GetDirinfo/" + std::string(n)).c_str(), ("DirInfo_LsF/" + std::string(n)).c_str(),
                       "target <= 1.5");
    if (g != reporter.seen.end() && g_first_compress_ms > 0)
        std::printf("%-58s %.3f  (target <= 0.5)\n", "first compress_file of the process / gzip -6 time",
                    g_first_compress_ms / g->second.time);  // both in ms
    // The host is shut down before its working files are deleted.
    module().host.shutdown();
    fs::remove_all(g_root);
    benchmark::Shutdown();
    return 0;
}
