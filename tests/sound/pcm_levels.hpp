// Level measures of the sound module tests over what the WAV writer wrote:
// the mean absolute sample of one side over a span of frames, which a
// resampler changes far less than a peak, and the source's own level.
#pragma once

#include "sound_fixture.hpp"

#include <cstdlib>

namespace krvtest {

// Mean absolute value of channel `side` over frames [from, to), cut to the file.
inline double level(const Pcm& p, int side, size_t from, size_t to) {
    to = std::min(to, p.frames());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += std::abs(int(p.s[i * size_t(p.channels) + size_t(side)]));
    return sum / double(to - from);
}

// The level of a media file's first channel over its middle half.
inline double source_level(const std::string& name) {
    Pcm p = read_pcm(sound_media(name));
    return level(p, 0, p.frames() / 4, p.frames() * 3 / 4);
}

}  // namespace krvtest
