/*
 * Picks the writer for a log path from what lstat and stat report. A path that is neither a link
 * nor a character device goes straight to the rotator; otherwise ResolveTrusted must accept the
 * way before the target is looked at.
 */
#include "logging/log_output.hpp"

#include <sys/stat.h>

#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "logging/stream_writer.hpp"
#include "logging/trusted_path.hpp"

namespace kestrine::logging {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::shared_ptr<Writer> NewLogOutput(const std::string& path, std::uint64_t maxSize, util::Duration maxAge,
                                     uid_t uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode))) {
    return NewConfig(path, maxSize, maxAge);
  }
  Result<TrustedPath> way = ResolveTrusted(path, uid);
  if (!way) {
    Warnf("log_path {} is not followed: {}", path, way.error());
    return NewConfig(path, maxSize, maxAge);
  }
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    // With no target to inspect, the rotator gets the resolved name. A kernel link keeps its
    // original path.
    return NewConfig(way->kernelLink ? path : way->resolved, maxSize, maxAge);
  }
  if (S_ISREG(target.st_mode) && !way->kernelLink) return NewConfig(way->resolved, maxSize, maxAge);
  // A regular file behind a kernel link also gets here, so output redirected to a file reuses the
  // open descriptor.
  for (int fd : {1, 2}) {
    struct stat own {};
    if (::fstat(fd, &own) == 0 && sameFile(own, target)) return std::make_shared<StreamWriter>(fd, path);
  }
  if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISREG(target.st_mode)) {
    return std::make_shared<StreamWriter>(path);
  }
  return NewConfig(path, maxSize, maxAge);
}

}  // namespace kestrine::logging
