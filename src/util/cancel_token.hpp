#pragma once

// A one-way "give up" flag that one thread raises and others watch: the
// side that waits registers a callback to be woken when it is raised.

#include <atomic>
#include <functional>
#include <mutex>

namespace kestrine::util {

class CancelToken {
 public:
  // Raises the flag and runs the registered callback, once.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Replaces the callback that Cancel runs; runs it at once when the flag is
  // already up. An empty function clears it. The callback must not call
  // OnCancel itself.
  void OnCancel(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;  // guards wake_
  std::function<void()> wake_;
};

}  // namespace kestrine::util
