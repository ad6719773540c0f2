#pragma once

// Runs the reloads on a thread of their own, one at a time, so that the
// signal watcher stays free to act on a stop whatever a reload waits for
// (a file on a hung mount). Requests that come while one runs make one
// more run after it, not one each. The thread starts at the first request.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrine::lifecycle {

class Reloader {
 public:
  // `reload` must outlive every request: a run abandoned in a hung call
  // is never waited for.
  explicit Reloader(std::function<void()> reload);
  ~Reloader();
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  // Any thread; never waits for a reload.
  void Request();
  // The stop: no reload starts from now on, and a running one switches
  // nothing once this has returned.
  void Abandon();
  // Runs `apply`, the switch to what a reload read, unless the reloads
  // were abandoned; returns whether it ran.
  bool Apply(const std::function<void()>& apply);

 private:
  struct State {
    std::function<void()> reload;
    std::mutex mu;  // guards the three flags
    std::condition_variable wake;
    bool started = false;
    bool pending = false;
    bool abandoned = false;
    std::mutex applying;  // held while a switch runs
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::lifecycle
