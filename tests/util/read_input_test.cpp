#include "util/read_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::util {
namespace {

// Reads `path` with OpenInput and ReadInput: the error code and the bytes.
std::pair<int, std::size_t> ReadAll(const std::string& path, std::size_t limit = kMaxInputBytes) {
  int fd = -1;
  if (int err = OpenInput(path, fd); err != 0) return {err, 0};
  std::string out;
  int err = ReadInput(fd, out, limit);
  ::close(fd);
  return {err, out.size()};
}

TEST(ReadInput, BoundAndKinds) {
  support::TempDir dir("kestrine-input");
  ASSERT_TRUE(dir.ok());
  const std::string exact = dir.Write("exact", std::string(kMaxInputBytes, 'x'));
  const std::string over = dir.Write("over", std::string(kMaxInputBytes + 1, 'x'));
  EXPECT_EQ(ReadAll(exact), std::make_pair(0, kMaxInputBytes));
  EXPECT_EQ(ReadAll(over).first, kInputTooLarge);
  EXPECT_EQ(ReadAll(exact, 10).first, kInputTooLarge);

  // Anything but a directory is read through the bound.
  EXPECT_EQ(ReadAll("/dev/zero").first, kInputTooLarge);
  EXPECT_EQ(ReadAll("/dev/null"), std::make_pair(0, std::size_t{0}));
  EXPECT_EQ(ReadAll("/").first, EISDIR);
  EXPECT_EQ(ReadAll("/nonexistent/x").first, ENOENT);
  EXPECT_TRUE(IsRefusedKind(EISDIR) && !IsRefusedKind(ENOENT));

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "a: b\n", 5), 5);
  ::close(p[1]);
  EXPECT_EQ(ReadAll("/proc/self/fd/" + std::to_string(p[0])), std::make_pair(0, std::size_t{5}));
  ::close(p[0]);

  EXPECT_EQ(InputErrorText(kInputTooLarge), "Larger than 16 MiB");
}

// What a running service reads again: a regular file, or an error at once;
// a FIFO without a writer must not hold the reader.
TEST(ReadInput, RegularOnlyNeverWaits) {
  support::TempDir dir("kestrine-input");
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.Write("list.yaml", "a: b\n");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int want;
  };
  const Case cases[] = {
      {file, 0},          {fifo, kNotRegularFile}, {"/dev/null", kNotRegularFile},
      {"/", kNotRegularFile}, {"/nonexistent/x", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    EXPECT_EQ(OpenRegularInput(c.path, fd), c.want);
    EXPECT_EQ(fd >= 0, c.want == 0);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(InputErrorText(kNotRegularFile), "Not a regular file");
}

}  // namespace
}  // namespace kestrine::util
