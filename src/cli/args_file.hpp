#pragma once

// Reading "@path" argument files.

#include <cstddef>
#include <functional>
#include <string>

#include "util/error.hpp"

namespace kestrine::cli {

// Reads the whole file at `path`, at most `limit` + 1 bytes, so a caller can
// tell a file that is too large. Errors carry the final message (see below).
using ArgsFileReader = std::function<Result<std::string>(const std::string& path, std::size_t limit)>;

// The file system's reader: anything but a directory, at most 16 MiB each.
Result<std::string> ReadArgsFile(const std::string& path, std::size_t limit);

// "failed to open arguments file \"<path>\": <reason>"
Error ArgsFileOpenError(const std::string& path, const std::string& reason);
// "failed to read arguments from \"<path>\": <reason>"
Error ArgsFileReadError(const std::string& path, const std::string& reason);

}  // namespace kestrine::cli
