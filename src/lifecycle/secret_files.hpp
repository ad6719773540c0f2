#pragma once

// Files that hold secrets (the web configuration's password hashes and
// perhaps an inline key, a private key file) should be readable by root
// and the service alone; start-up warns of each one that is not.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrine::lifecycle {

// Why `path` can be read by an account other than root and `uid`: "" when
// it cannot (or its status cannot be read; opening it will say why).
std::string ReadableByOthers(const std::string& path, uid_t uid);

// Logs a warning for each of `paths` that others can read.
void WarnReadableSecrets(const std::vector<std::string>& paths, uid_t uid);

}  // namespace kestrine::lifecycle
