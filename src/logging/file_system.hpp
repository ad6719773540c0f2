#pragma once

// The file operations of the rotating log file, behind a seam so tests can
// make single operations fail.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::logging {

struct FileInfo {
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modTime;
};

// Every operation returns 0 or an errno value.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Stat(const std::string& path, FileInfo& info) = 0;
  // Opens an existing file for writing at its end; never creates.
  virtual int OpenAppend(const std::string& path, int& fd) = 0;
  // Creates or truncates a file for reading and writing, mode 0666.
  virtual int Create(const std::string& path, int& fd) = 0;
  // Writes all of `bytes` unless an error stops it; `written` is the count.
  virtual int Write(int fd, std::string_view bytes, std::size_t& written) = 0;
  virtual int Close(int fd) = 0;
  // Whether the open file has lost its last name (someone removed it).
  virtual int Removed(int fd, bool& removed) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Creates `path` and its missing parents with `mode`.
  virtual int MkdirAll(const std::string& path, mode_t mode) = 0;
};

// The operating system's files.
class OsFileSystem : public FileSystem {
 public:
  int Stat(const std::string& path, FileInfo& info) override;
  int OpenAppend(const std::string& path, int& fd) override;
  int Create(const std::string& path, int& fd) override;
  int Write(int fd, std::string_view bytes, std::size_t& written) override;
  int Close(int fd) override;
  int Removed(int fd, bool& removed) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int MkdirAll(const std::string& path, mode_t mode) override;
};

std::shared_ptr<FileSystem> DefaultFileSystem();

// "op path: cause", e.g. "open /var/log/x.log: Permission denied".
Error PathError(std::string_view op, std::string_view path, int err);
// "op from to: cause", e.g. "rename a.log a.log.1: No such file or directory".
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);

// The directory part of `path` ("." when there is none, "/" at the root).
std::string DirName(std::string_view path);

}  // namespace kestrine::logging
