#include "cli/args_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/quote.hpp"
#include "util/read_input.hpp"

namespace kestrine::cli {

Error ArgsFileOpenError(const std::string& path, const std::string& reason) {
  return Error::New("failed to open arguments file " + util::Quote(path) + ": " + reason);
}

Error ArgsFileReadError(const std::string& path, const std::string& reason) {
  return Error::New("failed to read arguments from " + util::Quote(path) + ": " + reason);
}

Result<std::string> ReadArgsFile(const std::string& path, std::size_t limit) {
  int fd = -1;
  if (int err = util::OpenInput(path, fd); err != 0) {
    // A directory cannot be read, as it never could.
    if (util::IsRefusedKind(err)) return ArgsFileReadError(path, util::InputErrorText(err));
    return ArgsFileOpenError(path, util::InputErrorText(err));
  }
  // One byte past `limit` tells the caller that the budget is spent; one
  // past the bound of a single file is an error here.
  const bool capped = limit < util::kMaxInputBytes;
  std::string content;
  int err = util::ReadInput(fd, content, capped ? limit + 1 : util::kMaxInputBytes);
  ::close(fd);
  if (err == util::kInputTooLarge && capped) {
    content.resize(limit + 1);
    return content;
  }
  if (err != 0) return ArgsFileReadError(path, util::InputErrorText(err));
  return content;
}

}  // namespace kestrine::cli
