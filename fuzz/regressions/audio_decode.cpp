// audio_decode regressions: inputs that once hung the engine's sound creation.
#include "regressions.hpp"

#include <cstring>

namespace krvfuzz {

namespace {

// An XM of 65,535 instruments of 65,535 samples each, whose sample headers
// are 0 bytes long: the completeness check looped 4 billion times. The last
// byte (0) makes the target open it only.
std::vector<uint8_t> xm_empty_sample_headers() {
    std::vector<uint8_t> b(113, 0);
    std::memcpy(b.data(), "Extended Module: ", 17);
    b[60] = 20;
    b[72] = b[73] = 0xff;
    b[80 + 27] = b[80 + 28] = 0xff;
    return b;
}

}  // namespace

std::vector<Regression> regressions() {
    return {{"an XM whose sample headers are 0 bytes long", xm_empty_sample_headers()}};
}

}  // namespace krvfuzz
