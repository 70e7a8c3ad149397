// The mixer's hottest loops: a 16-bit sound resampled linearly and added to
// a stereo float block, built for AVX-512, AVX2 and baseline x86-64 (SSE2)
// and picked by what the CPU has. Every build computes the same floats.
#pragma once

#include <cstdint>

namespace krv::audio {

// Adds m frames to the stereo block acc: frame i reads the sound at src
// (its frame at the run's integer position) plus frac + i * step in 32.32
// fixed point, and that frame's successor, both inside the sound; src holds
// `avail` frames that may be read; gl and gr carry the 1/32768 scale of
// 16-bit samples.
using LerpFn = void (*)(const int16_t* src, uint64_t avail, uint32_t frac, uint64_t step, unsigned m, float* acc,
                        float gl, float gr);

// The two loops of one instruction set, for stereo and mono sounds.
struct LerpKernels {
  LerpFn stereo, mono;
  const char* isa;
};

// The best kernels this CPU runs, no better than `cap` when it is "sse2" or
// "avx2", so tests can run each build.
const LerpKernels& lerp_kernels(const char* cap);

}  // namespace krv::audio
