#include "logging/line_formatter.hpp"

#include <gtest/gtest.h>

#include "logging/test_support.hpp"

namespace kestrine::logging {
namespace {

using testing::ScopedTimeZone;

// 2024-05-17T08:30:12.0417+02:00 in zone XST-2.
const TimePoint kTime = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
    std::chrono::seconds(1715927412) + std::chrono::nanoseconds(41'700'000)));

// The views in message and want point at string literals, so they stay valid for the whole test. A
// false caller leaves the bracketed file and line out but keeps the colon after it.
struct LineCase {
  const char* name;
  Level level;
  std::string_view message;
  Fields fields;
  bool caller;
  std::string_view want;
};

TEST(LineFormatterTest, GoldenLines) {
  ScopedTimeZone tz("XST-2");
  const auto kError = Error::New("broken pipe");
  // Fields keep their given order here. The unsigned and floating-point ones vanish, and an empty
  // string still prints its key, as in "s= ". In the placeholder row, a gives "a=x%extends%y
  // %extends%", b replaces the first mark to give "a=xb=2 %extends%y %extends%", and the final
  // removal leaves "a=xb=2 y %extends%".
  const LineCase cases[] = {
      {"plain", Level::Info, "Server is running on 127.0.0.1:8080", {}, true,
       "[INFO] 2024-05-17T08:30:12.0417+02:00  [/build/server.cpp:212]:  Server is running on "
       "127.0.0.1:8080\n"},
      {"fields in order, error left out", Level::Error,
       "Failed to write healthz response to client",
       {{"method", "GET"}, {"error", kError}, {"path", "/healthz"}}, true,
       "[ERROR] 2024-05-17T08:30:12.0417+02:00  [/build/server.cpp:212]: method=GET path=/healthz "
       " Failed to write healthz response to client\n"},
      {"only an error field", Level::Error, "m", {{"error", kError}}, true,
       "[ERROR] 2024-05-17T08:30:12.0417+02:00  [/build/server.cpp:212]:  m\n"},
      {"shown and hidden kinds", Level::Debug, "m",
       {{"n", std::int64_t{-42}}, {"i", 7}, {"ok", true}, {"u", 7u}, {"f", 1.5}, {"s", ""},
        {"t", kTime}},
       true,
       "[DEBUG] 2024-05-17T08:30:12.0417+02:00  [/build/server.cpp:212]: n=-42 i=7 ok=true s= "
       "t=2024-05-17 08:30:12.0417 +0200 XST  m\n"},
      {"no caller", Level::Warning, "careful", {}, false,
       "[WARNING] 2024-05-17T08:30:12.0417+02:00  :  careful\n"},
      {"message with its own line end", Level::Error, "ListenAndServe Error: closed\n", {}, true,
       "[ERROR] 2024-05-17T08:30:12.0417+02:00  [/build/server.cpp:212]:  ListenAndServe Error: "
       "closed\n\n"},
      {"placeholders in the message stay", Level::Info, "%levelname% %extends% %time% 100%", {},
       true,
       "[INFO] 2024-05-17T08:30:12.0417+02:00  [/build/server.cpp:212]:  %levelname% %extends% "
       "%time% 100%\n"},
      // A field value holding the field placeholder: the next field and the
      // final removal take the first occurrence, which is inside the value.
      {"placeholder in a field value", Level::Info, "m", {{"a", "x%extends%y"}, {"b", 2}}, false,
       "[INFO] 2024-05-17T08:30:12.0417+02:00  : a=xb=2 y %extends% m\n"},
      {"level outside the table", static_cast<Level>(9), "m", {}, false,
       "[UNKNOWN] 2024-05-17T08:30:12.0417+02:00  :  m\n"},
  };
  for (const auto& c : cases) {
    Entry e;
    e.time = kTime;
    e.level = c.level;
    e.message = c.message;
    e.fields = &c.fields;
    // File and line are filled in below even when this flag is false, so the rows without a caller
    // show that the flag decides, not an empty file name.
    e.hasCaller = c.caller;
    e.callerFile = "/build/server.cpp";
    e.callerLine = 212;
    LineFormatter f;
    std::string out;
    f.Format(e, out);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kestrine::logging
