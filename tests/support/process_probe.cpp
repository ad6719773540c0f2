/*
 * Reads figures about a process from its text files and directories under /proc, and gets or sets
 * its descriptor limit through prlimit. Each reading is a fresh look with nothing cached, and an
 * empty optional stands for a figure that could not be had. RssWatch builds on these readings with
 * a thread of its own, which shares an atomic peak and a stop flag with the owner.
 */
#include "support/process_probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrine::support {

namespace {

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Entries of a /proc directory; nullopt when the process is gone.
std::optional<int> countEntries(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  int n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    ++n;
  }
  return n;
}

}  // namespace

std::optional<long> RssKiB(pid_t pid) {
  std::ifstream in(procPath(pid, "status"));
  std::string line;
  while (std::getline(in, line)) {
    // The line looks like "VmRSS:    1234 kB"; stol skips the blanks and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

std::optional<int> OpenFds(pid_t pid) { return countEntries(procPath(pid, "fd")); }

std::optional<int> Threads(pid_t pid) { return countEntries(procPath(pid, "task")); }

std::optional<long> ContextSwitches(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it(procPath(pid, "task"), ec);
  if (ec) return std::nullopt;
  long total = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // A thread may end between the listing and this open. The stream then yields no lines and the
    // thread adds nothing.
    std::ifstream in(it->path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      // rfind with position 0 tests for a prefix, so neither name can match in the middle of a
      // line.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

std::optional<double> CpuSeconds(pid_t pid) {
  std::ifstream in(procPath(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; fields are counted after its ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the ')' and the blank after it, so the first field read is the state, which is number 3
  // in the file. That is why the count below starts at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      // Both times are in clock ticks: with 100 ticks a second, 250 + 50 gives 3.0 seconds.
      return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return std::nullopt;
}

std::optional<rlimit> OpenFileLimit(pid_t pid) {
  rlimit lim{};
  // With a null new limit, prlimit only reads.
  if (prlimit(pid, RLIMIT_NOFILE, nullptr, &lim) != 0) return std::nullopt;
  return lim;
}

bool SetOpenFileLimit(pid_t pid, rlim_t soft, rlim_t hard) {
  rlimit lim{soft, hard};
  return prlimit(pid, RLIMIT_NOFILE, &lim, nullptr) == 0;
}

void RaiseOwnOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // A process may raise its soft limit as far as the hard one without privileges.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

RssWatch::RssWatch(pid_t pid) : pid_(pid), first_(RssKiB(pid).value_or(0)) {
  // Set before the thread starts, so the peak is never below the first sample.
  peak_ = first_;
  thread_ = std::thread([this] {
    while (!done_) {
      // Only this thread writes the peak once it runs, so a separate load and store lose no
      // update. A failed reading leaves the peak as it was.
      if (auto rss = RssKiB(pid_)) peak_ = std::max(peak_.load(), *rss);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

RssWatch::~RssWatch() { Stop(); }

void RssWatch::Stop() {
  done_ = true;
  // The join may wait out one sleep of 20 ms. The joinable check lets the destructor call Stop
  // again after an explicit call.
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrine::support
