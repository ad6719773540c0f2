#include "logging/file_rotator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>

#include "logging/test_support.hpp"

namespace kestrine::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using ::testing::StartsWith;
using TimePoint = FileRotator::TimePoint;

// The default age limit. The clock stands still unless a test moves it, so with this limit
// rotation depends on size alone.
constexpr util::Duration kDay = util::Duration::Hours(24);

// The real file system with one operation made to fail, and a check that
// no descriptor is written to or closed once it has been closed.
class FaultyFs : public OsFileSystem {
 public:
  enum class Op { None, Close, Remove, Rename, Create, Write };

  // Fails the next `times` calls of `op` whose path ends in `suffix`.
  void FailNext(Op op, std::string suffix, int times = 1, int err = EIO) {
    // One fault is armed at a time: a new call replaces whatever was left of the previous one.
    op_ = op, suffix_ = std::move(suffix), times_ = times, err_ = err;
  }

  int Create(int dir, const std::string& name, int& fd) override {
    // An injected failure returns before the real call, so nothing appears on disk and fd is left
    // untouched.
    if (hit(Op::Create, name)) return err_;
    int err = OsFileSystem::Create(dir, name, fd);
    // Only descriptors that were really opened are tracked; Write and Close check against this
    // set.
    if (err == 0) open_.insert(fd);
    return err;
  }
  int OpenAppend(int dir, const std::string& name, int& fd, FileInfo& info) override {
    int err = OsFileSystem::OpenAppend(dir, name, fd, info);
    if (err == 0) open_.insert(fd);
    return err;
  }
  int Write(int fd, std::string_view bytes, std::size_t& written) override {
    // Misuse is counted rather than asserted here, and the call still goes through; tests compare
    // the count with 0 at their end.
    if (!open_.count(fd)) ++misuse;
    written = 0;
    // There is no path to match, so only a fault armed with an empty suffix can hit a write or a
    // close.
    if (hit(Op::Write, "")) return err_;
    return OsFileSystem::Write(fd, bytes, written);
  }
  int Close(int fd) override {
    if (open_.erase(fd) == 0) ++misuse;
    int err = OsFileSystem::Close(fd);
    // Like Linux, the descriptor is gone even when close reports an error.
    return hit(Op::Close, "") ? err_ : err;
  }
  int Rename(int dir, const std::string& from, const std::string& to) override {
    // Matching is on the old name: ".3" picks the move from backup 3 to 4, and ".log" picks the
    // move of the live file.
    if (hit(Op::Rename, from)) return err_;
    int err = OsFileSystem::Rename(dir, from, to);
    if (err == 0 && afterRename) afterRename(from);
    return err;
  }
  int Remove(int dir, const std::string& name) override {
    if (hit(Op::Remove, name)) return err_;
    return OsFileSystem::Remove(dir, name);
  }

  // Runs after each successful rename, with the old name: another process
  // acting between two steps of a rotation.
  std::function<void(const std::string& from)> afterRename;
  int misuse = 0;

 private:
  // Uses up one armed failure if the operation matches and the path ends in the suffix. For
  // example, ".log" matches "kestrine.log" but not "kestrine.log.1", and an empty suffix matches
  // any path. Calls that do not match leave the count alone, so the fault waits for its target.
  bool hit(Op op, const std::string& path) {
    if (op != op_ || times_ == 0) return false;
    if (path.size() < suffix_.size() ||
        path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
      return false;
    }
    --times_;
    return true;
  }

  // No operation passes None to hit(), so nothing fails until a test arms a fault.
  Op op_ = Op::None;
  std::string suffix_;
  int times_ = 0;
  int err_ = EIO;
  std::set<int> open_;
};

class FileRotatorTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileRotator> make(std::int64_t maxSize, util::Duration maxAge = kDay) {
    // The clock reads now_ through the fixture at the time of the call, so a test can advance time
    // after the rotator is made. fs_ is shared for the same reason: faults can be armed later.
    return NewFileRotator(base_, maxSize, maxAge, {fs_, [this] { return now_; }});
  }
  // Contents of the live file and backups 1..5; "-" for a missing file.
  std::vector<std::string> files() const {
    std::vector<std::string> out{ReadFile(base_).value_or("-")};
    // Rotation keeps four backups; looking at number 5 as well shows that none is pushed past the
    // limit.
    for (int i = 1; i <= 5; ++i) out.push_back(ReadFile(base_ + "." + std::to_string(i)).value_or("-"));
    return out;
  }
  // Writes an entry that must succeed in full. A failed ASSERT leaves only this helper, not the
  // test that called it.
  void write(FileRotator& r, std::string_view text) {
    WriteResult res = r.Write(text);
    ASSERT_FALSE(res.error) << res.error.Message();
    ASSERT_EQ(res.written, text.size());
  }

  TempDir dir_;
  // Built from dir_, which must therefore be declared first. The logs directory does not exist
  // yet; make() creates it.
  std::string base_ = dir_ / "logs/kestrine.log";
  std::shared_ptr<FaultyFs> fs_ = std::make_shared<FaultyFs>();
  TimePoint now_ = TimePoint(std::chrono::seconds(1'700'000'000));
};

TEST_F(FileRotatorTest, CreatesDirectoryAtOnceAndFileAtFirstWrite) {
  // With the mask cleared, the modes seen below are exactly those the rotator asked for: 0755 for
  // the directory and 0666 for the file.
  mode_t old = ::umask(0);
  auto r = make(100);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(::stat(base_.c_str(), &st), 0);

  write(*r, "one\n");
  ::umask(old);
  ASSERT_EQ(::stat(base_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(r->size(), 4);
  EXPECT_EQ(r->startTime(), now_);
  EXPECT_EQ(fs_->misuse, 0);
}

TEST_F(FileRotatorTest, RotatesOnlyWhenSizeExceedsLimitBeforeWriting) {
  // The size is checked before an entry is written, and strictly: it is 0, 6 and 12 before the
  // first three writes, none above 12. The fourth finds 18 and rotates, so a file may pass the
  // limit by its last entry.
  auto r = make(12);
  write(*r, "aaaaa\n");
  write(*r, "bbbbb\n");  // size 12 == limit: stays
  write(*r, "ccccc\n");  // still no rotation before this one: the file passes the limit
  EXPECT_EQ(files(), (std::vector<std::string>{"aaaaa\nbbbbb\nccccc\n", "-", "-", "-", "-", "-"}));
  write(*r, "ddddd\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"ddddd\n", "aaaaa\nbbbbb\nccccc\n", "-", "-", "-", "-"}));
  EXPECT_EQ(r->size(), 6);
}

TEST_F(FileRotatorTest, KeepsFourBackupsNewestFirst) {
  // With a limit of 0 an empty file still takes one entry, and any later write rotates first.
  // Eight writes make seven rotations, so e4 to e7 remain as backups and e1 to e3 are gone.
  auto r = make(0);
  for (int i = 1; i <= 8; ++i) write(*r, "e" + std::to_string(i) + "\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"e8\n", "e7\n", "e6\n", "e5\n", "e4\n", "-"}));
  EXPECT_EQ(fs_->misuse, 0);
}

TEST_F(FileRotatorTest, AppendsToExistingFileWithItsSizeAndAge) {
  auto r = make(100, util::Duration::Hours(1));
  WriteFile(base_, "old\n");
  write(*r, "new\n");
  EXPECT_EQ(files()[0], "old\nnew\n");
  EXPECT_EQ(r->size(), 8);

  // An existing file older than the limit is rotated before the first entry.
  auto r2 = make(100, util::Duration::Hours(1));
  r.reset();
  struct timespec times[2];
  // One second past the limit of 3600, counted back from the fixture's starting time.
  times[0].tv_sec = times[1].tv_sec = 1'700'000'000 - 3601;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, base_.c_str(), times, 0), 0);
  write(*r2, "fresh\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"fresh\n", "old\nnew\n", "-", "-", "-", "-"}));
}

TEST_F(FileRotatorTest, RotatesWhenAgeStrictlyExceedsLimit) {
  auto r = make(1'000'000, util::Duration::Hours(1));
  write(*r, "a\n");
  now_ += std::chrono::hours(1);
  write(*r, "b\n");  // exactly the limit: no rotation
  now_ += std::chrono::nanoseconds(1);
  write(*r, "c\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"c\n", "a\nb\n", "-", "-", "-", "-"}));
  // A file started by rotation takes its age from the clock at that moment.
  EXPECT_EQ(r->startTime(), now_);
}

TEST_F(FileRotatorTest, GapsInBackupsMoveUp) {
  // The live file's 5 bytes exceed 3, so the first write rotates. Backup 3 moves to 4, the missing
  // 2 is skipped without an error, 1 moves to 2 and the live file becomes 1, which leaves the gap
  // at 3.
  auto r = make(3);
  WriteFile(base_, "live\n");
  WriteFile(base_ + ".1", "one\n");
  WriteFile(base_ + ".3", "three\n");
  write(*r, "new\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"new\n", "live\n", "one\n", "-", "three\n", "-"}));
}

TEST_F(FileRotatorTest, UnusablePathsFailEveryWrite) {
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  WriteFile(dir_ / "plain", "x");
  ASSERT_EQ(::mkdir((dir_ / "adir").c_str(), 0755), 0);
  const Case cases[] = {
      {"directory", dir_ / "adir", "open " + (dir_ / "adir") + ": Is a directory"},
      {"under a regular file", dir_ / "plain/x.log", "open " + (dir_ / "plain/x.log") + ": Not a directory"},
      {"empty", "", "open : No such file or directory"},
  };
  for (const auto& c : cases) {
    // An unusable path does not stop the rotator from being made; the error comes from Write. The
    // second attempt shows that the path is tried again and gives the same message.
    auto r = NewFileRotator(c.path, 10, kDay);
    for (int i = 0; i < 2; ++i) {
      WriteResult res = r->Write("entry\n");
      EXPECT_EQ(res.written, 0u) << c.name;
      EXPECT_EQ(res.error.Message(), c.want) << c.name;
      EXPECT_FALSE(r->hasCurrent()) << c.name;
    }
  }
}

// Someone who may write to the log directory plants something at the live
// name: nothing outside the directory is created, appended to or emptied,
// no write waits on a FIFO, and logging resumes once the plant is gone.
TEST_F(FileRotatorTest, PlantedLiveNameIsNeverWrittenThrough) {
  TempDir outside;
  const std::string secret = outside / "secret";
  const std::string fresh = outside / "fresh";
  int reader = -1;
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link to an existing file", [&] { ASSERT_EQ(::symlink(secret.c_str(), base_.c_str()), 0); }},
      {"dangling link", [&] { ASSERT_EQ(::symlink(fresh.c_str(), base_.c_str()), 0); }},
      {"link to a device", [&] { ASSERT_EQ(::symlink("/dev/null", base_.c_str()), 0); }},
      {"FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(base_.c_str(), 0666), 0); }},
      {"FIFO with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(base_.c_str(), 0666), 0);
         // An open for writing can succeed once a FIFO has a reader, so here the refusal has to
         // come from the file's type. O_NONBLOCK keeps this open and the read below from waiting.
         reader = ::open(base_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir_ / "logs");
    WriteFile(secret, "root only\n");
    ::chmod(secret.c_str(), 0600);
    c.plant();
    // Made after the plant is in place, so the first write already meets it.
    auto r = make(100);
    for (int i = 0; i < 2; ++i) {
      WriteResult res = r->Write("x\n");
      EXPECT_EQ(res.written, 0u);
      EXPECT_EQ(res.error.Message(), "open " + base_ + ": Not a regular file");
      EXPECT_FALSE(r->hasCurrent());
    }
    EXPECT_EQ(ReadFile(secret), "root only\n");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    if (reader >= 0) {
      char buf[16];
      // End of file gives 0 and an empty pipe with a writer gives -1; only bytes that got through
      // give more.
      EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "bytes reached the FIFO";
      ::close(reader);
      reader = -1;
    }

    ASSERT_EQ(::unlink(base_.c_str()), 0);
    write(*r, "y\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"y\n", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(fs_->misuse, 0);
    r.reset();
    std::filesystem::remove_all(dir_ / "logs");
  }
}

// The live file is moved to backup 1 and a new one created: a link put at
// the free name in between must not be opened, let alone truncated.
TEST_F(FileRotatorTest, LinkPlantedBetweenRenameAndCreateIsNotFollowed) {
  TempDir outside;
  const std::string secret = outside / "secret";
  const std::string secretText(15000, 's');
  WriteFile(secret, secretText);
  ::chmod(secret.c_str(), 0600);
  auto r = make(1);
  write(*r, "a\n");
  // The hook runs inside the rotation, after the live name has become free and before the new file
  // is created. Names are relative to the log directory, hence no path in the comparison.
  fs_->afterRename = [&](const std::string& from) {
    if (from == "kestrine.log") {
      ASSERT_EQ(::symlink(secret.c_str(), base_.c_str()), 0);
    }
  };
  WriteResult res = r->Write("b\n");
  fs_->afterRename = nullptr;
  // Creation insists on a new name and fails on the link; the write after it finds the link
  // already there and refuses it by type.
  EXPECT_EQ(res.error.Message(), "open " + base_ + ": File exists");
  EXPECT_EQ(r->Write("c\n").error.Message(), "open " + base_ + ": Not a regular file");
  EXPECT_EQ(ReadFile(secret), secretText);

  ASSERT_EQ(::unlink(base_.c_str()), 0);
  write(*r, "d\n");
  // The entry "a" was moved to backup 1 before the failure. The later writes do not rotate again,
  // so it stays there.
  EXPECT_EQ(files(), (std::vector<std::string>{"d\n", "a\n", "-", "-", "-", "-"}));
  EXPECT_EQ(ReadFile(secret), secretText);
  EXPECT_EQ(fs_->misuse, 0);
}

// Links at backup names are moved or removed themselves; what they point
// at stays.
TEST_F(FileRotatorTest, LinksAtBackupNamesAreMovedNotFollowed) {
  TempDir outside;
  const std::string secret = outside / "secret";
  WriteFile(secret, "keep\n");
  std::filesystem::create_directories(dir_ / "logs");
  WriteFile(base_, "live\n");
  // Rotation must handle both: the link at 1 moves to 2, and the one at 4 is removed as the
  // oldest. Nothing is at 3 to take its place.
  for (const char* suffix : {".1", ".4"}) {
    ASSERT_EQ(::symlink(secret.c_str(), (base_ + suffix).c_str()), 0);
  }
  auto r = make(1);
  write(*r, "new\n");
  EXPECT_EQ(ReadFile(secret), "keep\n");
  EXPECT_EQ(ReadFile(base_), "new\n");
  EXPECT_EQ(ReadFile(base_ + ".1"), "live\n");
  EXPECT_TRUE(std::filesystem::is_symlink(base_ + ".2"));
  // symlink_status looks at the name itself, so even a link left behind would count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(base_ + ".4")));
}

TEST_F(FileRotatorTest, RecoversAtNextWriteAfterAFailedRotationStep) {
  using Op = FaultyFs::Op;
  struct Case {
    const char* name;
    Op op;
    std::string suffix;
    std::string error;
    std::vector<std::string> after;  // live, .1 .. .5 once "y" is written
  };
  // All five files exist at first, and the 2 bytes of "B\n" exceed the limit of 1, so writing "x"
  // starts a rotation that fails at the named step. Moving 1 to 2, for instance, fails when 3 and
  // 2 have already moved up; the retry then drops "3", moves "2" to 4 and leaves a gap at 3.
  const Case cases[] = {
      {"close", Op::Close, "", "close " + base_, {"y\n", "B\n", "1\n", "2\n", "3\n", "-"}},
      {"remove oldest", Op::Remove, ".4", "remove " + base_ + ".4",
       {"y\n", "B\n", "1\n", "2\n", "3\n", "-"}},
      {"move 3 to 4", Op::Rename, ".3", "rename " + base_ + ".3 " + base_ + ".4",
       {"y\n", "B\n", "1\n", "2\n", "3\n", "-"}},
      // Steps already done stay done: the retry removes the backup now at 4.
      {"move 1 to 2", Op::Rename, ".1", "rename " + base_ + ".1 " + base_ + ".2",
       {"y\n", "B\n", "1\n", "-", "2\n", "-"}},
      {"move live file", Op::Rename, ".log", "rename " + base_ + " " + base_ + ".1",
       {"y\n", "B\n", "-", "1\n", "2\n", "-"}},
      // The live file was moved already: a new one starts, with no empty backup.
      {"create new live file", Op::Create, ".log", "open " + base_,
       {"y\n", "B\n", "1\n", "2\n", "3\n", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [suffix, text] :
         {std::pair{"", "B\n"}, {".1", "1\n"}, {".2", "2\n"}, {".3", "3\n"}, {".4", "4\n"}}) {
      std::filesystem::create_directories(dir_ / "logs");
      WriteFile(base_ + suffix, text);
    }
    auto r = make(1);
    fs_->FailNext(c.op, c.suffix);
    WriteResult res = r->Write("x\n");
    // The entry whose rotation failed is not kept for later: "x" appears in none of the expected
    // lists.
    EXPECT_EQ(res.written, 0u);
    EXPECT_THAT(res.error.Message(), StartsWith(c.error + ": "));
    EXPECT_FALSE(r->hasCurrent());

    write(*r, "y\n");
    EXPECT_EQ(files(), c.after);
    EXPECT_EQ(r->size(), 2);
    EXPECT_EQ(fs_->misuse, 0);
    r.reset();
    std::filesystem::remove_all(dir_ / "logs");
  }
}

TEST_F(FileRotatorTest, RetriesAFailedRotationDueToAge) {
  auto r = make(1'000'000, util::Duration::Hours(1));
  write(*r, "a\n");
  now_ += std::chrono::hours(2);
  // No backups exist yet, so moving the live file is the rename that fails; the file keeps its
  // name and has to be opened again.
  fs_->FailNext(FaultyFs::Op::Rename, ".log");
  EXPECT_TRUE(r->Write("x\n").error);
  // The reopened file's modification time is recent; the rotation is still owed.
  write(*r, "y\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"y\n", "a\n", "-", "-", "-", "-"}));
}

TEST_F(FileRotatorTest, LiveFileRemovedByAnotherProcessStartsAnewAtNextEntry) {
  auto r = make(2);
  write(*r, "a\n");
  write(*r, "b\n");
  write(*r, "c\n");  // rotates: "a b" becomes backup 1
  ASSERT_EQ(::unlink(base_.c_str()), 0);
  // The look at the live name is spaced out by the clock, which has not moved since the last
  // write.
  write(*r, "lost\n");  // the last look was just now: this one still goes to the old file
  now_ += std::chrono::milliseconds(100);
  write(*r, "d\n");
  // The new file starts without a rotation, although the removed one had grown to 7 bytes against
  // a limit of 2. A rotation would have moved "a b" on to backup 2.
  EXPECT_EQ(files(), (std::vector<std::string>{"d\n", "a\nb\n", "-", "-", "-", "-"}));
  EXPECT_EQ(r->size(), 2);
  EXPECT_EQ(r->startTime(), now_);
  EXPECT_EQ(fs_->misuse, 0);
}

TEST_F(FileRotatorTest, FailedWriteLeavesSizeAndKeepsFile) {
  auto r = make(100);
  write(*r, "a\n");
  fs_->FailNext(FaultyFs::Op::Write, "", 1, ENOSPC);
  // The injected fault reports no bytes written, so the size stays at the 2 bytes of "a\n" and the
  // open file goes on being used.
  WriteResult res = r->Write("b\n");
  EXPECT_EQ(res.error.Message(), "write " + base_ + ": No space left on device");
  EXPECT_EQ(r->size(), 2);
  write(*r, "c\n");
  EXPECT_EQ(files()[0], "a\nc\n");
}

TEST_F(FileRotatorTest, CloseIsSafeToRepeat) {
  auto r = make(100);
  // Nothing has been opened yet, and that is no error.
  EXPECT_FALSE(r->Close());
  write(*r, "a\n");
  EXPECT_FALSE(r->Close());
  EXPECT_FALSE(r->Close());
  write(*r, "b\n");  // opens the file again, appending
  EXPECT_EQ(files()[0], "a\nb\n");
  EXPECT_EQ(fs_->misuse, 0);
}

TEST(FileRotatorNamesTest, BackupNames) {
  // Nothing is written here: a backup's path is the base path with a dot and the number added.
  FileRotator r("/var/log/exporter.log", 1, kDay);
  EXPECT_EQ(r.getLogPath(1), "/var/log/exporter.log.1");
  EXPECT_EQ(r.getLogPath(4), "/var/log/exporter.log.4");
}

}  // namespace
}  // namespace kestrine::logging
