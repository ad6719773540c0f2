#pragma once

// A log destination written as it comes, without rotation: a character
// device (/dev/null, a console), a pipe reached through a link, or the
// process's own standard output or error (/dev/stdout under a container
// runtime or systemd's journal).

#include <string>
#include <string_view>

#include "logging/writer.hpp"

namespace kestrine::logging {

class StreamWriter : public Writer {
 public:
  // Opened at the first entry, and again after a failed open or write.
  explicit StreamWriter(std::string path) : path_(std::move(path)) {}
  // An inherited descriptor, written as it is and never closed.
  StreamWriter(int fd, std::string path) : path_(std::move(path)), fd_(fd), inherited_(true) {}
  ~StreamWriter() override;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  WriteResult Write(std::string_view bytes) override;

 private:
  std::string path_;
  int fd_ = -1;
  bool inherited_ = false;
};

}  // namespace kestrine::logging
