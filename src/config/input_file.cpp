#include "config/input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrine::config {

Error osError(std::string_view op, std::string_view path, int errnum) {
  char buffer[256];
  // The GNU variant returns a pointer to the text, not always into buffer.
  std::string text = ::strerror_r(errnum, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += text;
  return Error::New(std::move(message));
}

Result<InputFile> InputFile::open(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", path, errno);
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Result<std::string> InputFile::readAll() {
  std::string content;
  char chunk[16384];
  for (;;) {
    Result<std::size_t> n = read(chunk, sizeof chunk);
    if (!n.ok()) return n.error();
    if (*n == 0) return content;
    content.append(chunk, *n);
  }
}

Result<std::string> readFile(const std::string& path) {
  Result<InputFile> file = InputFile::open(path);
  if (!file.ok()) return file.error();
  return file->readAll();
}

}  // namespace kestrine::config
