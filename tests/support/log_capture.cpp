/*
 * Collects log output in memory and lets a test block until a given text turns up. Writers and
 * readers share the text, the call count and the set error under one mutex, and each successful
 * write wakes the waiters. The scope classes point the process-wide logger at a capture and put
 * its defaults back afterwards.
 */
#include "support/log_capture.hpp"

#include <memory>

#include "logging/key_value_formatter.hpp"
#include "logging/log.hpp"
#include "logging/logger.hpp"

namespace kestrine::support {

namespace {

std::size_t count(std::string_view text, std::string_view needle) {
  // An empty needle would be found at the same place for ever.
  if (needle.empty()) return 0;
  std::size_t n = 0;
  // Matches do not overlap: "aaa" holds "aa" once.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

logging::WriteResult LogCapture::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (fail_) return {0, fail_};
  text_.append(bytes);
  cv_.notify_all();
  return {bytes.size(), {}};
}

std::string LogCapture::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void LogCapture::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

std::size_t LogCapture::Count(std::string_view needle) const {
  std::lock_guard lock(mu_);
  return count(text_, needle);
}

bool LogCapture::WaitFor(std::string_view needle, std::size_t times, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The text is checked before any waiting, so a needle already written returns at once. The lock
  // is released during the wait, or Write could not get in.
  return cv_.wait_for(lock, timeout, [&] { return count(text_, needle) >= times; });
}

int LogCapture::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void LogCapture::Fail(kestrine::Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

// For a CapturedLog this runs after its member `log` has been destroyed, so nothing here may use
// it.
LoggerReset::~LoggerReset() {
  logging::Logger& l = logging::StandardLogger();
  l.SetOutput(logging::StderrWriter());
  l.SetErrorOutput(logging::StderrWriter());
  l.SetFormatter(std::make_unique<logging::KeyValueFormatter>());
  l.SetReportCaller(false);
  logging::SetLevel(logging::Level::Info);
}

CapturedLog::CapturedLog() { logging::StandardLogger().SetOutput(log); }

}  // namespace kestrine::support
