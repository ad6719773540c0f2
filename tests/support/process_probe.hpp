#pragma once

// Figures about a running process, read from /proc, and its descriptor limit.

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <thread>

namespace kestrine::support {

// Resident set size in KiB; nullopt when the process is gone.
std::optional<long> RssKiB(pid_t pid);

// Number of open descriptors; nullopt when the process is gone.
std::optional<int> OpenFds(pid_t pid);

// Number of threads; nullopt when the process is gone.
std::optional<int> Threads(pid_t pid);

// Voluntary plus involuntary context switches of all its threads so far.
std::optional<long> ContextSwitches(pid_t pid);

// User plus system CPU time so far, in seconds.
std::optional<double> CpuSeconds(pid_t pid);

// The process's open-file limit.
std::optional<rlimit> OpenFileLimit(pid_t pid);
bool SetOpenFileLimit(pid_t pid, rlim_t soft, rlim_t hard);

// Raises this process's open-file soft limit to its hard limit (load
// clients hold many sockets).
void RaiseOwnOpenFileLimit();

// Samples a process's resident size every 20 ms until stopped.
class RssWatch {
 public:
  explicit RssWatch(pid_t pid);
  ~RssWatch();
  RssWatch(const RssWatch&) = delete;
  RssWatch& operator=(const RssWatch&) = delete;
  void Stop();
  long First() const { return first_; }  // KiB, when the watch began
  long Peak() const { return peak_; }    // KiB, the largest seen

 private:
  pid_t pid_;
  long first_;
  std::atomic<long> peak_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace kestrine::support
