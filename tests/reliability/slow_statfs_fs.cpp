// A tiny FUSE file system whose statfs hangs: an empty root directory, and
// a statfs that waits until a release file appears.
//
//   slow_statfs_fs <mountpoint> <state dir> <lifetime seconds>
//
// In <state dir> it writes "ready" (its process id) once mounted, appends
// one byte to "calls" whenever statfs starts, and lets statfs answer once
// "release" exists. It ends itself after the lifetime, whatever happens:
// the kernel then fails whatever still waits on it.

#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string stateDir;
long lifetimeSeconds = 60;

std::string statePath(const char* leaf) { return stateDir + "/" + leaf; }

void appendTo(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  return 0;
}

int fsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int fsStatfs(const char*, struct statvfs* st) {
  appendTo(statePath("calls"), "s");
  const std::string release = statePath("release");
  const time_t giveUp = std::time(nullptr) + lifetimeSeconds;
  while (::access(release.c_str(), F_OK) != 0 && std::time(nullptr) < giveUp) ::usleep(10000);
  std::memset(st, 0, sizeof *st);
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_blocks = 1000;
  st->f_bfree = 250;
  st->f_bavail = 200;
  st->f_files = 100;
  st->f_ffree = 50;
  st->f_namemax = 255;
  return 0;
}

void* fsInit(fuse_conn_info*, fuse_config*) {
  // Written whole under a temporary name, so a reader never sees it half done.
  const std::string tmp = statePath("ready.tmp");
  appendTo(tmp, std::to_string(::getpid()) + "\n");
  ::rename(tmp.c_str(), statePath("ready").c_str());
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <mountpoint> <state dir> <lifetime seconds>\n", argv[0]);
    return 2;
  }
  stateDir = argv[2];
  lifetimeSeconds = std::strtol(argv[3], nullptr, 10);
  if (lifetimeSeconds <= 0) lifetimeSeconds = 60;
  // Never outlive the test, even if nobody stops us: the default action of
  // SIGALRM ends the process.
  ::alarm(static_cast<unsigned>(lifetimeSeconds));

  fuse_operations ops{};
  ops.getattr = fsGetattr;
  ops.readdir = fsReaddir;
  ops.statfs = fsStatfs;
  ops.init = fsInit;

  std::string self = argv[0], fg = "-f", single = "-s", opt = "-o", opts = "fsname=slowstatfs", mnt = argv[1];
  char* fargv[] = {self.data(), fg.data(), single.data(), opt.data(), opts.data(), mnt.data(), nullptr};
  return fuse_main(6, fargv, &ops, nullptr);
}
