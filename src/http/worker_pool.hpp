#pragma once

// A small pool of threads for handlers that may block, so that a hung call
// holds one worker and never an I/O thread.

#include <cstddef>
#include <functional>
#include <memory>

namespace kestrine::http {

class WorkerPool {
 public:
  // Threads are started on demand, up to `maxThreads`.
  explicit WorkerPool(std::size_t maxThreads);
  // Stops the pool if Stop has not run yet.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; ignored once the pool is stopped.
  void Submit(std::function<void()> task);

  // Stops the threads and drops queued tasks. When no task is running the
  // threads are joined and true is returned. Otherwise the threads are
  // detached (a stuck task must not hold up the process's exit) and false is
  // returned: whatever the running tasks use must then outlive them.
  bool Stop();

  // Number of threads started so far.
  std::size_t Threads() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::http
