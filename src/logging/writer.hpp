#pragma once

// The byte sink that receives each rendered entry, whole, in one call.

#include <cstddef>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::logging {

struct WriteResult {
  std::size_t written = 0;
  Error error;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view bytes) = 0;
};

// Writes to an inherited descriptor (standard error, standard output);
// `name` appears in error texts, e.g. "/dev/stderr".
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string_view name) : fd_(fd), name_(name) {}
  WriteResult Write(std::string_view bytes) override;

 private:
  int fd_;
  std::string_view name_;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Returns
// 0 or the errno of the failed call; `written` holds the bytes taken.
int WriteAll(int fd, std::string_view bytes, std::size_t& written);

}  // namespace kestrine::logging
