#pragma once

// Polling for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace kestrine::support {

// Waits for `pred` up to `timeout`; true once it holds.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kestrine::support
