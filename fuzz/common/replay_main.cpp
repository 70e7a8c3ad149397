// replay_main.cpp: the driver of the plain (non-libFuzzer) build of a fuzz
// target. It feeds LLVMFuzzerTestOneInput the kept regression inputs, every
// file of the seed corpora it is given, and for each seed a fixed series of
// mutations made by a fixed-seed xorshift, so a run is the same every time.
//
//   replay [--mutations N] [--budget BYTES] [--keep FILE] PATH... [--as-is PATH...]
// PATH is a file or a folder of seed files; those after --as-is (a kept,
// already varied corpus) run once each, without mutations. Each seed gets N mutations (2000
// by default), fewer for big seeds so that no seed costs more than BYTES of
// input in all (64 MiB by default). With --keep, each input is written to
// FILE before it runs, so after a crash FILE holds the input that caused it.
#include "fuzz_support.hpp"
#include "regressions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct XorShift {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

// Values that make headers and lengths interesting.
const uint32_t kInteresting32[] = {0,          1,          0x7f,       0x80,       0xff,
                                   0x100,      0x7fff,     0x8000,     0xffff,     0x10000,
                                   0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe, 0x40000000};
const uint8_t kInteresting8[] = {0, 1, 0x7f, 0x80, 0xff, '\n', '"', '\\', ' ', '('};

// One to four edits of the seed: bit flips, interesting bytes and words,
// insertions, deletions, duplications and truncations.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& seed, XorShift& rng) {
    std::vector<uint8_t> d = seed;
    int edits = 1 + int(rng.below(4));
    for (int e = 0; e < edits; ++e) {
        size_t n = d.size();
        switch (rng.below(n ? 8 : 1) ? rng.below(8) : 2) {
        case 0: d[rng.below(n)] ^= uint8_t(1u << rng.below(8)); break;
        case 1: d[rng.below(n)] = kInteresting8[rng.below(sizeof kInteresting8)]; break;
        case 2: {  // insert 1 to 16 random bytes
            size_t at = rng.below(n + 1), k = 1 + rng.below(16);
            std::vector<uint8_t> ins(k);
            for (uint8_t& b : ins) b = uint8_t(rng.next());
            d.insert(d.begin() + ptrdiff_t(at), ins.begin(), ins.end());
            break;
        }
        case 3: {  // delete up to 16 bytes
            size_t at = rng.below(n), k = std::min(n - at, 1 + rng.below(16));
            d.erase(d.begin() + ptrdiff_t(at), d.begin() + ptrdiff_t(at + k));
            break;
        }
        case 4: d.resize(rng.below(n)); break;  // truncate
        case 5:
        case 6: {  // an interesting 32-bit little-endian word, aligned or not
            if (n < 4) break;
            size_t at = rng.below(n - 3);
            if (e % 2 == 0) at &= ~size_t(3);
            uint32_t v = kInteresting32[rng.below(sizeof kInteresting32 / sizeof kInteresting32[0])];
            for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
            break;
        }
        default: {  // copy a chunk over another place
            size_t from = rng.below(n), to = rng.below(n), k = std::min({n - from, n - to, 1 + rng.below(64)});
            std::memmove(d.data() + to, d.data() + from, k);
            break;
        }
        }
    }
    return d;
}

std::string g_keep;

void run(const std::vector<uint8_t>& input) {
    if (!g_keep.empty()) krvfuzz::write_file(g_keep, input.data(), input.size());
    // A copy of exactly the input's size, so that a read past its end shows
    // under the sanitizers as it would under libFuzzer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    size_t mutations = 2000, budget = size_t(64) << 20;
    std::vector<std::filesystem::path> seeds;
    size_t as_is_from = SIZE_MAX;  // seeds from this index on are not mutated
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        if (a == "--as-is") {
            as_is_from = std::min(as_is_from, seeds.size());
        } else if (a == "--mutations" && k + 1 < argc) {
            mutations = std::strtoul(argv[++k], nullptr, 10);
        } else if (a == "--budget" && k + 1 < argc) {
            budget = std::strtoul(argv[++k], nullptr, 10);
        } else if (a == "--keep" && k + 1 < argc) {
            g_keep = argv[++k];
        } else if (std::filesystem::is_directory(a)) {
            for (const auto& e : std::filesystem::directory_iterator(a))
                if (e.is_regular_file()) seeds.push_back(e.path());
        } else if (std::filesystem::is_regular_file(a)) {
            seeds.push_back(a);
        } else {
            std::fprintf(stderr, "replay: no such seed file or folder: %s\n", a.c_str());
            return 2;
        }
    }
    std::sort(seeds.begin(), seeds.begin() + std::ptrdiff_t(std::min(as_is_from, seeds.size())));
    if (as_is_from < seeds.size()) std::sort(seeds.begin() + std::ptrdiff_t(as_is_from), seeds.end());
    LLVMFuzzerInitialize(&argc, &argv);
    auto t0 = std::chrono::steady_clock::now();

    size_t inputs = 0;
    if (krvfuzz::regressions)
        for (const krvfuzz::Regression& r : krvfuzz::regressions()) {
            std::fprintf(stderr, "replay: regression: %s\n", r.what);
            run(r.bytes);
            ++inputs;
        }
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::vector<uint8_t> seed = krvfuzz::read_file(seeds[i].string());
        size_t count = i >= as_is_from ? 0
                                       : std::min(mutations, std::max<size_t>(16, budget / std::max<size_t>(seed.size(), 1)));
        auto s0 = std::chrono::steady_clock::now();
        run(seed);
        XorShift rng{0x9E3779B97F4A7C15ull ^ (uint64_t(i + 1) * 0x2545F4914F6CDD1Dull)};
        for (size_t m = 0; m < count; ++m) run(mutate(seed, rng));
        inputs += 1 + count;
        if (count == 0) continue;
        std::fprintf(stderr, "replay: %s: %zu inputs, %.2f s\n", seeds[i].filename().c_str(), 1 + count,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("replay: %zu seeds, %zu inputs, %.1f s\n", seeds.size(), inputs, secs);
    if (seeds.empty() && inputs == 0) {
        std::fprintf(stderr, "replay: no seeds\n");
        return 2;
    }
    return 0;
}
