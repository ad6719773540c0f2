#pragma once

// The process's own figures, as the Prometheus client libraries export
// them: CPU time, resident and virtual memory, open and allowed descriptors
// and the start time, read from /proc at every gathering.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/metric.hpp"

namespace kestrine::exposition {

// What /proc/<pid>/stat says, in the units of the metrics.
struct ProcessStat {
  double cpuSeconds = 0;     // user and system time
  double startSeconds = 0;   // since boot
  double virtualBytes = 0;
  double residentBytes = 0;
};

// Parses the line of /proc/<pid>/stat; nullopt when it is not one. The
// command name in parentheses may hold blanks and parentheses itself.
std::optional<ProcessStat> ParseProcessStat(std::string_view line, long ticksPerSecond, long pageSize);

class ProcessCollector : public Collector {
 public:
  struct Seams {
    std::string procSelf = "/proc/self";
    // Seconds since the epoch at which the system booted.
    std::function<double()> bootTime;
    std::function<double()> maxFds;  // the soft limit
  };
  explicit ProcessCollector(Seams seams);

  void Describe(std::vector<const Desc*>& out) const override;
  // A figure that cannot be read is left out, not an error: the scrape of
  // the volumes must not fail for it.
  void Collect(SampleSink& out) const override;

 private:
  Desc cpu_, resident_, virtual_, openFds_, maxFds_, startTime_;
  Seams seams_;
  long ticksPerSecond_;
  long pageSize_;
};

std::shared_ptr<ProcessCollector> NewProcessCollector();

}  // namespace kestrine::exposition
