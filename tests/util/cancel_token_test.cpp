#include "util/cancel_token.hpp"

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

// The watch runs once, when the waiting side first registers its wake-up
// (or at once when it already has); clearing the wake-up does not count.
TEST(CancelTokenTest, TheWatchRunsOnceWhenSomeoneWaits) {
  for (const bool waitedFirst : {false, true}) {
    CancelToken t;
    int watched = 0;
    int woken = 0;
    t.OnCancel(nullptr);
    if (waitedFirst) t.OnCancel([&] { ++woken; });
    t.WhenWaited([&] { ++watched; });
    EXPECT_EQ(watched, waitedFirst ? 1 : 0);
    t.OnCancel([&] { ++woken; });
    t.OnCancel(nullptr);
    t.OnCancel([&] { ++woken; });
    EXPECT_EQ(watched, 1) << waitedFirst;
    t.Cancel();
    t.Cancel();
    EXPECT_EQ(woken, 1) << waitedFirst;
    EXPECT_TRUE(t.Cancelled());
  }
}

}  // namespace
}  // namespace kestrine::util
