/*
 * Walks a path one element at a time, as the kernel would, checking owner and mode before going
 * on. Elements still to visit wait in a queue, and `current` is the link-free directory reached so
 * far. A link puts its target's elements at the front of the queue, so they pass the same checks.
 * The walk ends at a missing name, a link on /proc, a non-directory or an empty queue.
 */
#include "logging/trusted_path.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "logging/file_system.hpp"

namespace kestrine::logging {

namespace {

constexpr long kProcSuperMagic = 0x9fa0;
// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Empty elements vanish: "/a//b/" before a queue holding c gives a, b, c. The leading slash is
// lost too, so callers must handle absolute paths themselves.
void prepend(std::deque<std::string>& rest, const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

std::string join(const std::string& dir, const std::string& name) {
  std::string out = dir == "/" ? std::string() : dir;
  out += '/';
  out += name;
  return out;
}

Error untrusted(const std::string& path, std::string_view why) {
  return Error::New(fmt::format("{}: {}", path, why));
}

Error checkDir(const std::string& path, const struct stat& st, uid_t uid) {
  if (st.st_uid != 0 && st.st_uid != uid) return untrusted(path, "a directory owned by another account");
  // Mode 0755 passes and 0775 fails. The sticky bit makes no difference, so a 1777 directory is
  // refused as well.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return untrusted(path, "a directory others can write");
  return {};
}

bool onProc(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == kProcSuperMagic;
}

}  // namespace

Result<TrustedPath> ResolveTrusted(const std::string& path, uid_t uid) {
  if (path.empty()) return Error::New("empty path");
  std::deque<std::string> rest;
  prepend(rest, path);
  if (path[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return PathError("getcwd", ".", errno);
    // Put in front of the relative elements, so the working directory's own ancestors are checked
    // from the root too.
    prepend(rest, cwd.get());
  }
  std::string current = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return PathError("lstat", "/", errno);
  if (Error err = checkDir("/", st, uid)) return err;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // `current` holds no link, so its parent is its textual one.
      current = DirName(current);
      continue;
    }
    std::string next = join(current, name);
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return PathError("lstat", next, errno);
      // Not there yet: created later where the checked way leads.
      for (const std::string& r : rest) next = join(next, r);
      return TrustedPath{std::move(next), false};
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != uid) return untrusted(next, "a link owned by another account");
      // Counted over the whole walk, so links that point at each other end in ELOOP instead of
      // looping forever.
      if (++links > kMaxLinks) return PathError("open", path, ELOOP);
      // Asked of the directory holding the link. This comes before readlink because the text of a
      // /proc link, such as "pipe:[123]" for a pipe, need not be a path that can be followed.
      if (onProc(current)) {
        for (const std::string& r : rest) next = join(next, r);
        return TrustedPath{std::move(next), true};
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n < 0) return PathError("readlink", next, errno);
      // readlink cuts long targets without notice, so a completely filled buffer is treated as too
      // long rather than followed.
      if (static_cast<std::size_t>(n) == sizeof target) return PathError("readlink", next, ENAMETOOLONG);
      const std::string text(target, static_cast<std::size_t>(n));
      prepend(rest, text);
      // An absolute target starts again at the root, which was checked first.
      if (!text.empty() && text[0] == '/') current.resize(1);
      // For a relative target `current` stays as it is, since such a target counts from the link's
      // own directory.
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (Error err = checkDir(next, st, uid)) return err;
      current = std::move(next);
      continue;
    }
    // Only a directory can have elements below it; a file, pipe or device is accepted as the last
    // element, whoever owns it.
    if (!rest.empty()) return PathError("open", join(next, rest.front()), ENOTDIR);
    return TrustedPath{std::move(next), false};
  }
  return TrustedPath{std::move(current), false};
}

}  // namespace kestrine::logging
