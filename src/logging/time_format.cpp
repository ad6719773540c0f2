/*
 * Turns instants into local-time text by appending to the caller's string. Each public form splits
 * the instant into whole seconds and nanoseconds, converts the seconds to calendar fields, then
 * appends date and time, fraction and offset in turn. The cache keeps the parts that stay the same
 * within a second and renders only the fraction anew.
 */
#include "logging/time_format.hpp"

#include <time.h>

#include <cstdlib>

namespace kestrine::logging {

namespace {

struct Split {
  std::int64_t seconds;  // since the epoch, rounded down
  std::int64_t nanos;    // 0 .. 999'999'999
};

Split split(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t n = ns % 1'000'000'000;
  // Division rounds toward zero, so instants before the epoch need a correction: -1 ns gives 0 and
  // -1, which becomes second -1 with 999,999,999 ns.
  if (n < 0) {
    n += 1'000'000'000;
    --s;
  }
  return {s, n};
}

struct tm localOf(std::int64_t seconds) {
  struct tm tm {};
  time_t tt = static_cast<time_t>(seconds);
  // When the local conversion fails, UTC fields are used, so the caller still gets a usable time.
  if (localtime_r(&tt, &tm) == nullptr) gmtime_r(&tt, &tm);
  return tm;
}

void appendDigits(std::string& out, long v, int width) {
  char buf[24];
  int i = 0;
  unsigned long u = static_cast<unsigned long>(v < 0 ? -v : v);
  // Digits are collected lowest first and written out in reverse. The width condition adds the
  // leading zeros: 7 at width 2 is stored as '7', '0' and comes out as "07".
  do {
    buf[i++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 || i < width);
  if (v < 0) out += '-';
  while (i > 0) out += buf[--i];
}

// "2006-01-02" + sep + "15:04:05".
void appendCivil(std::string& out, const struct tm& tm, char sep) {
  appendDigits(out, static_cast<long>(tm.tm_year) + 1900, 4);
  out += '-';
  appendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  appendDigits(out, tm.tm_mday, 2);
  out += sep;
  appendDigits(out, tm.tm_hour, 2);
  out += ':';
  appendDigits(out, tm.tm_min, 2);
  out += ':';
  appendDigits(out, tm.tm_sec, 2);
}

void appendFraction(std::string& out, std::int64_t nanos) {
  if (nanos == 0) return;
  int digits = 9;
  // Ends because nanos is not zero here. For 5,000,000 six zeros go, leaving 5 with 3 digits, and
  // the padding gives ".005".
  while (nanos % 10 == 0) {
    nanos /= 10;
    --digits;
  }
  out += '.';
  appendDigits(out, static_cast<long>(nanos), digits);
}

// Offset as "+hh" + sep + "mm"; seconds of the offset are dropped.
void appendOffset(std::string& out, long gmtoff, bool colon) {
  out += gmtoff < 0 ? '-' : '+';
  // The sign is already written, so the rest works on the magnitude: -19800 s is 330 minutes,
  // hence 05 and 30.
  long minutes = std::labs(gmtoff) / 60;
  appendDigits(out, minutes / 60, 2);
  if (colon) out += ':';
  appendDigits(out, minutes % 60, 2);
}

void appendRfc3339Zone(std::string& out, long gmtoff) {
  if (gmtoff == 0) {
    out += 'Z';
  } else {
    appendOffset(out, gmtoff, true);
  }
}

}  // namespace

void AppendRfc3339(std::string& out, TimePoint t) {
  Split s = split(t);
  struct tm tm = localOf(s.seconds);
  appendCivil(out, tm, 'T');
  appendFraction(out, s.nanos);
  appendRfc3339Zone(out, tm.tm_gmtoff);
}

void AppendLongTime(std::string& out, TimePoint t) {
  Split s = split(t);
  struct tm tm = localOf(s.seconds);
  appendCivil(out, tm, ' ');
  appendFraction(out, s.nanos);
  out += ' ';
  appendOffset(out, tm.tm_gmtoff, false);
  out += ' ';
  if (tm.tm_zone != nullptr) out += tm.tm_zone;
}

void Rfc3339Cache::Append(std::string& out, TimePoint t) {
  Split s = split(t);
  // The initial INT64_MIN can't equal a second derived from a 64-bit nanosecond count, so the
  // first call always fills the cache.
  if (s.seconds != second_) {
    struct tm tm = localOf(s.seconds);
    head_.clear();
    appendCivil(head_, tm, 'T');
    zone_.clear();
    appendRfc3339Zone(zone_, tm.tm_gmtoff);
    second_ = s.seconds;
  }
  out += head_;
  appendFraction(out, s.nanos);
  out += zone_;
}

}  // namespace kestrine::logging
