#include "cli/args_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/quote.hpp"

namespace kestrine::cli {

Error ArgsFileOpenError(const std::string& path, const std::string& reason) {
  return Error::New("failed to open arguments file " + util::Quote(path) + ": " + reason);
}

Error ArgsFileReadError(const std::string& path, const std::string& reason) {
  return Error::New("failed to read arguments from " + util::Quote(path) + ": " + reason);
}

Result<std::string> ReadArgsFile(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ArgsFileOpenError(path, std::strerror(errno));
  std::string content;
  char chunk[65536];
  for (;;) {
    std::size_t want = sizeof chunk;
    if (content.size() > limit) break;  // one byte past the limit tells enough
    if (limit + 1 - content.size() < want) want = limit + 1 - content.size();
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return ArgsFileReadError(path, std::strerror(saved));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace kestrine::cli
