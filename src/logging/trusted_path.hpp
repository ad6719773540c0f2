#pragma once

// Where a path leads, followed element by element, and whether only root
// and our own account could have set it up that way: every directory on
// the way and every link is owned by one of them, and no directory is
// writable by its group or by others (the rule of OpenSSH's StrictModes).
// What a link leads to may be anyone's; only the way there must be ours.

#include <sys/types.h>

#include <string>

#include "util/error.hpp"

namespace kestrine::logging {

struct TrustedPath {
  // The path with every link resolved; its last elements may not exist yet.
  std::string resolved;
  // The way ends at a link of /proc (/dev/stdout is /proc/self/fd/1), which
  // the kernel resolves itself and no other account can change.
  bool kernelLink = false;
};

// Fails, naming the element and the reason, when another account than root
// or `uid` could change where `path` leads.
Result<TrustedPath> ResolveTrusted(const std::string& path, uid_t uid);

}  // namespace kestrine::logging
