#pragma once

// A few threads for the calls a scrape could not make itself in time (its
// own call stalled on an earlier volume, or its reply may be made late).
// A thread starts when a task finds none free and ends once the queue has
// been empty for a second, so none is kept while nothing hangs. A call that hangs holds its
// thread; the number is bounded, and the log says once when the bound is
// reached.

#include <cstddef>
#include <functional>
#include <memory>

namespace kestrine::volume {

class CallPool {
 public:
  explicit CallPool(std::size_t maxThreads);
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs `task` on a thread of the pool, at once when one is free or may be
  // started, else when one is.
  void Submit(std::function<void()> task);

  // Threads alive, those held in a call included.
  std::size_t Threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the detached threads
};

// The pool of the process: 16 threads at most, well below a unit's task limit.
CallPool& ProcessCallPool();

}  // namespace kestrine::volume
