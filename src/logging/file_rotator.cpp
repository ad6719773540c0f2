#include "logging/file_rotator.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

namespace kestrine::logging {

namespace {

// The log directory, open for the steps of one operation: every name that
// a rotation moves, removes or creates is in the same directory, wherever
// the path may lead meanwhile. Opened again for each operation, so a
// directory that someone replaces is followed by the next one.
class DirHandle {
 public:
  explicit DirHandle(FileSystem& fs) : fs_(fs) {}
  ~DirHandle() {
    if (fd_ >= 0) fs_.CloseDir(fd_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  int Open(const std::string& path) { return fs_.OpenDir(path, fd_); }
  int fd() const { return fd_; }

 private:
  FileSystem& fs_;
  int fd_ = -1;
};

}  // namespace

FileRotator::FileRotator(std::string path, std::int64_t maxSize, util::Duration maxAge,
                         Seams seams)
    : basePath_(std::move(path)),
      dirPath_(DirName(basePath_)),
      name_(BaseName(basePath_)),
      maxSize_(maxSize),
      maxAge_(maxAge),
      fs_(seams.fs ? std::move(seams.fs) : DefaultFileSystem()),
      now_(seams.now ? std::move(seams.now) : Clock([] { return std::chrono::system_clock::now(); })) {}

FileRotator::~FileRotator() { Close(); }

WriteResult FileRotator::Write(std::string_view bytes) {
  if (Error err = setupCurrent()) return {0, err};
  // One clock reading an entry serves both tests, taken once the live file
  // is set up, so that a zero age limit sees time pass since its creation.
  TimePoint now = now_();
  if (liveFileRemoved(now)) {
    // Entries written on would reach no one: start a new live file under
    // the same name and leave the backups as they are.
    Close();
    if (Error err = setupCurrent()) return {0, err};
    now = now_();
  }
  if (retryRotation_ || shouldRotate(now)) {
    if (Error err = rotate()) return {0, err};
  }
  WriteResult r;
  if (int err = fs_->Write(current_, bytes, r.written); err != 0) {
    r.error = PathError("write", basePath_, err);
    return r;
  }
  size_ += static_cast<std::int64_t>(r.written);
  return r;
}

Error FileRotator::Close() {
  if (current_ < 0) return {};
  int fd = current_;
  current_ = -1;
  if (int err = fs_->Close(fd); err != 0) return PathError("close", basePath_, err);
  return {};
}

Error FileRotator::setupCurrent() {
  if (current_ >= 0) return {};
  DirHandle dir(*fs_);
  if (int err = dir.Open(dirPath_); err != 0) return PathError("open", basePath_, err);
  FileInfo info;
  int fd = -1;
  int err = fs_->OpenAppend(dir.fd(), name_, fd, info);
  if (err == ENOENT) {
    // Exclusive: a name taken meanwhile (a planted link) fails this entry,
    // and the next one looks again.
    if (err = fs_->Create(dir.fd(), name_, fd); err != 0) return PathError("open", basePath_, err);
    current_ = fd;
    startTime_ = now_();
    // A new file is empty, whatever was counted before; nothing is left to move.
    size_ = 0;
    retryRotation_ = false;
    return {};
  }
  if (err != 0) return PathError("open", basePath_, err);
  current_ = fd;
  size_ = info.size;
  startTime_ = info.modTime;
  return {};
}

bool FileRotator::liveFileRemoved(TimePoint now) {
  // A system call per entry would double the cost of logging in a burst;
  // looking at most every 100 ms bounds what a burst can lose to a removed file.
  if (now >= lastRemovedCheck_ && now - lastRemovedCheck_ < kRemovedCheckEvery) return false;
  lastRemovedCheck_ = now;
  bool removed = false;
  return fs_->Removed(current_, removed) == 0 && removed;
}

bool FileRotator::shouldRotate(TimePoint now) const {
  if (size_ > maxSize_) return true;
  std::int64_t elapsed;
  auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  auto start = std::chrono::duration_cast<std::chrono::nanoseconds>(startTime_.time_since_epoch());
  if (__builtin_sub_overflow(nowNs.count(), start.count(), &elapsed)) return nowNs > start;
  return elapsed > maxAge_.ns;
}

Error FileRotator::rotate() {
  // The descriptor is given up before closing: whatever close reports, it
  // is never written to or closed again.
  if (Error err = Close()) return failRotation(err);
  DirHandle dir(*fs_);
  if (int err = dir.Open(dirPath_); err != 0) return failRotation(PathError("open", basePath_, err));
  for (int i = keepFiles_ - 1; i >= 1; --i) {
    std::string name = backupName(i);
    if (!exists(dir.fd(), name)) continue;
    if (i == keepFiles_ - 1) {
      if (int err = fs_->Remove(dir.fd(), name); err != 0) {
        return failRotation(PathError("remove", getLogPath(i), err));
      }
    } else {
      if (int err = fs_->Rename(dir.fd(), name, backupName(i + 1)); err != 0) {
        return failRotation(LinkError("rename", getLogPath(i), getLogPath(i + 1), err));
      }
    }
  }
  if (int err = fs_->Rename(dir.fd(), name_, backupName(1)); err != 0) {
    return failRotation(LinkError("rename", basePath_, getLogPath(1), err));
  }
  int fd = -1;
  if (int err = fs_->Create(dir.fd(), name_, fd); err != 0) {
    return failRotation(PathError("open", basePath_, err));
  }
  current_ = fd;
  size_ = 0;
  startTime_ = now_();
  retryRotation_ = false;
  return {};
}

std::string FileRotator::getLogPath(int i) const { return fmt::format("{}.{}", basePath_, i); }

std::string FileRotator::backupName(int i) const { return fmt::format("{}.{}", name_, i); }

bool FileRotator::exists(int dir, const std::string& name) const {
  FileInfo info;
  return fs_->Stat(dir, name, info) == 0;
}

Error FileRotator::failRotation(Error err) {
  // No file is open now. The next write reopens the live file and tries the
  // rotation again, or starts a new live file if the old one is gone.
  retryRotation_ = true;
  return err;
}

std::unique_ptr<FileRotator> NewFileRotator(const std::string& path, std::int64_t maxSize,
                                            util::Duration maxAge, FileRotator::Seams seams) {
  std::shared_ptr<FileSystem> fs = seams.fs ? seams.fs : DefaultFileSystem();
  std::string dir = DirName(path);
  FileInfo info;
  if (fs->Stat(AT_FDCWD, dir, info) == ENOENT) fs->MkdirAll(dir, 0755);
  return std::make_unique<FileRotator>(path, maxSize, maxAge, std::move(seams));
}

}  // namespace kestrine::logging
