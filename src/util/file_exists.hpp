#pragma once

#include <string>

namespace kestrine::util {

// True when the status of `path` can be read; false on any failure, a
// missing file and a refused access alike.
bool FileExists(const std::string& path);

}  // namespace kestrine::util
