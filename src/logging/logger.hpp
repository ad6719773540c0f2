#pragma once

// The process-wide logger's state: output, formatter and caller recording,
// changed and used under one lock. The level lives apart, in an atomic.

#include <chrono>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/entry.hpp"
#include "logging/log.hpp"
#include "logging/writer.hpp"

namespace kestrine::logging {

class Logger {
 public:
  // Standard error, key=value lines without timestamps, no caller.
  Logger();

  void SetOutput(std::shared_ptr<Writer> output);
  void SetFormatter(std::unique_ptr<Formatter> formatter);
  void SetReportCaller(bool on);
  // Where "Failed to write to log, ..." goes; standard error by default.
  void SetErrorOutput(std::shared_ptr<Writer> output);

  // Renders and writes one entry whose level has passed the test. A failed
  // write is reported on the error output and the entry is dropped.
  void Write(Level level, const std::source_location& where, std::string_view message,
             const Fields* fields);

 private:
  std::mutex mu_;
  std::shared_ptr<Writer> output_;
  std::unique_ptr<Formatter> formatter_;
  bool reportCaller_ = false;
  std::shared_ptr<Writer> errorOutput_;
  std::string line_;  // reused for every entry
};

// The one logger of the process.
Logger& StandardLogger();

// Standard error and standard output as writers.
std::shared_ptr<Writer> StderrWriter();
std::shared_ptr<Writer> StdoutWriter();

}  // namespace kestrine::logging
