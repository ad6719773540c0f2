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

  // Set by the waiting side when it gave its work up because of the flag:
  // what it produced is then incomplete and must not be used.
  void MarkGivenUp() { givenUp_.store(true, std::memory_order_release); }
  bool GivenUp() const { return givenUp_.load(std::memory_order_acquire); }

  // Replaces the callback that Cancel runs; runs it at once when the flag is
  // already up. An empty function clears it. The callback must not call
  // OnCancel itself.
  void OnCancel(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> givenUp_{false};
  std::mutex mu_;  // guards wake_
  std::function<void()> wake_;
};

}  // namespace kestrine::util
