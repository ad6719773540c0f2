#include "util/throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace kestrine::util {
namespace {

// A burst goes through, the rest is counted, and the count comes with the
// next event let through once the rate allows one again.
TEST(ThrottleTest, LetsABurstThroughThenCountsWhatItHoldsBack) {
  Throttle t(10, 3);
  std::int64_t skipped = -1;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.Allow(skipped)) << i;
    EXPECT_EQ(skipped, 0);
  }
  int held = 0;
  int passed = 0;
  for (int i = 0; i < 50; ++i) {
    if (t.Allow(skipped)) {
      ++passed;  // only if the machine stalled long enough to refill one
    } else {
      ++held;
    }
  }
  EXPECT_GE(held, 45);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(t.Allow(skipped));
  if (passed == 0) {
    EXPECT_EQ(skipped, held);
  }
}

}  // namespace
}  // namespace kestrine::util
