// Which log paths are followed: a link or a device that only root and our
// own account could have set up; anything else stays with the rotator,
// which refuses it as it always has.

#include "logging/log_output.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/file_rotator.hpp"
#include "logging/logger.hpp"
#include "logging/stream_writer.hpp"
#include "logging/test_support.hpp"
#include "logging/trusted_path.hpp"

namespace kestrine::logging {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uid_t kOther = 65534;

// A directory below /run (root's, 0755): below /tmp, which everyone can
// write, nothing would be trusted.
class TrustedDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    char name[] = "/run/kestrine-trust-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Mkdir(const std::string& name, mode_t mode, uid_t owner = 0) const {
    std::string p = Path(name);
    EXPECT_EQ(::mkdir(p.c_str(), mode), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    EXPECT_EQ(::chown(p.c_str(), owner, owner), 0);
    return p;
  }
  std::string Link(const std::string& name, const std::string& target, uid_t owner = 0) const {
    std::string p = Path(name);
    EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0);
    EXPECT_EQ(::lchown(p.c_str(), owner, owner), 0);
    return p;
  }
  std::string dir_;
};

TEST_F(TrustedDir, WhoCouldHaveSetUpTheWay) {
  Mkdir("open", 0777);
  Mkdir("group", 0775);
  Mkdir("theirs", 0755, kOther);
  Mkdir("ours", 0755);
  std::ofstream(Path("ours/file")) << "x";
  Link("ours/rel", "file");
  Link("ours/abs", Path("ours/file"));
  Link("ours/chain", "rel");
  Link("ours/up", "../ours/./file");
  Link("ours/foreign-link", "file", kOther);
  Link("ours/via-open", Path("open/x"));
  Link("ours/missing", Path("ours/new/name"));
  Link("ours/loop", "loop");
  struct Case {
    std::string path;
    uid_t uid;
    std::string resolved;  // empty: refused, with `why` in the error
    std::string why;
  };
  const Case cases[] = {
      {Path("ours/rel"), 0, Path("ours/file"), ""},
      {Path("ours/abs"), 0, Path("ours/file"), ""},
      {Path("ours/chain"), 0, Path("ours/file"), ""},
      {Path("ours/up"), 0, Path("ours/file"), ""},
      {Path("ours/missing"), 0, Path("ours/new/name"), ""},
      {Path("ours/foreign-link"), 0, "", "a link owned by another account"},
      {Path("ours/foreign-link"), kOther, Path("ours/file"), ""},  // our own account's link
      {Path("ours/via-open"), 0, "", "a directory others can write"},
      {Path("open/x"), 0, "", "a directory others can write"},
      {Path("group/x"), 0, "", "a directory others can write"},
      {Path("theirs/x"), 0, "", "a directory owned by another account"},
      {Path("theirs/x"), kOther, Path("theirs/x"), ""},
      {Path("ours/loop"), 0, "", "Too many levels of symbolic links"},
      {"/tmp/x", 0, "", "/tmp: a directory others can write"},
      {"/dev/null", 0, "/dev/null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<TrustedPath> r = ResolveTrusted(c.path, c.uid);
    if (c.resolved.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error().Message(), HasSubstr(c.why));
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->resolved, c.resolved);
      EXPECT_FALSE(r->kernelLink);
    }
  }
  // The standard streams lead into /proc, where the kernel resolves the rest.
  Result<TrustedPath> out = ResolveTrusted("/dev/stdout", ::geteuid());
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(out->kernelLink);
}

// What each kind of log path gets: the entry lands where the way leads, or
// nowhere with the rotator's refusal.
TEST_F(TrustedDir, OutputForEachKind) {
  Mkdir("open", 0777);
  Mkdir("logs", 0755);
  std::ofstream(Path("logs/target.log")) << "";
  const std::string toFile = Link("to-file", Path("logs/target.log"));
  const std::string toNew = Link("to-new", Path("logs/new.log"));
  const std::string toNull = Link("to-null", "/dev/null");
  const std::string planted = Link("open/planted", Path("logs/target.log"));
  const std::string foreign = Link("foreign", Path("logs/target.log"), kOther);

  auto write = [](const std::string& path) {
    std::shared_ptr<Writer> w = NewLogOutput(path, 10 << 20, util::Duration::Hours(1), 0);
    return w->Write("entry\n");
  };
  EXPECT_FALSE(write(toFile).error);
  EXPECT_EQ(testing::ReadFile(Path("logs/target.log")), "entry\n");
  EXPECT_FALSE(write(toNew).error);
  EXPECT_EQ(testing::ReadFile(Path("logs/new.log")), "entry\n");
  EXPECT_TRUE(fs::is_symlink(toFile) && fs::is_symlink(toNew));
  EXPECT_FALSE(write(toNull).error);
  EXPECT_FALSE(write("/dev/null").error);
  for (const std::string& refused : {planted, foreign}) {
    SCOPED_TRACE(refused);
    WriteResult r = write(refused);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.Message(), "open " + refused + ": Not a regular file");
  }
  EXPECT_EQ(testing::ReadFile(Path("logs/target.log")), "entry\n");

  // A rotation moves the file the link leads to, not the link.
  std::shared_ptr<Writer> w = NewLogOutput(toFile, 1, util::Duration::Hours(1), 0);
  EXPECT_FALSE(w->Write("second\n").error);
  EXPECT_FALSE(w->Write("third\n").error);
  EXPECT_EQ(testing::ReadFile(Path("logs/target.log.2")), "entry\n");
  EXPECT_EQ(testing::ReadFile(Path("logs/target.log.1")), "second\n");
  EXPECT_EQ(testing::ReadFile(toFile), "third\n");
  EXPECT_TRUE(fs::is_symlink(toFile));
}

// Our own standard output is written through its descriptor, whatever it
// is (a socket cannot be opened by name).
TEST(StreamWriter, StandardOutputThroughItsDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ASSERT_EQ(::dup2(p[1], 1), 1);
  ::close(p[1]);
  std::shared_ptr<Writer> w = NewLogOutput("/dev/stdout", 10, util::Duration::Hours(1), ::geteuid());
  EXPECT_FALSE(w->Write("to the pipe\n").error);
  ::dup2(saved, 1);
  ::close(saved);
  char buf[64] = {};
  EXPECT_EQ(::read(p[0], buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "to the pipe\n");
  ::close(p[0]);
}

}  // namespace
}  // namespace kestrine::logging
