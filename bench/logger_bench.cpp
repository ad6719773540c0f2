// Cost of logging: an entry below the level, rendering a log-file line, and
// whole entries written to a rotating file from one and two threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "logging/entry.hpp"
#include "logging/file_rotator.hpp"
#include "logging/key_value_formatter.hpp"
#include "logging/line_formatter.hpp"
#include "logging/log.hpp"
#include "logging/logger.hpp"

namespace {

using namespace kestrine;
using namespace kestrine::logging;

// Carries the directory from setup to teardown: useFile stores it, and dropFile removes it with
// all the log files in it.
std::string benchDir;

void useFile(const benchmark::State&) {
  // mkdtemp replaces the six X's in place, so the template must be a writable string; afterwards
  // tmpl holds the name of the new directory.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  benchDir = tmpl;
  SetLevel(Level::Info);
  StandardLogger().SetReportCaller(true);
  StandardLogger().SetFormatter(std::make_unique<LineFormatter>());
  // 16 MiB files keep the set under 100 MiB however long the run.
  StandardLogger().SetOutput(NewFileRotator(benchDir + "/bench.log", 16 << 20, util::Duration::Hours(24)));
}

void dropFile(const benchmark::State&) {
  // The logger is moved off the rotator before the directory is deleted, so later entries don't go
  // to a file there.
  StandardLogger().SetOutput(StderrWriter());
  StandardLogger().SetFormatter(std::make_unique<KeyValueFormatter>());
  StandardLogger().SetReportCaller(false);
  // With an error_code, a failed removal is ignored instead of throwing out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(benchDir, ec);
}

void BM_BelowLevel(benchmark::State& state) {
  // Infof is below Warning, so the loop times only the dropped path. The level is shared by the
  // whole process, hence the reset to Info after the loop.
  SetLevel(Level::Warning);
  int i = 0;
  for (auto _ : state) {
    Infof("request {} from {} took {}", i++, "127.0.0.1", 1.5);
  }
  SetLevel(Level::Info);
}
BENCHMARK(BM_BelowLevel);

void BM_RenderLine(benchmark::State& state) {
  LineFormatter f;
  Fields fields{{"method", "GET"}, {"path", "/metrics"}};
  Entry e;
  e.level = Level::Info;
  e.message = "Server is running on 127.0.0.1:8080";
  // The entry holds only a pointer, so fields must outlive every Format call.
  e.fields = &fields;
  e.hasCaller = true;
  e.callerFile = __FILE__;
  e.callerLine = 212;
  std::string out;
  for (auto _ : state) {
    e.time = std::chrono::system_clock::now();
    // clear() keeps the capacity, so once the string has grown, the loop times rendering and the
    // clock read, not buffer growth.
    out.clear();
    f.Format(e, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderLine);

// The logger's own cost: a sink that takes the bytes and does nothing.
class Discard : public Writer {
 public:
  WriteResult Write(std::string_view bytes) override { return {bytes.size(), {}}; }
};

// Same level, caller and formatter settings as useFile; only the sink differs, so BM_FileEntries
// minus BM_DiscardEntries is roughly what the file costs.
void useDiscard(const benchmark::State&) {
  SetLevel(Level::Info);
  StandardLogger().SetReportCaller(true);
  StandardLogger().SetFormatter(std::make_unique<LineFormatter>());
  StandardLogger().SetOutput(std::make_shared<Discard>());
}

void BM_DiscardEntries(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    Infof("request {} from {} answered {}", i++, "127.0.0.1", 200);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiscardEntries)->Setup(useDiscard)->Teardown(dropFile)->Threads(1)->Threads(2)->UseRealTime();

void BM_FileEntries(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    Infof("request {} from {} answered {}", i++, "127.0.0.1", 200);
  }
  // Each thread reports its own iterations and the library adds them up, giving entries per second
  // for all threads together.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileEntries)->Setup(useFile)->Teardown(dropFile)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
