// A write that the file system takes only in part (a full disk, a file size
// limit) leaves no piece of the entry behind.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "logging/file_rotator.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::reliability {
namespace {

// Lowers this process's file size limit for its lifetime; writes past the
// limit then fail with EFBIG after the part that fits.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim{bytes, saved_.rlim_max};
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
  bool ok_ = false;
};

TEST(PartialWriteTest, TheCutPieceIsTakenBackAndTheNextEntryStartsItsOwnLine) {
  support::TempDir dir("kestrine-partial");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "k.log";
  const std::string first(40, 'a'), second(40, 'b'), third(40, 'c');
  // A live file the rotator creates, then one it finds and appends to.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "appending" : "new file");
    std::filesystem::remove(path);
    if (existing) std::ofstream(path) << first << "\n";
    auto rotator = logging::NewFileRotator(path, 1 << 20, util::Duration::Hours(24));
    if (!existing) {
      ASSERT_FALSE(rotator->Write(first + "\n").error);
    }
    {
      FileSizeLimit limit(60);
      ASSERT_TRUE(limit.ok());
      logging::WriteResult r = rotator->Write(second + "\n");
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.written, 0u);
    }
    ASSERT_FALSE(rotator->Write(third + "\n").error);
    EXPECT_EQ(e2e::ReadFile(path), first + "\n" + third + "\n");
  }
}

}  // namespace
}  // namespace kestrine::reliability
