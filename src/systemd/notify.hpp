#pragma once

// The service manager's notification protocol: each state ("READY=1",
// "STOPPING=1", "WATCHDOG=1") is one datagram to the unix socket named in
// $NOTIFY_SOCKET. A few lines, against a library and its dependencies.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::systemd {

// Sends `state` to the socket at `socketPath` ("@name": abstract namespace),
// without waiting: a full queue on the manager's side is an error.
kestrine::Error Notify(const std::string& socketPath, std::string_view state);

}  // namespace kestrine::systemd
