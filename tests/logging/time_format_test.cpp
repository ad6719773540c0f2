/*
 * Checks two text forms of a time point, RFC 3339 and a longer one with offset and zone name,
 * against fixed strings in several zones. One test feeds each instant to the direct and the cached
 * formatter; the other keeps a single cache across changing instants and compares it with the
 * direct result. TZ is process-wide, so each ScopedTimeZone must be in place before anything is
 * formatted.
 */
#include "logging/time_format.hpp"

#include <gtest/gtest.h>

#include "logging/test_support.hpp"

namespace kestrine::logging {
namespace {

using testing::ScopedTimeZone;

// 2024-05-17T06:30:12Z plus `nanos`.
TimePoint at(std::int64_t nanos, std::int64_t seconds = 1715927412) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(seconds) +
                                                                   std::chrono::nanoseconds(nanos)));
}

struct TimeCase {
  const char* tz;
  TimePoint t;
  std::string_view rfc3339;
  std::string_view longForm;
};

TEST(TimeFormatTest, LocalFormsWithTrimmedFraction) {
  // POSIX offsets count westward, so XST-2 is two hours ahead of UTC and 06:30:12 becomes
  // 08:30:12+02:00. Trailing zeros of the fraction are dropped: 41,700,000 ns reads .0417, and a
  // whole second has no fraction.
  const TimeCase cases[] = {
      {"UTC0", at(0), "2024-05-17T06:30:12Z", "2024-05-17 06:30:12 +0000 UTC"},
      {"XST-2", at(41'700'000), "2024-05-17T08:30:12.0417+02:00",
       "2024-05-17 08:30:12.0417 +0200 XST"},
      {"XST-2", at(500'000'000), "2024-05-17T08:30:12.5+02:00", "2024-05-17 08:30:12.5 +0200 XST"},
      {"XST-2", at(1), "2024-05-17T08:30:12.000000001+02:00",
       "2024-05-17 08:30:12.000000001 +0200 XST"},
      {"<-0330>3:30", at(123'456'789), "2024-05-17T03:00:12.123456789-03:30",
       "2024-05-17 03:00:12.123456789 -0330 -0330"},
      // Crossing midnight into the next day, and an instant before 1970.
      {"YST-23", at(0), "2024-05-18T05:30:12+23:00", "2024-05-18 05:30:12 +2300 YST"},
      {"UTC0", at(-1, 0), "1969-12-31T23:59:59.999999999Z", "1969-12-31 23:59:59.999999999 +0000 UTC"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    std::string rfc;
    AppendRfc3339(rfc, c.t);
    EXPECT_EQ(rfc, c.rfc3339) << c.tz;
    std::string cached;
    Rfc3339Cache cache;
    cache.Append(cached, c.t);
    EXPECT_EQ(cached, c.rfc3339) << c.tz;
    std::string longForm;
    AppendLongTime(longForm, c.t);
    EXPECT_EQ(longForm, c.longForm) << c.tz;
  }
}

TEST(TimeFormatTest, CacheFollowsSecondsAndFractions) {
  ScopedTimeZone tz("XST-2");
  Rfc3339Cache cache;
  std::string out;
  // The one cache sees seconds 12.999999999, 13, 13.25 and then 12 again: a new second, another
  // fraction in the same second, and a step backwards.
  for (TimePoint t : {at(999'999'999), at(1'000'000'000), at(1'250'000'000), at(0)}) {
    out.clear();
    cache.Append(out, t);
    std::string direct;
    AppendRfc3339(direct, t);
    EXPECT_EQ(out, direct);
  }
  EXPECT_EQ(out, "2024-05-17T08:30:12+02:00");
}

}  // namespace
}  // namespace kestrine::logging
