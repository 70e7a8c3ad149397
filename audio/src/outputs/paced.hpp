// A thread that mixes one block per block duration on the wall clock, for
// the real-time outputs that have no device to pace them.
#pragma once

#include "../engine.hpp"

#include <chrono>
#include <functional>

namespace krv::audio {

class PacedThread {
 public:
  // sink receives each block after the system lock is released.
  void start(System& s, std::function<void(const void*, unsigned)> sink) {
    stop_ = false;
    thread_ = std::thread([this, &s, sink] {
      using clock = std::chrono::steady_clock;
      auto next = clock::now();
      std::vector<uint8_t> copy;
      while (!stop_) {
        unsigned frames;
        {
          std::lock_guard<std::mutex> lk(s.mtx);
          if (!s.initialized) break;
          frames = s.dsp_len;
          mix_block(s, frames);
          copy = s.outbuf;
          next += std::chrono::microseconds(int64_t(frames) * 1000000 / s.rate);
        }
        s.decode_cv.notify_one();
        sink(copy.data(), frames);
        std::unique_lock<std::mutex> lk(wait_mtx_);
        wait_cv_.wait_until(lk, next, [this] { return stop_.load(); });
      }
    });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lk(wait_mtx_);
      stop_ = true;
    }
    wait_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~PacedThread() { stop(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex wait_mtx_;
  std::condition_variable wait_cv_;
};

}  // namespace krv::audio
