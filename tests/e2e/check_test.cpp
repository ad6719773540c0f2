// kestrine-check as an operator runs it, and the unit's reload that runs it
// before the signal: a file kestrine would refuse fails the reload, no
// signal is sent, and the service goes on serving what it had.

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The status stays -1 when the command could not be started or was ended by a signal, which no
// exit status can equal.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command line; standard error joins standard output.
Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  // Called once the output has been read to its end; it waits for the command and returns a raw
  // wait status, which still has to be unpacked.
  const int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// The exit status grades the findings: 0 for none, 1 for warnings only, 2 for an error that
// kestrine would refuse. Bad usage gives 3, so it cannot be mistaken for a verdict on a file.
TEST(Check, ExitStatusAndFindingsOfTheProgram) {
  support::TempDir dir;
  struct Case {
    const char* name;
    const char* list;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"good", "monitor_volumes:\n  - name: root\n    path: /\n", 0, "kestrine would accept them\n"},
      {"typo", "monitor_volumes:\n  - name: root\n    path: /\n    mountpoint: true\n", 1,
       ":4: warning: unknown key \"mountpoint\" in monitor_volumes entry, ignored: did you mean \"mount_point\"?"},
      {"repeated", "monitor_volumes:\n  - {name: root, path: /}\n  - {name: root, path: /}\n", 2,
       ":3: error: repeats the entry name=\"root\" path=\"/\" of line 2"},
      {"no path", "monitor_volumes:\n  - name: root\n", 1, ":2: warning: an entry without path"},
      {"no list", "port: 9100\n", 2, ": error: no monitor_volumes"},
      {"not a boolean", "volume_details: maybe\nmonitor_volumes: []\n", 2,
       ":1: error: cannot unmarshal !!str `maybe` into bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("list.yaml", c.list);
    const Ran r = Shell(std::string(KESTRINE_CHECK_BINARY) + " " + path);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.says));
  }
  EXPECT_EQ(Shell(std::string(KESTRINE_CHECK_BINARY) + " --bogus").status, 3);
  const Ran help = Shell(std::string(KESTRINE_CHECK_BINARY) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: kestrine-check"));
}

// The unit's ExecReload= lines, in order, with the binary just built.
std::vector<std::string> ReloadLines() {
  // If the unit cannot be opened, the loop ends at once and the list is empty; the test below
  // asserts two lines before it relies on them.
  std::ifstream unit(KESTRINE_UNIT_FILE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(unit, line);) {
    if (!line.starts_with("ExecReload=")) continue;
    // Drops the 11 characters of "ExecReload=".
    line = line.substr(11);
    const std::string check = "/usr/bin/kestrine-check";
    // Only the installed path at the start is exchanged, so the options and arguments written in
    // the unit are still the ones tested.
    if (line.starts_with(check)) line = KESTRINE_CHECK_BINARY + line.substr(check.size());
    lines.push_back(line);
  }
  return lines;
}

// Runs the reload as systemd would: each line in the service's mount
// namespace (which sees its /etc/tarsk-exporter), stopping at a failure.
Ran Reload(Kestrine& k) {
  Ran last;
  for (std::string line : ReloadLines()) {
    // Must happen before the line reaches the shell, which would expand $MAINPID as a variable of
    // its own. The 8 is the length of that word.
    if (auto at = line.find("$MAINPID"); at != std::string::npos) line.replace(at, 8, std::to_string(k.Pid()));
    last = Shell("nsenter -t " + std::to_string(k.Pid()) + " -m -- " + line);
    // Leaving here is what keeps the signal from being sent after a failed check.
    if (last.status != 0) return last;
  }
  return last;
}

TEST(Check, TheUnitsReloadRefusesABrokenFileAndTheServiceKeepsRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::vector<std::string> lines = ReloadLines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_THAT(lines[0], HasSubstr(KESTRINE_CHECK_BINARY));
  const int port = FreePort();
  auto k = std::make_unique<Kestrine>();
  // Shared by every configuration written below, so the log file and port stay the same and only
  // the volume part changes.
  const std::string head =
      "log:\n  log_path: " + k->LogPath() + "\naddress: 127.0.0.1\nport: " + std::to_string(port) + "\n";
  k->WriteConfig(head + "monitor_volumes:\n  - {name: root, path: /}\n");
  k->Start();
  ASSERT_TRUE(k->WaitListening(port)) << k->Stderr();

  // The volume is also renamed from root to other, so finding root in the metrics afterwards
  // proves that the earlier configuration is still in use.
  k->WriteConfig(head + "volume_details: maybe\nmonitor_volumes:\n  - {name: other, path: /}\n");
  const Ran refused = Reload(*k);
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("cannot unmarshal !!str `maybe` into bool"));
  EXPECT_TRUE(k->Running());
  EXPECT_THAT(k->Log(), Not(HasSubstr("hangup")));
  EXPECT_THAT(Get(port, "/metrics").body, HasSubstr("name=\"root\""));

  // Warnings alone do not stop the reload.
  k->WriteConfig(head + "monitor_volumes:\n  - {name: other, path: /, mountpoint: true}\n");
  // The bare program exits with 1 for this misspelt key, and Reload stops at any status but 0. The
  // unit's check line therefore has to end with 0 on warnings for the signal to be sent.
  const Ran reloaded = Reload(*k);
  EXPECT_EQ(reloaded.status, 0) << reloaded.out;
  // The signal is handled after the reload command has returned, so the metrics are read only once
  // the log confirms the change, with up to five seconds allowed.
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "Reloaded the configuration"); },
                                  std::chrono::milliseconds(5000)))
      << k->Log();
  EXPECT_THAT(Get(port, "/metrics").body, HasSubstr("name=\"other\""));
  EXPECT_EQ(Stop(*k), 0);
}

}  // namespace
}  // namespace kestrine::e2e
