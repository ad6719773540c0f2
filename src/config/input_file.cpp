/*
 * Opens and reads configuration files and gives failures one wording through osError. InputFile
 * owns a descriptor and counts the bytes read, so that read and readAll share one size limit. A
 * refused kind of file still opens but carries its error code, which the read methods return.
 * RegularFilesOnly sets a per-thread flag that InputFile::open consults.
 */
#include "config/input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/ascii.hpp"
#include "util/read_input.hpp"

namespace kestrine::config {

Error osError(std::string_view op, std::string_view path, int errnum) {
  char buffer[256];
  // The GNU variant returns a pointer to the text, not always into buffer.
  const std::string text =
      util::LowerFirst(errnum < 0 ? util::InputErrorText(errnum) : ::strerror_r(errnum, buffer, sizeof buffer));
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += text;
  return Error::New(std::move(message));
}

namespace {
// Each thread has its own copy, so a scope on one thread leaves opens on the others unchanged.
thread_local bool regularFilesOnly = false;
}  // namespace

// Saving the previous value lets scopes nest: when an inner one ends, the flag stays true for the
// outer one.
RegularFilesOnly::RegularFilesOnly() : previous_(std::exchange(regularFilesOnly, true)) {}
RegularFilesOnly::~RegularFilesOnly() { regularFilesOnly = previous_; }

Result<InputFile> InputFile::open(const std::string& path) {
  int fd = -1;
  int err = regularFilesOnly ? util::OpenRegularInput(path, fd) : util::OpenInput(path, fd);
  // Refused content fails at the first read, where a directory always has.
  if (util::IsRefusedKind(err)) return InputFile(-1, path, err);
  if (err != 0) return osError("open", path, err);
  return InputFile(fd, path, 0);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      refused_(other.refused_),
      total_(other.total_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    refused_ = other.refused_;
    total_ = other.total_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t size) {
  if (refused_ != 0) return osError("read", path_, refused_);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      total_ += static_cast<std::size_t>(n);
      // total_ already includes this chunk, so landing exactly on the limit passes and one byte
      // more fails.
      if (total_ > util::kMaxInputBytes) return osError("read", path_, util::kInputTooLarge);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Result<std::string> InputFile::readAll() {
  if (refused_ != 0) return osError("read", path_, refused_);
  std::string content;
  // Only what earlier read calls left of the limit is granted: after 1 MiB, 15 of the 16 MiB
  // remain.
  if (int err = util::ReadInput(fd_, content, util::kMaxInputBytes - total_); err != 0) {
    return osError("read", path_, err);
  }
  total_ += content.size();
  return content;
}

Result<std::string> readFile(const std::string& path) {
  Result<InputFile> file = InputFile::open(path);
  if (!file.ok()) return file.error();
  return file->readAll();
}

}  // namespace kestrine::config
