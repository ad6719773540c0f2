#pragma once

// The file operations of the rotating log file, behind a seam so tests can
// make single operations fail. Files are named relative to a directory
// opened for the purpose, so that a link or a replaced directory met half
// way through cannot send an operation elsewhere.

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

// What an open or a status reports for a name that holds something other
// than a regular file (a link, a FIFO, a socket, a device). Not an errno value.
inline constexpr int kNotRegular = -1;

// Every operation returns 0, an errno value or kNotRegular. `dir` is a
// descriptor from OpenDir, or AT_FDCWD; `name` is one path element.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the directory at `path` as a base for the operations below.
  virtual int OpenDir(const std::string& path, int& fd) = 0;
  virtual int CloseDir(int fd) = 0;
  // Status of `name` itself: a link counts as existing and is not followed.
  virtual int Stat(int dir, const std::string& name, FileInfo& info) = 0;
  // Opens an existing regular file for writing at its end, with its size
  // and modification time. Never creates, follows a link or waits on a
  // FIFO; anything but a regular file is kNotRegular and stays closed.
  virtual int OpenAppend(int dir, const std::string& name, int& fd, FileInfo& info) = 0;
  // Creates a new file for reading and writing, mode 0666 less the umask.
  // EEXIST when the name is taken in any form, a dangling link included.
  virtual int Create(int dir, const std::string& name, int& fd) = 0;
  // Writes all of `bytes` unless an error stops it; `written` is the count.
  virtual int Write(int fd, std::string_view bytes, std::size_t& written) = 0;
  virtual int Close(int fd) = 0;
  // Whether the open file has lost its last name (someone removed it).
  virtual int Removed(int fd, bool& removed) = 0;
  // Renames within `dir`; a link at either name is moved or replaced, not followed.
  virtual int Rename(int dir, const std::string& from, const std::string& to) = 0;
  virtual int Remove(int dir, const std::string& name) = 0;
  // Creates `path` and its missing parents with `mode`.
  virtual int MkdirAll(const std::string& path, mode_t mode) = 0;
};

// The operating system's files.
class OsFileSystem : public FileSystem {
 public:
  int OpenDir(const std::string& path, int& fd) override;
  int CloseDir(int fd) override;
  int Stat(int dir, const std::string& name, FileInfo& info) override;
  int OpenAppend(int dir, const std::string& name, int& fd, FileInfo& info) override;
  int Create(int dir, const std::string& name, int& fd) override;
  int Write(int fd, std::string_view bytes, std::size_t& written) override;
  int Close(int fd) override;
  int Removed(int fd, bool& removed) override;
  int Rename(int dir, const std::string& from, const std::string& to) override;
  int Remove(int dir, const std::string& name) override;
  int MkdirAll(const std::string& path, mode_t mode) override;
};

std::shared_ptr<FileSystem> DefaultFileSystem();

// "op path: cause", e.g. "open /var/log/x.log: Permission denied".
Error PathError(std::string_view op, std::string_view path, int err);
// "op from to: cause", e.g. "rename a.log a.log.1: No such file or directory".
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);

// The directory part of `path` ("." when there is none, "/" at the root).
std::string DirName(std::string_view path);
// The last element of `path` (empty when it ends in "/").
std::string BaseName(std::string_view path);

}  // namespace kestrine::logging
