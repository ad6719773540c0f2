#pragma once

// Lets a test hold handlers or tasks inside until it opens the gate. Every
// wait is bounded, so a failing test cannot hang the run.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrine::support {

class Gate {
 public:
  // Counts the caller in and blocks until Open (at most 20 s).
  void Pass() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  // True once `n` callers have come in (waits at most 5 s).
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= n; });
  }
  int Entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

}  // namespace kestrine::support
