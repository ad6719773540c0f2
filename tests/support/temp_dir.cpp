/*
 * Makes a uniquely named directory with mkdtemp and removes the whole tree on destruction; an
 * empty path_ means none was made, so nothing is removed.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>

#include "support/files.hpp"

namespace kestrine::support {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::string path = Path(name);
  WriteFile(path, content);
  return path;
}

std::string TempDir::Replace(std::string_view name, std::string_view content) const {
  const std::string path = Path(name);
  WriteFile(path + ".new", content);
  std::error_code ec;
  // Both names are in the same directory, so the rename swaps the file in one step.
  std::filesystem::rename(path + ".new", path, ec);
  return path;
}

}  // namespace kestrine::support
