#pragma once

// Helpers for the logging tests: a log-line parser, a fixed time zone and a
// redirected descriptor. The log capture is support/log_capture.hpp.

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace kestrine::logging::testing {

using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// One log-file line with a caller, split into its parts:
// "[LEVEL] time  [file:line]: rest" (rest without the line end).
struct FileLine {
  std::string level, time, file;
  int line = 0;
  std::string rest;
};

inline std::optional<FileLine> ParseFileLine(std::string_view s) {
  FileLine out;
  if (s.empty() || s.front() != '[') return std::nullopt;
  auto close = s.find("] ");
  auto bracket = s.find("  [");
  auto colon = s.find("]: ");
  if (close == s.npos || bracket == s.npos || colon == s.npos || !(close < bracket && bracket < colon)) {
    return std::nullopt;
  }
  out.level = s.substr(1, close - 1);
  out.time = s.substr(close + 2, bracket - close - 2);
  std::string_view caller = s.substr(bracket + 3, colon - bracket - 3);
  auto sep = caller.rfind(':');
  if (sep == caller.npos || sep + 1 == caller.size()) return std::nullopt;
  out.file = caller.substr(0, sep);
  for (char c : caller.substr(sep + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    out.line = out.line * 10 + (c - '0');
  }
  out.rest = s.substr(colon + 3);
  if (out.time.empty() || out.time.find(' ') != std::string::npos) return std::nullopt;
  return out;
}

using support::Lines;

// Sets TZ (a POSIX rule such as "XST-2", needing no zone files) for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Points a standard descriptor (1 or 2) at a file for one scope.
class FdRedirect {
 public:
  FdRedirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target >= 0) {
      ::dup2(target, fd_);
      ::close(target);
    }
  }
  ~FdRedirect() {
    std::fflush(nullptr);
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    }
  }

 private:
  int fd_;
  int saved_;
};

}  // namespace kestrine::logging::testing
