/*
 * Checks how the socket, watchdog and notify settings are read, using tables of variables in place
 * of the real environment.
 */
#include "systemd/environment.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kestrine::systemd {
namespace {

// The map is captured by value, so the returned pointers stay valid as long as the function object
// that gave them, even when `vars` was a temporary.
Getenv From(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Passed in as the caller's own process id, so cases can match or miss it whatever id the test
// runs under.
constexpr pid_t kPid = 4242;

TEST(Environment, ListenFdsOnlyForThisProcess) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<int> fds;
  };
  // Descriptors count up from 3, so a count of 2 gives {3, 4}. A count that is zero, negative or
  // not wholly digits gives none.
  const Case cases[] = {
      {{}, {}},
      {{{"LISTEN_FDS", "1"}}, {}},  // no LISTEN_PID: not ours to take
      {{{"LISTEN_FDS", "1"}, {"LISTEN_PID", "4242"}}, {3}},
      {{{"LISTEN_FDS", "2"}, {"LISTEN_PID", "4242"}}, {3, 4}},
      {{{"LISTEN_FDS", "1"}, {"LISTEN_PID", "4243"}}, {}},  // meant for a parent or a child
      {{{"LISTEN_FDS", "0"}, {"LISTEN_PID", "4242"}}, {}},
      {{{"LISTEN_FDS", "x"}, {"LISTEN_PID", "4242"}}, {}},
      {{{"LISTEN_FDS", "1 "}, {"LISTEN_PID", "4242"}}, {}},
      {{{"LISTEN_FDS", "-1"}, {"LISTEN_PID", "4242"}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListenFds(From(c.vars), kPid), c.fds);
  }
}

TEST(Environment, WatchdogInterval) {
  using std::chrono::microseconds;
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<microseconds> interval;
  };
  // Without WATCHDOG_PID the interval applies to whoever asks; with it, the id must match. Zero
  // and a value with a unit both mean no watchdog.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"WATCHDOG_USEC", "30000000"}}, microseconds(30000000)},
      {{{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "4242"}}, microseconds(30000000)},
      {{{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "1"}}, std::nullopt},
      {{{"WATCHDOG_USEC", "0"}}, std::nullopt},
      {{{"WATCHDOG_USEC", "30s"}}, std::nullopt},
      {{{"WATCHDOG_USEC", "18446744073709551615"}}, std::nullopt},  // "infinity"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WatchdogInterval(From(c.vars), kPid), c.interval);
  }
  // The "@" of an abstract address is kept as it stands, and an unset variable reads as empty.
  EXPECT_EQ(NotifySocket(From({{"NOTIFY_SOCKET", "@/org/x"}})), "@/org/x");
  EXPECT_EQ(NotifySocket(From({})), "");
}

}  // namespace
}  // namespace kestrine::systemd
