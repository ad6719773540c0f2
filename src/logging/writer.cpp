/*
 * Writes whole buffers to a descriptor and turns a failing errno into an error that names the
 * destination.
 */
#include "logging/writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kestrine::logging {

int WriteAll(int fd, std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // A signal interrupted the call before any byte was taken, so the same remainder is tried
      // again. After 4 of 10 bytes, the next call starts at offset 4.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: do not spin
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

WriteResult FdWriter::Write(std::string_view bytes) {
  WriteResult r;
  if (int err = WriteAll(fd_, bytes, r.written); err != 0) {
    r.error = Error::New(fmt::format("write {}: {}", name_, std::strerror(err)));
  }
  return r;
}

}  // namespace kestrine::logging
