/*
 * Turns the text of environment variables into typed values, reading through the Getenv it is
 * given, so the results depend on that function and the pid alone. A malformed number, or a value
 * addressed to another process, counts as absent and raises no error.
 */
#include "systemd/environment.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kestrine::systemd {

namespace {

// A whole decimal number, nothing around it.
template <class T>
std::optional<T> number(const char* text) {
  if (text == nullptr) return std::nullopt;
  T value{};
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  // Parsing stops at the first foreign character, so "30s" leaves ptr short of end and is refused.
  if (ec != std::errc() || ptr != end || ptr == text) return std::nullopt;
  return value;
}

bool meantFor(const char* pidText, pid_t pid) {
  std::optional<long long> p = number<long long>(pidText);
  return p && *p == pid;
}

}  // namespace

Getenv ProcessEnvironment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::string NotifySocket(const Getenv& env) {
  const char* s = env("NOTIFY_SOCKET");
  return s == nullptr ? std::string() : std::string(s);
}

std::optional<std::chrono::microseconds> WatchdogInterval(const Getenv& env, pid_t pid) {
  std::optional<std::uint64_t> usec = number<std::uint64_t>(env("WATCHDOG_USEC"));
  // The upper bound keeps the cast to a signed count below from turning negative.
  if (!usec || *usec == 0 || *usec > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  // Only an unset WATCHDOG_PID skips the check; one that is set but malformed disables the
  // watchdog.
  if (const char* p = env("WATCHDOG_PID"); p != nullptr && !meantFor(p, pid)) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(*usec));
}

std::vector<int> ListenFds(const Getenv& env, pid_t pid) {
  if (!meantFor(env("LISTEN_PID"), pid)) return {};
  std::optional<int> n = number<int>(env("LISTEN_FDS"));
  // The cap bounds the list; a count of 2 yields descriptors 3 and 4.
  if (!n || *n <= 0 || *n > 1024) return {};
  std::vector<int> fds;
  for (int i = 0; i < *n; ++i) fds.push_back(kListenFdsStart + i);
  return fds;
}

}  // namespace kestrine::systemd
