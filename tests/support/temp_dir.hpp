#pragma once

// A private temporary directory, removed with everything in it.

#include <string>
#include <string_view>

namespace kestrine::support {

class TempDir {
 public:
  // The directory is made below the system's temporary directory, named
  // after `prefix` so that a left-over one shows which tests made it.
  explicit TempDir(std::string_view prefix = "kestrine-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return Path(name); }

  // Writes `content` to `name` and returns its path.
  std::string Write(std::string_view name, std::string_view content) const;
  // The same through a new file and a rename, the way renewal tools
  // replace files.
  std::string Replace(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace kestrine::support
