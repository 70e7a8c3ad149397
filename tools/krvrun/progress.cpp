// progress.cpp: frame pacing and the terminal's progress line. The seconds
// of audio come from the WAV being written: its size over the byte rate its
// header gives, so the line needs nothing from the sound module.
#include "progress.hpp"

#include <cstdio>
#include <fstream>
#include <thread>

namespace krvrun {

FrameWatch::FrameWatch(double fps, std::string audio, bool show)
    : fps_(fps), show_(show), start_(Clock::now()), next_frame_(start_), next_report_(start_ + std::chrono::seconds(1)) {
    if (audio.rfind("wav:", 0) == 0) wav_ = audio.substr(4);
}

double FrameWatch::seconds_of_audio() const {
    std::ifstream f(wav_, std::ios::binary | std::ios::ate);
    if (!f) return -1;
    std::streamoff size = f.tellg();
    unsigned char rate[4];
    if (size < 44 || !f.seekg(28) || !f.read(reinterpret_cast<char*>(rate), 4)) return -1;
    uint32_t bytes_per_second = rate[0] | rate[1] << 8 | rate[2] << 16 | uint32_t(rate[3]) << 24;
    return bytes_per_second ? double(size - 44) / bytes_per_second : -1;
}

void FrameWatch::frame_done(int64_t done, int64_t total) {
    Clock::time_point now = Clock::now();
    if (fps_ > 0) {
        next_frame_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps_));
        if (next_frame_ > now) std::this_thread::sleep_until(next_frame_);
        else next_frame_ = now;  // late: catch up from here, no burst of frames
    }
    // Only a run that lasts is worth a line, and only a few times a second.
    if (!show_ || now < next_report_) return;
    next_report_ = now + std::chrono::milliseconds(250);
    std::string line = "frame " + std::to_string(done);
    if (total > 0) line += " of " + std::to_string(total);
    if (!wav_.empty()) {
        if (double s = seconds_of_audio(); s >= 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, ", %.1f s of audio in %s", s, wav_.c_str());
            line += buf;
        }
    }
    std::fprintf(stderr, "\rkrvrun: %s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void FrameWatch::finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace krvrun
