#include "lifecycle/reloader.hpp"

#include <thread>
#include <utility>

namespace kestrine::lifecycle {

Reloader::Reloader(std::function<void()> reload) : state_(std::make_shared<State>()) {
  state_->reload = std::move(reload);
}

Reloader::~Reloader() { Abandon(); }

void Reloader::Request() {
  std::unique_lock lock(state_->mu);
  if (state_->abandoned) return;
  state_->pending = true;
  if (state_->started) {
    lock.unlock();
    state_->wake.notify_one();
    return;
  }
  state_->started = true;
  // Detached: a reload stuck in a hung file system cannot hold the stop.
  std::thread([state = state_] {
    std::unique_lock l(state->mu);
    for (;;) {
      state->wake.wait(l, [&] { return state->pending || state->abandoned; });
      if (state->abandoned) return;
      state->pending = false;
      l.unlock();
      state->reload();
      l.lock();
    }
  }).detach();
}

void Reloader::Abandon() {
  {
    std::lock_guard lock(state_->mu);
    state_->abandoned = true;
  }
  state_->wake.notify_one();
  // A switch under way ends first; later ones see the flag.
  std::lock_guard wait(state_->applying);
}

bool Reloader::Apply(const std::function<void()>& apply) {
  std::lock_guard switching(state_->applying);
  {
    std::lock_guard lock(state_->mu);
    if (state_->abandoned) return false;
  }
  apply();
  return true;
}

}  // namespace kestrine::lifecycle
