// regressions.hpp: inputs that once crashed or misled a target, kept as byte
// arrays so that the replay driver runs them on every test run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krvfuzz {

// One kept input: what it once did, and its bytes.
struct Regression {
    const char* what;
    std::vector<uint8_t> bytes;
};

// The target's kept inputs; a target without any links no definition.
std::vector<Regression> regressions() __attribute__((weak));

// The bytes of a string literal, without its terminator.
template <size_t N>
std::vector<uint8_t> bytes(const char (&s)[N]) {
    return std::vector<uint8_t>(s, s + N - 1);
}

}  // namespace krvfuzz
