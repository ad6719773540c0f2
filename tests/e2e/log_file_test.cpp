// The log directory belongs to another account while kestrine runs as
// root (its default /var/log/exporter.log in a group-writable /var/log).
// Whatever that account puts at the log file's name is never written
// through, never holds up the start, and logging resumes once it is gone.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr uid_t kOther = 65534;

// Runs `fn` in a child process as the other account; its exit status.
int AsOther(const std::function<void()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(90);
    fn();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class ForeignLogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::chmod(k_.Dir().c_str(), 0755), 0);
    fs::create_directories(logDir_);
    ASSERT_EQ(::chown(logDir_.c_str(), kOther, kOther), 0);
    std::ofstream(secret_) << secretText_;
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
    port_ = FreePort();
    // The default log path, which the harness puts into logDir_.
    k_.WriteConfig("address: 127.0.0.1\nport: " + std::to_string(port_) + "\nmonitor_volumes: []\n");
  }

  void ExpectSecretIntact() const {
    const std::string now = ReadFile(secret_);
    EXPECT_TRUE(now == secretText_) << "the root-only file now holds " << now.size() << " bytes";
  }
  // The names in the log directory.
  std::set<std::string> Names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(logDir_)) out.insert(e.path().filename());
    return out;
  }
  // SIGTERM, and the stop lines reach a live file of our own again.
  void StopAndExpectLogging() {
    k_.Signal(SIGTERM);
    EXPECT_EQ(k_.Wait(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(live_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_THAT(ReadFile(live_), HasSubstr("Exit exporter server completed"));
  }

  Kestrine k_;
  const std::string logDir_ = k_.Dir() + "/varlog";
  const std::string live_ = logDir_ + "/exporter.log";
  const std::string secret_ = k_.Dir() + "/secret";
  const std::string secretText_ = std::string(15000, 's') + "\n";
  int port_ = 0;
};

TEST_F(ForeignLogDir, PlantAtTheLiveNameIsNotWrittenThroughAndLoggingResumes) {
  const std::string elsewhere = k_.Dir() + "/created-by-root";
  const std::string live = live_;
  const std::string secret = secret_;
  struct Case {
    const char* name;
    std::function<void()> plant;  // run as the other account
  };
  const Case cases[] = {
      {"link to a root-only file", [&] { ::_exit(::symlink(secret.c_str(), live.c_str()) == 0 ? 0 : 1); }},
      {"link to a name outside", [&] { ::_exit(::symlink(elsewhere.c_str(), live.c_str()) == 0 ? 0 : 1); }},
      {"FIFO", [&] { ::_exit(::mkfifo(live.c_str(), 0666) == 0 ? 0 : 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(AsOther(c.plant), 0);
    k_.Start();
    // A FIFO without a reader used to hold the first log entry, and the start, for ever.
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
    EXPECT_THAT(k_.Stderr(),
                HasSubstr("Failed to write to log, open /var/log/exporter.log: Not a regular file\n"));
    ExpectSecretIntact();
    EXPECT_FALSE(fs::exists(elsewhere));

    ASSERT_EQ(AsOther([&] { ::_exit(::unlink(live.c_str()) == 0 ? 0 : 1); }), 0);
    StopAndExpectLogging();
    ExpectSecretIntact();
    EXPECT_EQ(Names(), std::set<std::string>{"exporter.log"});
    fs::remove(live_);
  }
}

// The other account keeps putting a link to a root-only file at the live
// name while every entry rotates: in the moment between moving the live
// file away and creating the new one it used to get that file truncated.
TEST_F(ForeignLogDir, LinkRacedIntoRotationsNeverReachesItsTarget) {
  k_.WriteConfig("log:\n  max_size: 0B\naddress: 127.0.0.1\nport: " + std::to_string(port_) +
                 "\nmonitor_volumes: []\n");
  const std::string live = live_;
  const std::string secret = secret_;
  const std::string spare = logDir_ + "/.plant";
  pid_t planter = ::fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(90);
    auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      [[maybe_unused]] int planted = ::symlink(secret.c_str(), spare.c_str());  // a spare left over is renamed anyway
      ::rename(spare.c_str(), live.c_str());
    }
    ::unlink(live.c_str());
    ::_exit(0);
  }
  k_.Start();
  EXPECT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
  int status = 0;
  ASSERT_EQ(::waitpid(planter, &status, 0), planter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ExpectSecretIntact();
  StopAndExpectLogging();
  ExpectSecretIntact();
  // Links the rotations moved along are backups now, by the usual names.
  for (const auto& n : Names()) {
    EXPECT_THAT(n, ::testing::MatchesRegex("exporter\\.log(\\.[1-4])?")) << n;
  }
}

}  // namespace
}  // namespace kestrine::e2e
