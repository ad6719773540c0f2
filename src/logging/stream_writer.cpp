#include "logging/stream_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "logging/file_system.hpp"
#include "logging/standard_output.hpp"

namespace kestrine::logging {

StreamWriter::~StreamWriter() {
  if (fd_ >= 0 && !inherited_) ::close(fd_);
}

WriteResult StreamWriter::Write(std::string_view bytes) {
  if (fd_ < 0) {
    // Without O_NONBLOCK a pipe with no reader would hold the logger, and
    // the whole service, in open.
    int fd;
    do {
      fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {0, PathError("open", path_, errno)};
    ::fcntl(fd, F_SETFL, O_APPEND);
    fd_ = fd;
  }
  WriteResult r;
  std::optional<StandardOutputEntry> shared;
  if (inherited_ && fd_ == STDOUT_FILENO) {
    shared.emplace(bytes);
    bytes = shared->bytes();
  }
  if (int err = WriteAll(fd_, bytes, r.written); err != 0) {
    r.error = PathError("write", path_, err);
    // A reader that left may come back: the next entry opens the path again.
    if (!inherited_ && err == EPIPE) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  return r;
}

}  // namespace kestrine::logging
