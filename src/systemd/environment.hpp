#pragma once

// What systemd hands a service it starts, read from the environment: the
// notification socket, the watchdog interval and the listening sockets.
// Outside systemd every one of them is absent.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::systemd {

// Reads one variable; null when unset. A seam for tests.
using Getenv = std::function<const char*(const char*)>;
Getenv ProcessEnvironment();

// $NOTIFY_SOCKET: a path, or "@name" for the abstract namespace; empty when unset.
std::string NotifySocket(const Getenv& env);

// $WATCHDOG_USEC when it is meant for `pid` ($WATCHDOG_PID unset or equal).
std::optional<std::chrono::microseconds> WatchdogInterval(const Getenv& env, pid_t pid);

// The shortest watchdog interval kept; a shorter one is taken as this, so
// that a typo cannot make the service ping ten thousand times a second.
inline constexpr std::chrono::milliseconds kMinWatchdogInterval{100};

// The sockets passed from descriptor 3 on ($LISTEN_FDS) when they are meant
// for `pid` ($LISTEN_PID equal); empty otherwise.
std::vector<int> ListenFds(const Getenv& env, pid_t pid);

// The first descriptor of the passed ones.
inline constexpr int kListenFdsStart = 3;

}  // namespace kestrine::systemd
