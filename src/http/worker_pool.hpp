#pragma once

// A small pool of threads for the handlers that may block (a scrape calls
// statfs, which a dead mount can hang), with a bounded queue: the event loop
// hands such a request over and goes on with the others. A task given up on
// (its reply was made without it) no longer counts: the pool starts a
// thread in its place when one is needed, and the thread that comes back
// from it ends when the pool has enough without it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrine::http {

class WorkerPool {
 public:
  // `threads` threads once started; at most `maxQueued` tasks wait for one.
  WorkerPool(std::size_t threads, std::size_t maxQueued);
  // Stops the pool if Stop has not run yet.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the threads; later calls do nothing.
  void Start();

  // Queues a task. Returns its ticket (never 0), or 0 when the queue is full
  // or the pool stopped: the task is then dropped.
  std::uint64_t Submit(std::function<void()> task);

  // Takes back a task that no thread has started yet; false when it has
  // started (or is unknown).
  bool Withdraw(std::uint64_t ticket);

  // The running task of `ticket` is no longer waited for; it may never end.
  void GiveUp(std::uint64_t ticket);

  // Stops the threads and drops queued tasks. When no task is running the
  // threads are joined and true is returned. Otherwise the threads are
  // detached (a task stuck in a hung file system must not hold up the
  // process's exit) and false is returned.
  bool Stop();

  // Threads running, those stuck in given-up tasks included.
  std::size_t Threads() const;
  std::size_t Queued() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::http
