#pragma once

// One log entry as the formatters see it.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "logging/log.hpp"

namespace kestrine::logging {

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string_view message;
  const Fields* fields = nullptr;  // never null when set by the logger
  // Set only while caller recording is on.
  bool hasCaller = false;
  std::string_view callerFile;
  std::uint_least32_t callerLine = 0;
};

// Renders an entry into the bytes of one line, line end included. Appends
// to `out`, which the logger reuses between entries. Never fails.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual void Format(const Entry& entry, std::string& out) = 0;
};

}  // namespace kestrine::logging
