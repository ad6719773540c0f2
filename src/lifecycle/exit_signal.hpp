#pragma once

#include <condition_variable>
#include <mutex>

namespace kestrine::lifecycle {

// A one-shot event: Fire wakes every waiter; a wait after the firing returns
// at once. Firing also orders the writes made before it with the waiter's reads.
class ExitSignal {
 public:
  void Fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
  }
  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace kestrine::lifecycle
