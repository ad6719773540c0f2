// Placeholder logger: key=value lines on standard error. Replaced by the
// full logger with formatters and the rotating file.
#include "logging/log.hpp"

#include <cstdio>
#include <mutex>

#include "logging/setup.hpp"

namespace kestrine::logging {

namespace detail {
std::atomic<int> currentLevel{static_cast<int>(Level::Info)};
}  // namespace detail

namespace {
std::mutex mu;
const char* LevelWord(Level l) {
  static const char* words[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  int i = static_cast<int>(l);
  return i >= 0 && i < 7 ? words[i] : "unknown";
}
}  // namespace

void SetLevel(Level level) { detail::currentLevel.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(detail::currentLevel.load()); }

void Emit(Level level, const std::source_location&, std::string message, Fields) {
  std::lock_guard lock(mu);
  std::fprintf(stderr, "level=%s msg=\"%s\"\n", LevelWord(level), message.c_str());
}

class FileRotator {};

void InitDefaultLog() { SetLevel(Level::Info); }
void Init(std::unique_ptr<FileRotator>, std::string_view) {}
std::unique_ptr<FileRotator> NewConfig(const std::string&, std::int64_t, util::Duration) {
  return std::make_unique<FileRotator>();
}

}  // namespace kestrine::logging
