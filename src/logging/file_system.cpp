#include "logging/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "logging/writer.hpp"

namespace kestrine::logging {

namespace {

// Keeps a modification time within what a nanosecond count can hold.
std::chrono::system_clock::time_point toTimePoint(const struct timespec& ts) {
  constexpr std::int64_t kMaxSeconds = 9'000'000'000;
  std::int64_t s = ts.tv_sec;
  if (s > kMaxSeconds) s = kMaxSeconds;
  if (s < -kMaxSeconds) s = -kMaxSeconds;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(s) + std::chrono::nanoseconds(ts.tv_nsec)));
}

int openAt(int dir, const std::string& name, int flags, int& fd) {
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

}  // namespace

int OsFileSystem::OpenDir(const std::string& path, int& fd) {
  // O_PATH: the directory needs search permission only, not read.
  return openAt(AT_FDCWD, path, O_PATH | O_DIRECTORY, fd);
}

int OsFileSystem::CloseDir(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int OsFileSystem::Stat(int dir, const std::string& name, FileInfo& info) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  info.size = st.st_size;
  info.modTime = toTimePoint(st.st_mtim);
  return 0;
}

int OsFileSystem::OpenAppend(int dir, const std::string& name, int& fd, FileInfo& info) {
  // O_NONBLOCK keeps a FIFO without a reader from holding up the logger
  // (and so the whole service) in open; it then fails with ENXIO.
  int err = openAt(dir, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK, fd);
  if (err == ELOOP || err == ENXIO) return kNotRegular;
  if (err != 0) return err;
  struct stat st {};
  if (::fstat(fd, &st) != 0) err = errno;
  else if (!S_ISREG(st.st_mode)) err = kNotRegular;
  if (err != 0) {
    ::close(fd);
    fd = -1;
    return err;
  }
  info.size = st.st_size;
  info.modTime = toTimePoint(st.st_mtim);
  return 0;
}

int OsFileSystem::Create(int dir, const std::string& name, int& fd) {
  // Never by truncation: whatever holds the name, it is not ours to empty.
  return openAt(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, fd);
}

int OsFileSystem::Write(int fd, std::string_view bytes, std::size_t& written) {
  int err = WriteAll(fd, bytes, written);
  if (err != 0 && written > 0) {
    // A full disk can take part of an entry; the piece is cut off again, or
    // the next entry would run on from it on the same line.
    // The offset moves back too, for a file not opened for appending.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    off_t start = end - static_cast<off_t>(written);
    if (start >= 0 && ::ftruncate(fd, start) == 0 && ::lseek(fd, start, SEEK_SET) == start) written = 0;
  }
  return err;
}

int OsFileSystem::Close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int OsFileSystem::Removed(int fd, bool& removed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  removed = st.st_nlink == 0;
  return 0;
}

int OsFileSystem::Rename(int dir, const std::string& from, const std::string& to) {
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

int OsFileSystem::Remove(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
  // An empty directory goes too, as remove(3) would take it.
  if (errno == EISDIR && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return 0;
  return errno;
}

int OsFileSystem::MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (int err = MkdirAll(parent, mode); err != 0) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

std::shared_ptr<FileSystem> DefaultFileSystem() {
  static const auto fs = std::make_shared<OsFileSystem>();
  return fs;
}

namespace {

const char* cause(int err) { return err == kNotRegular ? "Not a regular file" : std::strerror(err); }

}  // namespace

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::New(fmt::format("{} {}: {}", op, path, cause(err)));
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
  return Error::New(fmt::format("{} {} {}: {}", op, from, to, cause(err)));
}

std::string DirName(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string BaseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace kestrine::logging
