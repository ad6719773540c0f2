#pragma once

// Helpers for the logging tests: temporary directories, file reads, a fixed
// time zone, a writer that keeps what it gets, and a logger reset.

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "logging/key_value_formatter.hpp"
#include "logging/logger.hpp"
#include "logging/writer.hpp"

namespace kestrine::logging::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrine-log-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// True when all of `text` matches the ECMAScript expression `re`.
inline bool FullyMatches(const std::string& text, const std::string& re) {
  return std::regex_match(text, std::regex(re));
}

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

// Keeps every write; can be told to fail with a fixed error.
class CaptureWriter : public Writer {
 public:
  WriteResult Write(std::string_view bytes) override {
    ++calls;
    if (fail) return {0, fail};
    text.append(bytes);
    return {bytes.size(), {}};
  }
  std::string text;
  int calls = 0;
  Error fail;
};

// Puts the process-wide logger back to its start-up state when a test ends.
class LoggerReset {
 public:
  ~LoggerReset() {
    Logger& l = StandardLogger();
    l.SetOutput(StderrWriter());
    l.SetErrorOutput(StderrWriter());
    l.SetFormatter(std::make_unique<KeyValueFormatter>());
    l.SetReportCaller(false);
    SetLevel(Level::Info);
  }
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
