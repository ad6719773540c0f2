#pragma once

// Reading configuration files, with errors worded like "open /path: no such
// file or directory" (operation, path, the system's text in lower case).

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::config {

// "<op> <path>: <system error text>"; negative codes are those of util/read_input.hpp.
Error osError(std::string_view op, std::string_view path, int errnum);

// A file open for reading; closed when the object goes away. Anything but
// a directory is read, at most 16 MiB of it: a directory fails at the
// first read, as does the byte past the bound.
class InputFile {
 public:
  static Result<InputFile> open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Everything from the current position to the end.
  Result<std::string> readAll();

 private:
  InputFile(int fd, std::string path, int refused) : fd_(fd), path_(std::move(path)), refused_(refused) {}
  int fd_ = -1;
  std::string path_;
  int refused_ = 0;  // why nothing is read, when not 0
  std::size_t total_ = 0;
};

// While one lives, the files this thread opens here must be regular files,
// opened without blocking ("open <path>: not a regular file" otherwise): a
// reload reads its files on a thread that a FIFO or a device must not hold.
class RegularFilesOnly {
 public:
  RegularFilesOnly();
  ~RegularFilesOnly();
  RegularFilesOnly(const RegularFilesOnly&) = delete;
  RegularFilesOnly& operator=(const RegularFilesOnly&) = delete;

 private:
  bool previous_;
};

// The whole content of the file at `path`.
Result<std::string> readFile(const std::string& path);

}  // namespace kestrine::config
