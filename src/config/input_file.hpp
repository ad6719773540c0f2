#pragma once

// Reading configuration files, with errors worded like "open /path: no such
// file or directory" (operation, path, the system's text in lower case).

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::config {

// "<op> <path>: <system error text>".
Error osError(std::string_view op, std::string_view path, int errnum);

// A file open for reading; closed when the object goes away.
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
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The whole content of the file at `path`.
Result<std::string> readFile(const std::string& path);

}  // namespace kestrine::config
