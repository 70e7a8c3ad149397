// progress.hpp: what happens between frames for the command line: frames
// paced to --fps, and on a terminal a progress line for long runs (frames
// done, seconds of audio written) that a pipe never sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace krvrun {

// Watches the frames of one run.
class FrameWatch {
public:
    // `fps` 0: no pacing; `audio` the --audio choice; `show`: progress on stderr.
    FrameWatch(double fps, std::string audio, bool show);
    // After frame `done` of `total` (0: not known): waits for the frame's
    // time, and refreshes the progress line a few times a second.
    void frame_done(int64_t done, int64_t total);
    // Takes the progress line away (it comes back with the next report).
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    double seconds_of_audio() const;

    double fps_;
    std::string wav_;  // the WAV being written, or empty
    bool show_;
    bool shown_ = false;
    Clock::time_point start_, next_frame_, next_report_;
};

}  // namespace krvrun
