#pragma once

// What the logger writes, kept for the tests to read and wait on. For the
// tests that link the logging library.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/writer.hpp"

namespace kestrine::support {

// Keeps every write, from any thread; can be told to fail with a fixed error.
class LogCapture : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view bytes) override;

  std::string Text() const;
  void Clear();
  // How often `needle` occurs in what was written.
  std::size_t Count(std::string_view needle) const;
  // True once `needle` has been written `times` times (waits up to `timeout`).
  bool WaitFor(std::string_view needle, std::size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The calls of Write so far, failed ones included.
  int Calls() const;
  // Every write fails with `err` until it is set back to no error.
  void Fail(kestrine::Error err);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string text_;
  int calls_ = 0;
  kestrine::Error fail_;
};

// Puts the process-wide logger back to its start-up state when a test ends.
class LoggerReset {
 public:
  LoggerReset() = default;
  ~LoggerReset();
  LoggerReset(const LoggerReset&) = delete;
  LoggerReset& operator=(const LoggerReset&) = delete;
};

// The process-wide logger writes into `log` for one scope.
class CapturedLog : public LoggerReset {
 public:
  CapturedLog();
  LogCapture& operator*() const { return *log; }
  LogCapture* operator->() const { return log.get(); }

  const std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
};

}  // namespace kestrine::support
