#pragma once

// Text forms of wall-clock instants in the process's local time zone.

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrine::logging {

using TimePoint = std::chrono::system_clock::time_point;

// Appends "2006-01-02T15:04:05.123456789+02:00": up to nine fractional
// digits with trailing zeros removed (none when the fraction is zero), "Z"
// for a zero offset.
void AppendRfc3339(std::string& out, TimePoint t);

// Appends "2006-01-02 15:04:05.123456789 +0200 CEST": the same fraction
// rule, the offset as sign and four digits, then the zone's name.
void AppendLongTime(std::string& out, TimePoint t);

// AppendRfc3339 for a stream of nearby instants: the calendar conversion
// is done once per second. Not thread-safe; the logger holds its lock.
class Rfc3339Cache {
 public:
  void Append(std::string& out, TimePoint t);

 private:
  std::int64_t second_ = INT64_MIN;
  std::string head_;  // "2006-01-02T15:04:05"
  std::string zone_;  // "Z" or "+02:00"
};

}  // namespace kestrine::logging
