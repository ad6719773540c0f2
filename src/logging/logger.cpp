/*
 * Renders each entry and writes it under one mutex, so entries of concurrent threads do not mix
 * and no setter can swap the output or formatter halfway. The formatter fills a shared line
 * buffer, which goes to the output in one call. The standard writers are function-local statics,
 * created on first use, so the logger's constructor can already rely on them.
 */
#include "logging/logger.hpp"

#include <unistd.h>

#include "logging/key_value_formatter.hpp"

namespace kestrine::logging {

Logger::Logger()
    : output_(StderrWriter()),
      formatter_(std::make_unique<KeyValueFormatter>()),
      errorOutput_(StderrWriter()) {}

void Logger::SetOutput(std::shared_ptr<Writer> output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void Logger::SetFormatter(std::unique_ptr<Formatter> formatter) {
  std::lock_guard lock(mu_);
  formatter_ = std::move(formatter);
}

void Logger::SetReportCaller(bool on) {
  std::lock_guard lock(mu_);
  reportCaller_ = on;
}

void Logger::SetErrorOutput(std::shared_ptr<Writer> output) {
  std::lock_guard lock(mu_);
  errorOutput_ = std::move(output);
}

void Logger::Write(Level level, const std::source_location& where, std::string_view message,
                   const Fields* fields) {
  static const Fields kNoFields;
  Entry entry;
  // Taken before the lock, so it is the time of the call, not of the end of a wait; competing
  // threads may therefore write slightly out of time order.
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = message;
  entry.fields = fields != nullptr ? fields : &kNoFields;
  entry.callerFile = where.file_name();
  entry.callerLine = where.line();

  std::lock_guard lock(mu_);
  if (!output_ || !formatter_) return;
  entry.hasCaller = reportCaller_;
  line_.clear();
  try {
    formatter_->Format(entry, line_);
  } catch (...) {
    // Only allocation can fail here; the entry is dropped.
    return;
  }
  WriteResult r = output_->Write(line_);
  if (r.error && errorOutput_) {
    // The entry's text is no longer needed, so its buffer is reused. The result of this second
    // write is ignored, which keeps a failing error output from causing further reports.
    line_.assign("Failed to write to log, ");
    line_ += r.error.Message();
    line_ += '\n';
    errorOutput_->Write(line_);
  }
}

Logger& StandardLogger() {
  // Never destroyed: threads may still log while the process exits.
  static Logger* logger = new Logger();
  return *logger;
}

std::shared_ptr<Writer> StderrWriter() {
  static const auto w = std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr");
  return w;
}

std::shared_ptr<Writer> StdoutWriter() {
  static const auto w = std::make_shared<FdWriter>(STDOUT_FILENO, "/dev/stdout");
  return w;
}

}  // namespace kestrine::logging
