/*
 * Asks stat, which follows symbolic links, so a dangling link counts as missing.
 */
#include "util/file_exists.hpp"

#include <sys/stat.h>

namespace kestrine::util {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace kestrine::util
