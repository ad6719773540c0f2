#include "util/read_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrine::util {

namespace {

// A socket is left to open(2), which refuses it by itself.
int checkKind(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : 0; }

int regularOnly(const struct stat& st) { return S_ISREG(st.st_mode) ? 0 : kNotRegularFile; }

int openChecked(const std::string& path, int flags, int (*check)(const struct stat&), int& fd) {
  fd = -1;
  int opened;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno;
  struct stat st {};
  int err = ::fstat(opened, &st) != 0 ? errno : check(st);
  if (err != 0) {
    ::close(opened);
    return err;
  }
  fd = opened;
  return 0;
}

}  // namespace

int OpenInput(const std::string& path, int& fd) { return openChecked(path, 0, checkKind, fd); }

// O_NONBLOCK: a FIFO opens at once without a writer, and the check then
// refuses it; on a regular file the flag changes nothing.
int OpenRegularInput(const std::string& path, int& fd) { return openChecked(path, O_NONBLOCK, regularOnly, fd); }

bool IsRefusedKind(int err) { return err == EISDIR; }

int ReadInput(int fd, std::string& out, std::size_t limit) {
  char chunk[65536];
  for (;;) {
    // One byte past the limit tells a file that is too large.
    std::size_t want = sizeof chunk;
    if (out.size() <= limit && limit - out.size() + 1 < want) want = limit - out.size() + 1;
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (out.size() + static_cast<std::size_t>(n) > limit) return kInputTooLarge;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string InputErrorText(int err) {
  switch (err) {
    case kInputTooLarge:
      return "Larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB";
    case kNotRegularFile:
      return "Not a regular file";
    default:
      return std::strerror(err);
  }
}

}  // namespace kestrine::util
