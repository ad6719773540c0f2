#pragma once

// The rotating log file: appends each entry to the live file and, before an
// entry, moves it to a numbered backup when it has grown past the size
// limit or become older than the age limit. Backups are "<path>.1" (newest)
// to "<path>.4" (oldest). A live file that someone removes is replaced by
// a new one at the next entry (at most 100 ms later in a burst). No lock:
// the logger calls it under its own.
//
// The directory may belong to someone else while we run as root, so the
// live file is only ever appended to when it is a regular file reached
// without a link, and only ever created anew, never truncated by name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logging/file_system.hpp"
#include "logging/writer.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::logging {

// Files in a rotation set, the live file included.
inline constexpr int kKeepFiles = 5;

class FileRotator : public Writer {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Clock = std::function<TimePoint()>;

  // Seams for tests; empty members mean the operating system and the wall clock.
  struct Seams {
    std::shared_ptr<FileSystem> fs;
    Clock now;
  };

  FileRotator(std::string path, std::int64_t maxSize, util::Duration maxAge, Seams seams = {});
  ~FileRotator() override;
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Appends one whole entry, rotating first when due. On a failed rotation
  // the entry is dropped and the rotation is tried again at the next write.
  WriteResult Write(std::string_view bytes) override;

  // Closes the live file, if one is open; a later Write opens it again.
  Error Close();

  // The steps of Write.
  Error setupCurrent();
  bool shouldRotate(TimePoint now) const;
  Error rotate();
  std::string getLogPath(int i) const;

  const std::string& basePath() const { return basePath_; }
  std::int64_t size() const { return size_; }
  TimePoint startTime() const { return startTime_; }
  bool hasCurrent() const { return current_ >= 0; }

 private:
  std::string backupName(int i) const;
  bool exists(int dir, const std::string& name) const;
  bool liveFileRemoved(TimePoint now);
  Error failRotation(Error err);

  std::string basePath_;
  std::string dirPath_;
  std::string name_;
  std::int64_t maxSize_;
  util::Duration maxAge_;
  int current_ = -1;
  std::int64_t size_ = 0;
  TimePoint startTime_{};
  int keepFiles_ = kKeepFiles;
  // A rotation failed part-way; the live file, reopened, still has to move.
  bool retryRotation_ = false;
  static constexpr std::chrono::milliseconds kRemovedCheckEvery{100};
  TimePoint lastRemovedCheck_{};
  std::shared_ptr<FileSystem> fs_;
  Clock now_;
};

// Makes sure the directory of `path` exists (0755, parents included; a
// failure shows at the first write) and returns a rotator with no open file.
std::unique_ptr<FileRotator> NewFileRotator(const std::string& path, std::int64_t maxSize,
                                            util::Duration maxAge,
                                            FileRotator::Seams seams = {});

}  // namespace kestrine::logging
