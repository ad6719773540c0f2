/*
 * Checks which modes and owners make ReadableByOthers() report that an account other than the
 * service's can read a file, by giving a fresh file the mode and owner of each table row.
 */
#include "lifecycle/secret_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::lifecycle {
namespace {

TEST(SecretFiles, WhoElseCanRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  support::TempDir dir("kestrine-secret");
  struct Case {
    mode_t mode;
    uid_t owner;
    uid_t uid;  // the service's account
    std::string why;
  };
  // In the last row the owner is another account, but mode 0200 gives it no read bit, so the
  // expected reason is empty.
  const Case cases[] = {
      {0600, 0, 0, ""},
      {0640, 0, 0, ""},  // a group of its own, as a dedicated group would be
      {0644, 0, 0, "mode 0644: every account"},
      {0604, 0, 65534, "mode 0604: every account"},
      {0600, 65534, 0, "owner uid 65534"},
      {0600, 65534, 65534, ""},
      {0200, 65534, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("secret", "x");
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(ReadableByOthers(path, c.uid), c.why) << std::oct << c.mode << " " << std::dec << c.owner;
    ::unlink(path.c_str());
  }
  // A missing file yields no reason either.
  EXPECT_EQ(ReadableByOthers(dir / "absent", 0), "");
}

}  // namespace
}  // namespace kestrine::lifecycle
