/*
 * Compares whole lines from the key=value formatter with expected text, in its plain form and its
 * coloured terminal form. The callable given to the constructor picks the form, so each test
 * passes its own and needs no real terminal. A table test sends entries through render() to a
 * formatter of each form, and two smaller tests cover how often the callable is asked and what the
 * time key looks like.
 */
#include "logging/key_value_formatter.hpp"

#include <gtest/gtest.h>

#include "logging/test_support.hpp"
#include "logging/time_format.hpp"

namespace kestrine::logging {
namespace {

struct KvCase {
  const char* name;
  Level level;
  std::string_view message;
  Fields fields;
  std::string plain;
  std::string terminal;
};

// The entry carries the current time, so exact comparison works just with formatters built without
// timestamps. It points at the caller's fields instead of copying them; a temporary {} argument
// lives long enough because Format finishes inside this call.
std::string render(KeyValueFormatter& f, Level level, std::string_view message,
                   const Fields& fields) {
  Entry e;
  e.time = std::chrono::system_clock::now();
  e.level = level;
  e.message = message;
  e.fields = &fields;
  e.callerFile = "/ignored.cpp";
  e.callerLine = 1;
  e.hasCaller = true;  // never shown in these lines
  std::string out;
  f.Format(e, out);
  return out;
}

// The max keeps resize from cutting a longer string. Width is in bytes, so this suits ASCII: the
// six-byte, four-character message in the table would get 38 spaces here instead of the 40 it
// needs, which is why that row spells them out.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s);
  out.resize(std::max(width, s.size()), ' ');
  return out;
}

TEST(KeyValueFormatterTest, GoldenLines) {
  testing::ScopedTimeZone tz("UTC0");
  const TimePoint t{std::chrono::seconds(1715927412)};
  // The terminal form drops one trailing line end before padding, so the expected text here has
  // none, while the plain form keeps it as an escaped \n inside quotes.
  const std::string pad44 = pad("kestrine version: 1.0.0", 44);
  const std::string long50(50, 'x');
  const KvCase cases[] = {
      {"version line", Level::Info, "kestrine version: 1.0.0\n", {},
       "level=info msg=\"kestrine version: 1.0.0\\n\"\n",
       "\x1b[36mINFO\x1b[0m " + pad44 + " \n"},
      {"bare message", Level::Info, "ok", {}, "level=info msg=ok\n",
       "\x1b[36mINFO\x1b[0m " + pad("ok", 44) + " \n"},
      {"warning word", Level::Warning, "Use default config", {},
       "level=warning msg=\"Use default config\"\n",
       "\x1b[33mWARN\x1b[0m " + pad("Use default config", 44) + " \n"},
      {"fields sorted by name", Level::Error, "scrape failed",
       {{"z", "1"}, {"error", Error::New("no such volume")}, {"a", true}, {"n", 5}, {"t", t}},
       "level=error msg=\"scrape failed\" a=true error=\"no such volume\" n=5 "
       "t=\"2024-05-17 06:30:12 +0000 UTC\" z=1\n",
       "\x1b[31mERRO\x1b[0m " + pad("scrape failed", 44) + "  \x1b[31ma\x1b[0m=true \x1b[31merror" +
           "\x1b[0m=\"no such volume\" \x1b[31mn\x1b[0m=5 \x1b[31mt\x1b[0m=\"2024-05-17 06:30:12 " +
           "+0000 UTC\" \x1b[31mz\x1b[0m=1\n"},
      {"empty message", Level::Debug, "", {{"path", "/var/log"}}, "level=debug path=/var/log\n",
       "\x1b[37mDEBU\x1b[0m " + pad("", 44) + "  \x1b[37mpath\x1b[0m=/var/log\n"},
      // Padding counts characters, not bytes; long messages are not cut.
      {"multi-byte message", Level::Trace, "d\xc3\xa9j\xc3\xa0", {},
       "level=trace msg=\"d\xc3\xa9j\xc3\xa0\"\n",
       "\x1b[37mTRAC\x1b[0m d\xc3\xa9j\xc3\xa0" + std::string(40, ' ') + " \n"},
      {"long message", Level::Fatal, long50, {}, "level=fatal msg=" + long50 + "\n",
       "\x1b[31mFATA\x1b[0m " + long50 + " \n"},
      {"only one line end dropped", Level::Panic, "a\n\n", {}, "level=panic msg=\"a\\n\\n\"\n",
       "\x1b[31mPANI\x1b[0m " + pad("a\n", 44) + " \n"},
  };
  for (const auto& c : cases) {
    // Each form needs its own formatter, since the answer of the callable is kept after the first
    // entry.
    KeyValueFormatter plain(false, [] { return false; });
    EXPECT_EQ(render(plain, c.level, c.message, c.fields), c.plain) << c.name;
    KeyValueFormatter terminal(false, [] { return true; });
    EXPECT_EQ(render(terminal, c.level, c.message, c.fields), c.terminal) << c.name;
  }
}

TEST(KeyValueFormatterTest, TerminalQueryIsAskedOnce) {
  int asked = 0;
  // True for the first call and false afterwards: if the formatter asked again, the second line
  // would lose its colour prefix, which is the five bytes compared below.
  KeyValueFormatter f(false, [&] {
    ++asked;
    return asked == 1;  // a later answer would switch forms
  });
  EXPECT_EQ(render(f, Level::Info, "a", {}).substr(0, 5), "\x1b[36m");
  EXPECT_EQ(render(f, Level::Info, "b", {}).substr(0, 5), "\x1b[36m");
  EXPECT_EQ(asked, 1);
}

TEST(KeyValueFormatterTest, TimestampsWhenAsked) {
  // POSIX zone strings count westward, so XST-2 is two hours ahead of UTC: 06:30:12 UTC prints as
  // 08:30:12+02:00. The 5 ms added below must not show.
  testing::ScopedTimeZone tz("XST-2");
  KeyValueFormatter f(true, [] { return false; });
  // Level and fields stay unset, so the expected line also relies on an Entry defaulting to info
  // and to no fields.
  Entry e;
  e.time = TimePoint{std::chrono::seconds(1715927412) + std::chrono::milliseconds(5)};
  e.message = "m";
  std::string out;
  f.Format(e, out);
  EXPECT_EQ(out, "time=\"2024-05-17T08:30:12+02:00\" level=info msg=m\n");
}

}  // namespace
}  // namespace kestrine::logging
