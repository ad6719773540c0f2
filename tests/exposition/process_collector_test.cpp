/*
 * Tests the figures a process reports about itself, first with made-up input and then on the
 * running test process. ParseProcessStat is checked directly on single lines. The collector is
 * then pointed at a temporary directory that stands in for /proc/self, with fixed functions for
 * boot time and the descriptor limit. Values flattens the collected samples into a map by metric
 * name.
 */
#include "exposition/process_collector.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::exposition {
namespace {

// Fields 3 to 24 of /proc/<pid>/stat after "(comm)": utime 14, stime 15,
// starttime 22, vsize 23, rss 24.
std::string StatLine(const std::string& comm) {
  // The figures that matter are 250 and 150 ticks of CPU time, a start at tick 4200, 10485760
  // bytes of virtual memory and 300 resident pages.
  return "123 (" + comm + ") S 1 123 123 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 5 0 4200 10485760 300 "
         "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

TEST(ProcessCollector, ParsesTheStatLine) {
  struct Case {
    std::string line;
    bool ok;
  };
  // The rejected lines have too few fields, no parentheses, no content, or a utime that is not a
  // number. The accepted name "a) (b c) 9 9" requires the search for the end of the name to use
  // the last parenthesis.
  const Case cases[] = {
      {StatLine("kestrine"), true},
      {StatLine("a) (b c) 9 9"), true},  // the name may hold ") " itself
      {StatLine(""), true},
      {"123 (kestrine) S 1 2 3", false},
      {"123 kestrine S 1", false},
      {"", false},
      {"123 (k) S 1 123 123 0 -1 4194560 100 0 0 0 x 150 0 0 20 0 5 0 4200 10485760 300\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // With 100 ticks per second, tick 4200 is 42 seconds after boot; with 4096-byte pages, 300
    // pages are 1228800 bytes.
    std::optional<ProcessStat> st = ParseProcessStat(c.line, 100, 4096);
    ASSERT_EQ(st.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(st->cpuSeconds, 4.0);  // (250 + 150) / 100
    EXPECT_DOUBLE_EQ(st->startSeconds, 42.0);
    EXPECT_DOUBLE_EQ(st->virtualBytes, 10485760);
    EXPECT_DOUBLE_EQ(st->residentBytes, 300.0 * 4096);
  }
}

// Copies names and numbers out of the sink, so the result does not depend on the collector's
// lifetime. Two samples of the same name would collapse into one entry.
std::map<std::string, double> Values(const ProcessCollector& c) {
  SampleSink sink;
  c.Collect(sink);
  std::map<std::string, double> out;
  for (const Sample& s : sink) out[s.desc->fqName] = s.value;
  return out;
}

TEST(ProcessCollector, SixFiguresAndWhatIsLeftOutWhenUnreadable) {
  support::TempDir dir("kestrine-proc");
  std::filesystem::create_directories(dir / "fd");
  // Four entries, with a gap in the numbers, make the expected count 4: entries are counted, not
  // the highest number taken.
  for (const char* fd : {"0", "1", "2", "7"}) dir.Write(std::string("fd/") + fd, "");
  dir.Write("stat", StatLine("kestrine"));
  ProcessCollector::Seams seams;
  seams.procSelf = dir.path();
  seams.bootTime = [] { return 1'700'000'000.0; };
  seams.maxFds = [] { return 4096.0; };
  const ProcessCollector c(seams);
  // Tick rate and page size are not among the replaced functions, so the expected values use the
  // machine's own. At 100 ticks per second, CPU time is 4 seconds.
  const long hz = ::sysconf(_SC_CLK_TCK);
  std::map<std::string, double> v = Values(c);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_DOUBLE_EQ(v["process_cpu_seconds_total"], 400.0 / static_cast<double>(hz));
  EXPECT_DOUBLE_EQ(v["process_start_time_seconds"], 1'700'000'000.0 + 4200.0 / static_cast<double>(hz));
  EXPECT_DOUBLE_EQ(v["process_virtual_memory_bytes"], 10485760);
  EXPECT_DOUBLE_EQ(v["process_resident_memory_bytes"], 300.0 * static_cast<double>(::sysconf(_SC_PAGESIZE)));
  EXPECT_DOUBLE_EQ(v["process_open_fds"], 4);
  EXPECT_DOUBLE_EQ(v["process_max_fds"], 4096);

  std::vector<const Desc*> descs;
  c.Describe(descs);
  EXPECT_EQ(descs.size(), 6u);

  // No stat file: the four figures from it are left out, the others stay.
  std::filesystem::remove(dir / "stat");
  // The same collector is asked again, which shows that the stat file is read on each collection.
  v = Values(c);
  EXPECT_EQ(v.size(), 2u);
  // count() does not insert, whereas operator[] would add a missing name and hide its absence.
  EXPECT_TRUE(v.count("process_open_fds") && v.count("process_max_fds"));
}

TEST(ProcessCollector, OwnProcess) {
  std::map<std::string, double> v = Values(*NewProcessCollector());
  ASSERT_EQ(v.size(), 6u);
  EXPECT_GT(v["process_resident_memory_bytes"], 0);
  EXPECT_GE(v["process_virtual_memory_bytes"], v["process_resident_memory_bytes"]);
  // Standard input, output and error are normally open, which gives at least three.
  EXPECT_GE(v["process_open_fds"], 3);
  // Started within the last day, and not in the future.
  const double now = static_cast<double>(::time(nullptr));
  // time() cuts off the fraction of a second, so a start time with a fraction may lie slightly
  // above it; the extra second allows for that.
  EXPECT_LE(v["process_start_time_seconds"], now + 1);
  EXPECT_GT(v["process_start_time_seconds"], now - 86400);
}

}  // namespace
}  // namespace kestrine::exposition
