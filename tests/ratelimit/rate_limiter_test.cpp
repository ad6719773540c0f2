#include "ratelimit/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kestrine::ratelimit {
namespace {

using namespace std::chrono_literals;

constexpr util::Duration kSecond = util::Duration::Seconds(1);

std::shared_ptr<RateLimiter> manual(std::int64_t size) {
  auto limiter = NewManualRateLimiter(kSecond, size);
  EXPECT_TRUE(limiter.ok()) << limiter.error().Message();
  return *limiter;
}

// Takes tokens until the first refusal; returns how many were granted.
int drain(RateLimiter& limiter) {
  int taken = 0;
  while (!limiter.Get()) ++taken;
  return taken;
}

TEST(NewRateLimiterTest, RejectsNonPositiveArgumentsWithFixedErrors) {
  struct Case {
    std::int64_t size;
    util::Duration interval;
    const Error* want;
    const char* text;
  };
  const Case cases[] = {
      {0, kSecond, &ErrSizeNotPositive, "limit must be greater than zero"},
      {-5, kSecond, &ErrSizeNotPositive, "limit must be greater than zero"},
      {10, util::Duration{}, &ErrInvalidLimit, "invalid limit"},
      {10, util::Duration::Nanoseconds(-1), &ErrInvalidLimit, "invalid limit"},
      // The size is checked first.
      {0, util::Duration{}, &ErrSizeNotPositive, "limit must be greater than zero"},
      {-1, util::Duration::Seconds(-3), &ErrSizeNotPositive, "limit must be greater than zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size=" << c.size << " interval=" << c.interval.ns);
    for (auto limiter : {NewRateLimiter(c.interval, c.size), NewManualRateLimiter(c.interval, c.size)}) {
      ASSERT_FALSE(limiter.ok());
      EXPECT_TRUE(limiter.error().Is(*c.want));
      EXPECT_EQ(limiter.error().Message(), c.text);
    }
  }
}

TEST(RateLimiterTest, FullBucketServesBurstThenRefusesWithFixedError) {
  auto limiter = manual(100);
  EXPECT_EQ(drain(*limiter), 100);
  Error refused = limiter->Get();
  EXPECT_TRUE(refused.Is(ErrRateLimited));
  EXPECT_EQ(refused.Message(), "rate limited");
  EXPECT_EQ(limiter->Available(), 0);
}

TEST(RateLimiterTest, EachTickAddsOneTokenUpToTheSize) {
  auto limiter = manual(3);
  ASSERT_EQ(drain(*limiter), 3);

  limiter->Tick();
  EXPECT_FALSE(limiter->Get());
  EXPECT_TRUE(limiter->Get().Is(ErrRateLimited));

  limiter->Tick();
  limiter->Tick();
  EXPECT_EQ(drain(*limiter), 2);

  // A long idle period stores no more than the size.
  for (int i = 0; i < 1000; ++i) limiter->Tick();
  EXPECT_EQ(limiter->Available(), 3);
  EXPECT_EQ(drain(*limiter), 3);
}

TEST(RateLimiterTest, SizeOneAdmitsOneRequestPerTick) {
  auto limiter = manual(1);
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(limiter->Get());
    EXPECT_TRUE(limiter->Get());
    EXPECT_TRUE(limiter->Get());
    limiter->Tick();
  }
}

// Takers hammer Get while ticks arrive; every token is granted exactly once
// and nobody ever blocks.
TEST(RateLimiterTest, ConcurrentTakersGetExactlySizePlusTicks) {
  constexpr std::int64_t kSize = 500;
  constexpr int kTicks = 2000;
  constexpr int kTakers = 4;
  auto limiter = manual(kSize);

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> granted{0};
  std::atomic<bool> sawOutOfRange{false};
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t) {
    takers.emplace_back([&] {
      while (!stop.load()) {
        if (!limiter->Get()) granted.fetch_add(1);
        std::int64_t n = limiter->Available();
        if (n < 0 || n > kSize) sawOutOfRange.store(true);
      }
    });
  }

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool timedOut = false;
  auto waitFor = [&](auto condition) {
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        return;
      }
      std::this_thread::yield();
    }
  };
  for (int i = 0; i < kTicks && !timedOut; ++i) {
    // Only takers run beside us, so a tick into a non-full bucket is never dropped.
    waitFor([&] { return limiter->Available() < kSize; });
    limiter->Tick();
  }
  waitFor([&] { return limiter->Available() == 0; });
  stop.store(true);
  for (auto& t : takers) t.join();

  ASSERT_FALSE(timedOut);
  EXPECT_FALSE(sawOutOfRange.load());
  EXPECT_EQ(granted.load(), kSize + kTicks);
  EXPECT_TRUE(limiter->Get().Is(ErrRateLimited));
}

// The refill counted on a clock behaves as a periodic tick from creation
// would: one token at each multiple of the interval after creation, however
// seldom the bucket is looked at, never more than the size.
TEST(RateLimiterTest, ClockRefillMatchesTicksCountedFromCreation) {
  std::int64_t now = 1'000'000;  // not zero: ticks count from creation, not from the epoch
  auto clock = [&now] { return now; };
  const std::int64_t second = kSecond.ns;
  auto made = NewRateLimiter(kSecond, 3, clock);
  ASSERT_TRUE(made.ok());
  RateLimiter& limiter = **made;

  struct Step {
    std::int64_t at;        // nanoseconds after creation
    int wantServed;         // requests served when draining then
  };
  const Step steps[] = {
      {0, 3},                   // starts full
      {second - 1, 0},          // the first tick is one interval after creation
      {second, 1},
      {second + second / 2, 0},
      {3 * second - 1, 1},      // the tick at 2s, however late it is looked at
      {3 * second, 1},
      {100 * second, 3},        // a long idle period stores no more than the size
      {100 * second, 0},
      {101 * second + 7, 1},
  };
  for (const Step& s : steps) {
    now = 1'000'000 + s.at;
    EXPECT_EQ(drain(limiter), s.wantServed) << "at " << s.at;
  }
  // Several looks within one interval never add a token twice.
  now = 1'000'000 + 102 * second;
  EXPECT_EQ(limiter.Available(), 1);
  EXPECT_EQ(limiter.Available(), 1);
  EXPECT_FALSE(limiter.Get());
  EXPECT_TRUE(limiter.Get().Is(ErrRateLimited));
}

// The host clock: an emptied bucket gains tokens again, and an idle bucket
// stays capped at its size.
TEST(RateLimiterTest, RefillOnTheHostClock) {
  auto made = NewRateLimiter(util::Duration::Nanoseconds(5'000'000), 2);
  ASSERT_TRUE(made.ok());
  auto limiter = *made;
  ASSERT_EQ(drain(*limiter), 2);

  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (limiter->Get() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "no token was refilled";

  std::this_thread::sleep_for(60ms);  // a dozen periods
  EXPECT_LE(limiter->Available(), 2);
  EXPECT_LE(drain(*limiter), 2);
}

}  // namespace
}  // namespace kestrine::ratelimit
