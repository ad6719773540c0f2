// Faults of the log file while the service runs: its disk fills, it is
// deleted, its directory is replaced. The service keeps serving, reports
// each entry it could not write on standard error, and logs normally again
// once the fault clears, with the backups' names and order intact.
//
// The log directory lies on a small tmpfs in the service's private mount
// namespace; the test reaches it through /proc/<pid>/root.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "support/socket.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kEntryText = "Failed to write healthz response to client";
const std::string kLossText = "Failed to write to log, ";
const std::vector<std::string> kLogNames = {"exporter.log.4", "exporter.log.3", "exporter.log.2", "exporter.log.1",
                                            "exporter.log"};

// Makes the service log one entry at run time: a client pipelines health
// checks without reading until the service's reply cannot be written any
// further, then resets the connection. The stuck reply fails, and the
// health check logs that at error level.
bool ProvokeEntry(int port) {
  int fd = Connect(port, 4096);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string batch;
  for (int i = 0; i < 512; ++i) batch += "GET /healthz HTTP/1.1\r\n\r\n";
  // The service stops reading once its reply is stuck; our sends then stall.
  auto stalledSince = std::chrono::steady_clock::now();
  auto giveUp = stalledSince + 10s;
  size_t off = 0;
  while (std::chrono::steady_clock::now() < giveUp) {
    ssize_t n = ::send(fd, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off = (off + static_cast<size_t>(n)) % batch.size();
      stalledSince = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno != EAGAIN) break;
    if (std::chrono::steady_clock::now() - stalledSince > 100ms) break;
    std::this_thread::sleep_for(5ms);
  }
  Abort(fd);
  return true;
}

// The service logs at most five failed health-check writes a second (after a
// burst of ten); entries provoked faster would be held back, neither logged
// nor reported.
constexpr auto kEntrySpacing = 200ms;

// A log time that compares as text in time order: the log trims the
// fraction's trailing zeros, so "05.1Z" would sort after "05.12Z".
std::string SortableTime(const std::string& when) {
  const size_t dot = when.find('.');
  size_t zone = dot == std::string::npos ? when.find_first_of("Z+-", when.find('T'))
                                         : when.find_first_not_of("0123456789", dot + 1);
  if (zone == std::string::npos) zone = when.size();
  const size_t digits = dot == std::string::npos ? 0 : zone - dot - 1;
  return when.substr(0, zone) + (dot == std::string::npos ? "." : "") + std::string(9 - std::min<size_t>(digits, 9), '0') +
         when.substr(zone);
}


// Fills a file system: a file grows until the disk refuses more.
void Fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string block(4096, 'f');
  for (int i = 0; i < 100000; ++i) {
    if (::write(fd, block.data(), block.size()) < 0) break;
  }
  const std::string byte(1, 'f');
  while (::write(fd, byte.data(), 1) == 1) {
  }
  ::close(fd);
}

struct FaultCase {
  const char* name;
  // Paths are those of the log file system as the test reaches it.
  std::function<void(const std::string& root)> inject;
  std::function<void(const std::string& root)> clear;
  // Entries go on failing until the fault is cleared; unless the service
  // works around it by itself (a removed live file is started anew), when
  // none may be lost at all.
  bool worksAround;
  // The log's size limit: small ones rotate around the fault.
  const char* maxSize = "600B";
};

const FaultCase kFaults[] = {
    // Fills while the live file is being written: an entry is cut where the
    // disk ends.
    {"disk_full_mid_file", [](const std::string& root) { Fill(root + "/filler"); },
     [](const std::string& root) { fs::remove(root + "/filler"); }, false, "100KB"},
    // The new live file of a rotation gets no room at all.
    {"disk_full_at_rotation", [](const std::string& root) { Fill(root + "/filler"); },
     [](const std::string& root) { fs::remove(root + "/filler"); }, false},
    // The service looks for a removed live file at most every 100 ms.
    {"log_file_deleted",
     [](const std::string& root) {
       fs::remove(root + "/logs/exporter.log");
       std::this_thread::sleep_for(100ms);
     },
     [](const std::string&) {}, true},
    {"directory_replaced_by_a_file",
     [](const std::string& root) {
       fs::rename(root + "/logs", root + "/logs.gone");
       std::ofstream(root + "/logs") << "not a directory\n";
     },
     [](const std::string& root) {
       fs::remove(root + "/logs");
       fs::rename(root + "/logs.gone", root + "/logs");
     },
     false},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class LogFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    const FaultCase& fault = GetParam();
    // A sleeper keeps the namespace, and so the log files, for the checks
    // after the service has ended.
    k_.SetNamespaceSetup("mkdir -p /var/log/kt && mount -t tmpfs -o size=64k tmpfs /var/log/kt && "
                         "mkdir /var/log/kt/logs || exit 96; sleep 120 & echo $! > keeper.pid");
    port_ = e2e::FreePort();
    // Small files, so that rotations happen around the fault.
    k_.WriteConfig("log:\n  level: debug\n  log_path: /var/log/kt/logs/exporter.log\n  max_size: " + std::string(fault.maxSize) + "\n"
                   "address: 127.0.0.1\nport: " + std::to_string(port_) +
                   "\nmonitor_volumes:\n  - name: root\n    path: /\n");
    k_.Start();
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
    keeper_ = std::atoi(e2e::ReadFile(k_.Dir() + "/keeper.pid").c_str());
    ASSERT_GT(keeper_, 0);
    root_ = "/proc/" + std::to_string(keeper_) + "/root/var/log/kt";
  }

  void TearDown() override {
    if (keeper_ > 0) ::kill(keeper_, SIGKILL);
  }

  // The time of the latest entry of the test in the live file (or in the
  // one in a directory moved away); each entry has a time of its own.
  std::string LastLogged() const {
    std::string last;
    for (const char* dir : {"/logs/", "/logs.gone/"}) {
      for (const auto& line : e2e::Lines(e2e::ReadFile(root_ + dir + "exporter.log"))) {
        if (!e2e::Contains(line, kEntryText)) continue;
        size_t from = line.find(' ') + 1;
        last = std::max(last, SortableTime(line.substr(from, line.find(' ', from) - from)));
      }
    }
    return last;
  }
  int Reported() const { return CountLines(k_.Stderr(), kLossText); }

  enum class Outcome { kLogged, kReported, kBoth, kSilent };
  // Provokes one entry and sees where it went.
  Outcome Entry() {
    const std::string logged = LastLogged();
    const int reported = Reported();
    ++entries_;
    std::this_thread::sleep_until(lastEntry_ + kEntrySpacing);
    lastEntry_ = std::chrono::steady_clock::now();
    EXPECT_TRUE(ProvokeEntry(port_));
    bool inLog = false, onStderr = false;
    Eventually(
        [&] {
          onStderr = Reported() > reported;
          inLog = LastLogged() > logged;
          return inLog || onStderr;
        },
        1500ms);
    std::this_thread::sleep_for(20ms);  // both would show together
    onStderr = Reported() > reported;
    inLog = LastLogged() > logged;
    if (inLog) ++logged_;
    if (onStderr) ++reported_;
    return inLog ? (onStderr ? Outcome::kBoth : Outcome::kLogged)
                 : (onStderr ? Outcome::kReported : Outcome::kSilent);
  }

  e2e::Kestrine k_;
  int port_ = 0;
  std::string root_;
  pid_t keeper_ = -1;
  int entries_ = 0;
  int logged_ = 0;
  int reported_ = 0;
  std::chrono::steady_clock::time_point lastEntry_;
};

TEST_P(LogFaultTest, LostEntriesAreReportedAndLoggingResumes) {
  const FaultCase& fault = GetParam();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Entry(), Outcome::kLogged) << "before the fault, entry " << i;

  fault.inject(root_);
  // The next entries may still land (in the page the disk has left, or in
  // the file already open) until the service opens, writes or rotates.
  int untilFirstLoss = 0;
  if (fault.worksAround) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Entry(), Outcome::kLogged) << "during the fault, entry " << i;
  } else {
    while (Entry() != Outcome::kReported && untilFirstLoss < 30) ++untilFirstLoss;
    ASSERT_LT(untilFirstLoss, 30) << "no entry was reported lost";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Entry(), Outcome::kReported) << "during the fault, entry " << i;
  }
  EXPECT_EQ(e2e::Get(port_, "/healthz").status, 200);
  EXPECT_EQ(CheckExposition(e2e::Get(port_, "/metrics").body, {{"root", "/"}}), "");

  fault.clear(root_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Entry(), Outcome::kLogged) << "after the fault, entry " << i;
  const std::string losses = k_.Stderr();
  const int reported = Reported();
  EXPECT_EQ(reported, reported_);

  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
  EXPECT_EQ(Reported(), reported) << "the stop sequence was not logged";
  Report(std::string("log fault ") + fault.name,
         "entries=" + std::to_string(entries_) + " logged=" + std::to_string(logged_) +
             " reported_lost=" + std::to_string(reported) + " landed_after_fault=" + std::to_string(untilFirstLoss));
  // Each report names the operation and the file that failed.
  for (const auto& l : e2e::Lines(losses)) {
    if (!e2e::Contains(l, kLossText)) continue;
    EXPECT_THAT(l, ::testing::MatchesRegex(kLossText + "(write|open|stat|rename|remove|close) "
                                           "/var/log/kt/logs/exporter\\.log.*: .+"));
  }

  // Only the live file and numbered backups, every line whole, in time order
  // from the oldest backup to the live file.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ + "/logs")) names.insert(e.path().filename());
  std::string listing;
  for (const auto& n : names) {
    listing += " " + n + "=" + std::to_string(fs::file_size(root_ + "/logs/" + n));
    EXPECT_THAT(kLogNames, ::testing::Contains(n));
  }
  Report("log files", listing);
  EXPECT_TRUE(names.count("exporter.log"));
  if (std::string(fault.maxSize) == "600B") {
    EXPECT_GE(names.size(), 3u) << "too few rotations to tell anything";
  }
  const std::regex lineRe(R"(\[(INFO|WARNING|ERROR|DEBUG)\] (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))  \[[^\]]+:\d+\]: .*)");
  std::string last;
  std::string all;
  for (const auto& name : kLogNames) {
    std::string text = e2e::ReadFile(root_ + "/logs/" + name);
    all += text;
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n') << name << " ends inside an entry";
    }
    for (const auto& line : e2e::Lines(text)) {
      std::smatch m;
      const bool ours = e2e::Contains(line, "path=/healthz");
      if (!std::regex_match(line, m, lineRe) || line.find("  [/") != line.rfind("  [/") ||
          (ours && !line.ends_with("  " + kEntryText))) {
        ADD_FAILURE() << name << ": torn or foreign line: " << line;
        continue;
      }
      std::string when = SortableTime(m[2]);
      EXPECT_LE(last, when) << name << ": out of order: " << line;
      last = when;
    }
  }
  EXPECT_TRUE(InOrder(all, {"service received signal: terminated", "Stopping Server", "Server gracefully stopped",
                            "Exit exporter server completed"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrine::reliability
