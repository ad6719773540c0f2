#pragma once

// Where file mode writes: the rotating log file at `log_path`, as ever, or,
// when `log_path` is a symbolic link or a character device that only root
// and our own account could have set up, what it leads to.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "logging/writer.hpp"
#include "util/duration.hpp"

namespace kestrine::logging {

// A trusted link to a regular file (or to a name not there yet) rotates
// where it leads; a character device, a pipe or our own standard output or
// error is written without rotation. Anything else, an untrusted link
// included, goes to the rotator at `path`, which refuses it at every entry;
// why the link is not followed is logged once here.
std::shared_ptr<Writer> NewLogOutput(const std::string& path, std::uint64_t maxSize, util::Duration maxAge,
                                     uid_t uid);

}  // namespace kestrine::logging
