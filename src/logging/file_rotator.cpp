#include "logging/file_rotator.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace kestrine::logging {

FileRotator::FileRotator(std::string path, std::int64_t maxSize, util::Duration maxAge,
                         Seams seams)
    : basePath_(std::move(path)),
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
  FileInfo info;
  int err = fs_->Stat(basePath_, info);
  int fd = -1;
  if (err == ENOENT) {
    if (err = fs_->Create(basePath_, fd); err != 0) return PathError("open", basePath_, err);
    current_ = fd;
    startTime_ = now_();
    // A new file is empty, whatever was counted before; nothing is left to move.
    size_ = 0;
    retryRotation_ = false;
    return {};
  }
  if (err != 0) return PathError("stat", basePath_, err);
  if (err = fs_->OpenAppend(basePath_, fd); err != 0) return PathError("open", basePath_, err);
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
  for (int i = keepFiles_ - 1; i >= 1; --i) {
    std::string path = getLogPath(i);
    if (!exists(path)) continue;
    if (i == keepFiles_ - 1) {
      if (int err = fs_->Remove(path); err != 0) return failRotation(PathError("remove", path, err));
    } else {
      std::string next = getLogPath(i + 1);
      if (int err = fs_->Rename(path, next); err != 0) {
        return failRotation(LinkError("rename", path, next, err));
      }
    }
  }
  std::string first = getLogPath(1);
  if (int err = fs_->Rename(basePath_, first); err != 0) {
    return failRotation(LinkError("rename", basePath_, first, err));
  }
  int fd = -1;
  if (int err = fs_->Create(basePath_, fd); err != 0) {
    return failRotation(PathError("open", basePath_, err));
  }
  current_ = fd;
  size_ = 0;
  startTime_ = now_();
  retryRotation_ = false;
  return {};
}

std::string FileRotator::getLogPath(int i) const { return fmt::format("{}.{}", basePath_, i); }

bool FileRotator::exists(const std::string& path) const {
  FileInfo info;
  return fs_->Stat(path, info) == 0;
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
  if (fs->Stat(dir, info) == ENOENT) fs->MkdirAll(dir, 0755);
  return std::make_unique<FileRotator>(path, maxSize, maxAge, std::move(seams));
}

}  // namespace kestrine::logging
