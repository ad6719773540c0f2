/*
 * Reads the process's own entries under procSelf and turns them, with the descriptor limit, into
 * unlabelled samples. At each gathering, Collect passes the stat line to ParseProcessStat, which
 * scales it by the tick rate and page size the constructor took from sysconf, then counts the fd
 * directory and asks for the limit. Helpers signal failure by nullopt or a negative number, and
 * Collect then drops only the samples that depend on it. The constructor fills in empty seams, so
 * Collect calls them without checking.
 */
#include "exposition/process_collector.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>

#include "util/read_input.hpp"

namespace kestrine::exposition {

namespace {

// Fields after the command name: 3 is the state, so the Nth field is at N - 3.
constexpr std::size_t kUtime = 14 - 3;
constexpr std::size_t kStime = 15 - 3;
constexpr std::size_t kStartTime = 22 - 3;
constexpr std::size_t kVsize = 23 - 3;
constexpr std::size_t kRss = 24 - 3;

std::optional<std::string> readSmall(const std::string& path) {
  int fd = -1;
  if (util::OpenInput(path, fd) != 0) return std::nullopt;
  std::string out;
  const int err = util::ReadInput(fd, out, 4096);
  ::close(fd);
  if (err != 0) return std::nullopt;
  return out;
}

// The descriptors open, less the one that lists them.
std::optional<double> countFds(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  const std::string own = std::to_string(::dirfd(d));
  double n = 0;
  while (const dirent* e = ::readdir(d)) {
    // Also passes over "." and "..". With 0, 1 and 2 open and the listing itself on 3, the count
    // is 3.
    if (e->d_name[0] == '.' || e->d_name == own) continue;
    ++n;
  }
  ::closedir(d);
  return n;
}

double clockSeconds(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

std::optional<ProcessStat> ParseProcessStat(std::string_view line, long ticksPerSecond, long pageSize) {
  // The last parenthesis ends the command name even if the name holds some: in "7 (a) b) S 1" the
  // fields begin at S, index 0.
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
  std::vector<std::string_view> fields;
  std::size_t pos = close + 1;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\n')) ++pos;
    const std::size_t end = line.find_first_of(" \n", pos);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > pos) fields.push_back(line.substr(pos, stop - pos));
    pos = stop;
  }
  // kRss is the highest index used, so this one check, for at least 22 fields, covers every access
  // below.
  if (fields.size() <= kRss) return std::nullopt;
  auto number = [&](std::size_t i, std::int64_t& v) {
    auto [p, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
    // The whole field must be digits: from_chars alone would take "12x" as 12. A value too large
    // for 64 bits fails through ec.
    return ec == std::errc() && p == fields[i].data() + fields[i].size();
  };
  std::int64_t utime, stime, start, vsize, rss;
  if (!number(kUtime, utime) || !number(kStime, stime) || !number(kStartTime, start) || !number(kVsize, vsize) ||
      !number(kRss, rss)) {
    return std::nullopt;
  }
  const auto ticks = static_cast<double>(ticksPerSecond);
  // At 100 ticks per second, utime 250 and stime 50 give 3 seconds; 10 resident pages of 4096
  // bytes give 40960. vsize is in bytes already.
  return ProcessStat{static_cast<double>(utime + stime) / ticks, static_cast<double>(start) / ticks,
                     static_cast<double>(vsize), static_cast<double>(rss) * static_cast<double>(pageSize)};
}

ProcessCollector::ProcessCollector(Seams seams)
    : cpu_{"process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {}, MetricType::Counter},
      resident_{"process_resident_memory_bytes", "Resident memory size in bytes.", {}, MetricType::Gauge},
      virtual_{"process_virtual_memory_bytes", "Virtual memory size in bytes.", {}, MetricType::Gauge},
      openFds_{"process_open_fds", "Number of open file descriptors.", {}, MetricType::Gauge},
      maxFds_{"process_max_fds", "Maximum number of open file descriptors.", {}, MetricType::Gauge},
      startTime_{"process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {},
                 MetricType::Gauge},
      seams_(std::move(seams)),
      ticksPerSecond_(::sysconf(_SC_CLK_TCK)),
      pageSize_(::sysconf(_SC_PAGESIZE)) {
  // Boot time from the clocks: /proc/stat, where it is written, is hidden
  // under systemd's ProcSubset=pid.
  if (!seams_.bootTime) seams_.bootTime = [] { return clockSeconds(CLOCK_REALTIME) - clockSeconds(CLOCK_BOOTTIME); };
  if (!seams_.maxFds) {
    seams_.maxFds = [] {
      rlimit lim{};
      if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1.0;
      // No limit has no number to report, so it shares the -1 of a failed call, which Collect
      // leaves out.
      return lim.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(lim.rlim_cur);
    };
  }
}

void ProcessCollector::Describe(std::vector<const Desc*>& out) const {
  // These point into this object, and Collect's samples carry the same addresses, so both are
  // valid only while the collector lives.
  out.insert(out.end(), {&cpu_, &resident_, &virtual_, &openFds_, &maxFds_, &startTime_});
}

void ProcessCollector::Collect(SampleSink& out) const {
  if (std::optional<std::string> line = readSmall(seams_.procSelf + "/stat")) {
    if (std::optional<ProcessStat> st = ParseProcessStat(*line, ticksPerSecond_, pageSize_)) {
      out.push_back({&cpu_, {}, st->cpuSeconds});
      out.push_back({&resident_, {}, st->residentBytes});
      out.push_back({&virtual_, {}, st->virtualBytes});
      // stat counts the start from boot, hence the sum. The default bootTime is worked out anew
      // each time, so setting the wall clock moves this figure.
      out.push_back({&startTime_, {}, seams_.bootTime() + st->startSeconds});
    }
  }
  if (std::optional<double> n = countFds(seams_.procSelf + "/fd")) out.push_back({&openFds_, {}, *n});
  if (const double max = seams_.maxFds(); max >= 0) out.push_back({&maxFds_, {}, max});
}

std::shared_ptr<ProcessCollector> NewProcessCollector() { return std::make_shared<ProcessCollector>(ProcessCollector::Seams{}); }

}  // namespace kestrine::exposition
