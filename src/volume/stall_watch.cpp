#include "volume/stall_watch.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.hpp"

namespace kestrine::volume {

struct StallWatch::State {
  std::mutex mu;  // guards everything below; Look runs under it
  int timer = -1;
  bool started = false;
  bool failed = false;
  std::vector<std::pair<Watched*, Clock::time_point>> watched;  // with when each is looked at next
  std::optional<Clock::time_point> armed;

  // The timer fires at `at`, or never; with the lock held.
  void arm(std::optional<Clock::time_point> at) {
    itimerspec expiry{};
    if (at) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
      // Zero would disarm it; a time past fires at once.
      expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      expiry.it_value.tv_nsec = static_cast<long>(std::max<std::int64_t>(ns % 1'000'000'000, 1));
    }
    if (::timerfd_settime(timer, at ? TFD_TIMER_ABSTIME : 0, &expiry, nullptr) == 0) armed = at;
  }

  // The timer and the thread, on first use; with the lock held.
  bool start(State* self) {
    if (started) return !failed;
    started = true;
    // The steady clock is the monotonic one.
    timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
      logging::Warnf("volume: no timer to watch for calls that stall: {}", std::strerror(errno));
      failed = true;
      return false;
    }
    try {
      std::thread([self] { self->run(); }).detach();
    } catch (const std::system_error& e) {
      logging::Warnf("volume: no thread to watch for calls that stall: {}", e.what());
      failed = true;
    }
    return !failed;
  }

  void run() {
    for (;;) {
      std::uint64_t expirations = 0;
      if (::read(timer, &expirations, sizeof expirations) < 0 && errno != EINTR && errno != EAGAIN) return;
      std::lock_guard lock(mu);
      armed.reset();
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> next;
      for (auto it = watched.begin(); it != watched.end();) {
        if (it->second <= now) {
          std::optional<Clock::time_point> again = it->first->Look(now);
          if (!again) {
            it = watched.erase(it);
            continue;
          }
          it->second = *again;
        }
        if (!next || it->second < *next) next = it->second;
        ++it;
      }
      if (next) arm(next);
    }
  }
};

StallWatch::StallWatch() : state_(new State) {}

bool StallWatch::Watch(Watched* w, Clock::time_point first) {
  std::lock_guard lock(state_->mu);
  if (!state_->start(state_)) return false;
  state_->watched.emplace_back(w, first);
  if (!state_->armed || first < *state_->armed) state_->arm(first);
  return true;
}

void StallWatch::Unwatch(Watched* w) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->watched, [w](const auto& entry) { return entry.first == w; });
  // Nothing left to look at: the timer must not wake the thread for nothing.
  if (state_->watched.empty() && state_->armed) state_->arm(std::nullopt);
}

StallWatch& ProcessStallWatch() {
  static StallWatch* watch = new StallWatch;
  return *watch;
}

}  // namespace kestrine::volume
