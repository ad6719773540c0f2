#pragma once

// Looks at the scrapes' walks over their volumes when one may have stalled
// in a call, so that the volumes after it can be examined elsewhere. Its
// one thread sleeps on a kernel timer that a walk arms when it starts and
// disarms when it ends: a walk that answers in time wakes nobody.

#include <chrono>
#include <optional>

namespace kestrine::volume {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  class Watched {
   public:
    virtual ~Watched() = default;
    // On the watch's thread at `now`, with the watch's lock held: acts on a
    // stall and says when to look again, or nothing to stop watching.
    virtual std::optional<Clock::time_point> Look(Clock::time_point now) = 0;
  };

  StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Looks at `w` at `first`, then as it asks, until Unwatch. False when the
  // watch has no timer or thread (the walk then goes unwatched).
  bool Watch(Watched* w, Clock::time_point first);
  // After this, `w` is never looked at again.
  void Unwatch(Watched* w);

 private:
  struct State;
  State* state_;  // shared with the detached thread, never freed
};

// The watch of the process; its thread starts with the first walk watched.
StallWatch& ProcessStallWatch();

}  // namespace kestrine::volume
