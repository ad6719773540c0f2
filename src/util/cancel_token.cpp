#include "util/cancel_token.hpp"

#include <utility>

namespace kestrine::util {

void CancelToken::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    wake = wake_;
  }
  // Run outside the lock: the callback takes the waiter's own lock.
  if (wake) wake();
}

void CancelToken::OnCancel(std::function<void()> wake) {
  {
    std::lock_guard lock(mu_);
    wake_ = wake;
  }
  if (wake && Cancelled()) wake();
}

}  // namespace kestrine::util
