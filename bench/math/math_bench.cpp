// math_bench.cpp: what a script call of the math module costs. Integer sin,
// fget_dist and rand run four ways in the same process: a bare loop of the
// same computation, the handler called directly through a minimal argument
// stack installed in the host's RuntimeServices, Host::call, and a call
// prepared once with Host::prepare and run with Host::invoke. The start hook
// is timed alone and as Host load+start minus a Host with no module. Each
// call path's last result is checked against the bare computation once the
// timing is over. The summary prints the differences between medians.
#include <krv/host.hpp>

#include <benchmark/benchmark.h>
#include "median_summary.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr double kRadian = 57295.77951;

// The bare computations, written here from the documented formulas.
struct Bare {
    int32_t sin_table[90001];
    uint32_t z = 12345, w = 67890;
    Bare() {
        for (int i = 0; i < 90000; ++i) sin_table[i] = int32_t(std::sin(i / kRadian) * 1000.0);
        sin_table[90000] = 1000;
    }
    int32_t sin(int32_t a) const {
        int32_t r = a % 360000;
        if (r < 0) r += 360000;
        if (r <= 90000) return sin_table[r];
        if (r <= 180000) return sin_table[180000 - r];
        if (r <= 270000) return -sin_table[r - 180000];
        return -sin_table[360000 - r];
    }
    static int32_t dist(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        int32_t ax = std::abs(x2 - x1), ay = std::abs(y2 - y1), m = 1;
        while (ax + ay >= 46000) ax >>= 1, ay >>= 1, m *= 2;
        return int32_t(std::sqrt(double(ax) * ax + double(ay) * ay) * m);
    }
    int32_t rand(int32_t lo, int32_t hi) {
        z = 36969u * (z & 65535u) + (z >> 16);
        w = 18000u * (w & 65535u) + (w >> 16);
        uint32_t r = (z << 16) + w;
        return int32_t(uint32_t(lo) + r % (uint32_t(hi) - uint32_t(lo) + 1u));
    }
};

Bare& bare() {
    static Bare b;
    return b;
}

// A started host with the math module.
struct MathHost {
    krv::Host host;
    MathHost() {
        std::string error;
        if (!host.load("math2D", &error)) std::fprintf(stderr, "cannot load math2D: %s\n", error.c_str());
        host.start();
    }
    KrvHandler handler(const char* name, const char* signature) {
        for (const krv::Registration* r : host.overloads(name))
            if (r->signature == signature) return r->handler;
        return nullptr;
    }
};

// The smallest argument stack a host could have: ints only, no checks.
struct Stack {
    int32_t args[4];
    int n = 0;
    int32_t result = 0;
};
Stack stack;

// Marks the run as failed unless the last result is the bare one.
void check(benchmark::State& state, int32_t got, int32_t want) {
    if (got != want) state.SkipWithError(("result " + std::to_string(got) + ", want " + std::to_string(want)).c_str());
}

int32_t stack_pop_int() { return stack.args[--stack.n]; }
int32_t stack_return_int(int32_t v) { return stack.result = v; }

// Installs the stack in the host's record for one benchmark, then restores it.
struct DirectCalls {
    RuntimeServices* rs;
    RuntimeServices saved;
    explicit DirectCalls(krv::Host& host) : rs(host.services()), saved(*rs) {
        rs->pop_int = stack_pop_int;
        rs->return_int = stack_return_int;
    }
    ~DirectCalls() { *rs = saved; }
};

// The angle steps by 7919 as an unsigned count, which wraps without
// overflow; the module sees it as a script int.
void BM_sin_bare(benchmark::State& state) {
    const Bare& b = bare();
    uint32_t a = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.sin(int32_t(a)));
        a += 7919;
    }
}
void BM_sin_handler(benchmark::State& state) {
    MathHost m;
    KrvHandler h = m.handler("sin", "I");
    DirectCalls direct(m.host);
    uint32_t a = 0;
    for (auto _ : state) {
        stack.args[0] = int32_t(a);
        stack.n = 1;
        h();
        benchmark::DoNotOptimize(stack.result);
        a += 7919;
    }
    check(state, stack.result, bare().sin(int32_t(a - 7919)));
}
void BM_sin_host_call(benchmark::State& state) {
    MathHost m;
    uint32_t a = 0;
    int32_t last = 0;
    for (auto _ : state) {
        last = m.host.call("sin", int32_t(a)).i;
        benchmark::DoNotOptimize(last);
        a += 7919;
    }
    check(state, last, bare().sin(int32_t(a - 7919)));
}

void BM_sin_prepared(benchmark::State& state) {
    MathHost m;
    krv::PreparedCall call = m.host.prepare("sin", 0);
    if (!call.ok()) state.SkipWithError(call.problem().c_str());
    uint32_t a = 0;
    int32_t last = 0;
    for (auto _ : state) {
        last = m.host.invoke(call, int32_t(a)).i;
        benchmark::DoNotOptimize(last);
        a += 7919;
    }
    check(state, last, bare().sin(int32_t(a - 7919)));
}

void BM_fget_dist_bare(benchmark::State& state) {
    int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Bare::dist(0, 0, x, 40000 - x));
        x = (x + 977) % 80000;
    }
}
void BM_fget_dist_handler(benchmark::State& state) {
    MathHost m;
    KrvHandler h = m.handler("fget_dist", "I|I|I|I");
    DirectCalls direct(m.host);
    int32_t x = 0, used = 0;
    for (auto _ : state) {
        stack.args[0] = 0, stack.args[1] = 0, stack.args[2] = x, stack.args[3] = 40000 - x;
        stack.n = 4;
        h();
        benchmark::DoNotOptimize(stack.result);
        used = x;
        x = (x + 977) % 80000;
    }
    check(state, stack.result, Bare::dist(0, 0, used, 40000 - used));
}
void BM_fget_dist_host_call(benchmark::State& state) {
    MathHost m;
    int32_t x = 0, used = 0, last = 0;
    for (auto _ : state) {
        last = m.host.call("fget_dist", 0, 0, x, 40000 - x).i;
        benchmark::DoNotOptimize(last);
        used = x;
        x = (x + 977) % 80000;
    }
    check(state, last, Bare::dist(0, 0, used, 40000 - used));
}

void BM_fget_dist_prepared(benchmark::State& state) {
    MathHost m;
    krv::PreparedCall call = m.host.prepare("fget_dist", 0, 0, 0, 0);
    if (!call.ok()) state.SkipWithError(call.problem().c_str());
    int32_t x = 0, used = 0, last = 0;
    for (auto _ : state) {
        last = m.host.invoke(call, 0, 0, x, 40000 - x).i;
        benchmark::DoNotOptimize(last);
        used = x;
        x = (x + 977) % 80000;
    }
    check(state, last, Bare::dist(0, 0, used, 40000 - used));
}

void BM_rand_bare(benchmark::State& state) {
    Bare& b = bare();
    for (auto _ : state) benchmark::DoNotOptimize(b.rand(1, 100));
}
void BM_rand_handler(benchmark::State& state) {
    MathHost m;
    KrvHandler h = m.handler("rand", "I|I");
    DirectCalls direct(m.host);
    for (auto _ : state) {
        stack.args[0] = 1, stack.args[1] = 100;
        stack.n = 2;
        h();
        benchmark::DoNotOptimize(stack.result);
    }
    check(state, stack.result >= 1 && stack.result <= 100, 1);
}
void BM_rand_host_call(benchmark::State& state) {
    MathHost m;
    int32_t last = 0;
    for (auto _ : state) benchmark::DoNotOptimize(last = m.host.call("rand", 1, 100).i);
    check(state, last >= 1 && last <= 100, 1);
}

void BM_rand_prepared(benchmark::State& state) {
    MathHost m;
    krv::PreparedCall call = m.host.prepare("rand", 0, 0);
    if (!call.ok()) state.SkipWithError(call.problem().c_str());
    int32_t last = 0;
    for (auto _ : state) benchmark::DoNotOptimize(last = m.host.invoke(call, 1, 100).i);
    check(state, last >= 1 && last <= 100, 1);
}

// The start hook alone: seeding and the four tables.
void BM_start_hook(benchmark::State& state) {
    MathHost m;
    KrvHook hook = nullptr;
    for (const krv::Registration* r : m.host.registrations_of("math2D"))
        if (r->kind == krv::Registration::Kind::Hook) hook = r->hook;
    for (auto _ : state) hook();
}
void BM_host_load_start_math(benchmark::State& state) {
    for (auto _ : state) {
        krv::Host h;
        h.load("math2D");
        h.start();
    }
}
void BM_host_start_empty(benchmark::State& state) {
    for (auto _ : state) {
        krv::Host h;
        h.start();
    }
}

BENCHMARK(BM_sin_bare);
BENCHMARK(BM_sin_handler);
BENCHMARK(BM_sin_host_call);
BENCHMARK(BM_sin_prepared);
BENCHMARK(BM_fget_dist_bare);
BENCHMARK(BM_fget_dist_handler);
BENCHMARK(BM_fget_dist_host_call);
BENCHMARK(BM_fget_dist_prepared);
BENCHMARK(BM_rand_bare);
BENCHMARK(BM_rand_handler);
BENCHMARK(BM_rand_host_call);
BENCHMARK(BM_rand_prepared);
BENCHMARK(BM_start_hook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_host_load_start_math)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_host_start_empty)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    krv::bench::MedianSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\nAdded cost per call over the bare loop (ns, medians where repeated):\n");
    std::printf("  %-10s %14s %12s %12s\n", "", "handler+stack", "Host::call", "prepared");
    for (const char* f : {"sin", "fget_dist", "rand"}) {
        std::string b = std::string("BM_") + f;
        double bare_ns = summary.get(b + "_bare");
        std::printf("  %-10s %+14.1f %+12.1f %+12.1f\n", f, summary.get(b + "_handler") - bare_ns,
                    summary.get(b + "_host_call") - bare_ns, summary.get(b + "_prepared") - bare_ns);
    }
    std::printf("Start hook alone: %.3f ms; Host load+start with math2D minus an empty Host: %.3f ms\n",
                summary.get("BM_start_hook") / 1e6,
                (summary.get("BM_host_load_start_math") - summary.get("BM_host_start_empty")) / 1e6);
    benchmark::Shutdown();
    return 0;
}
