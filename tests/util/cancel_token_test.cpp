#include "util/cancel_token.hpp"

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

// The wake-up runs once, at the cancel or at once when registered after it;
// a cleared or replaced one does not run.
TEST(CancelTokenTest, TheWakeUpRunsOnce) {
  for (const bool cancelledFirst : {false, true}) {
    CancelToken t;
    int stale = 0;
    int woken = 0;
    if (cancelledFirst) t.Cancel();
    t.OnCancel([&] { ++stale; });
    t.OnCancel(nullptr);
    t.OnCancel([&] { ++woken; });
    t.Cancel();
    t.Cancel();
    EXPECT_EQ(woken, 1) << cancelledFirst;
    EXPECT_EQ(stale, cancelledFirst ? 1 : 0) << cancelledFirst;
    EXPECT_TRUE(t.Cancelled());
  }
}

}  // namespace
}  // namespace kestrine::util
