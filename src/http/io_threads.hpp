#pragma once

// The threads that run the server's event loop. Handlers that may block run
// inline on them, because handing each request to another thread costs more
// context switches than the handler itself; a watchdog starts a new thread
// whenever one has been inside such a call too long, so a hung call holds
// that thread and never the server.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kestrine::http {

class IoThreads {
 public:
  using Clock = std::chrono::steady_clock;

  // `runOne` runs at most one ready handler, waiting for one, and returns
  // false once the event loop has stopped. `wake` is called by a replaced
  // thread as it leaves, so that work it queued for itself reaches the
  // others. A thread counts as stuck once a blocking call has lasted `stallAfter`.
  IoThreads(std::function<bool()> runOne, std::function<void()> wake, Clock::duration stallAfter);
  // Joins what Join has not.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Starts the first thread and the watchdog; later calls do nothing.
  void Start();

  // Called before a call that may block. True when the calling thread is one
  // of these and none is stuck: the caller runs the call inline and then
  // calls EndBlocking. False otherwise: the caller hands the call elsewhere.
  bool BeginBlocking();
  void EndBlocking();

  // Ends the threads once the event loop has stopped. Joins every thread that
  // is not inside a blocking call and detaches the others (a hung call must
  // not hold up the process's exit); true when none was left behind, else
  // whatever `runOne` uses must outlive them.
  bool Join();

  // Threads started so far, replacements included.
  std::size_t Started() const;

 private:
  struct State;
  struct Slot;
  static void startThread(const std::shared_ptr<State>& s);
  static void run(const std::shared_ptr<State>& s, const std::shared_ptr<Slot>& slot);
  static void watch(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::http
