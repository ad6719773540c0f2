// Many threads logging through a rotating file with a tiny size limit: what
// remains (the live file and four backups) is the latest stretch of the
// log, whole lines only, none repeated, none missing inside it.

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/file_rotator.hpp"
#include "logging/line_formatter.hpp"
#include "logging/log.hpp"
#include "logging/logger.hpp"
#include "logging/test_support.hpp"
#include "support/log_capture.hpp"

namespace kestrine::reliability {
namespace {

using namespace kestrine::logging;
using namespace kestrine::logging::testing;

TEST(RotationStressTest, EightThreadsThroughATinyFile) {
  support::LoggerReset reset;
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  constexpr std::int64_t kMaxSize = 400;  // about three lines a file
  const std::string base = dir / "k.log";
  StandardLogger().SetReportCaller(true);
  StandardLogger().SetFormatter(std::make_unique<LineFormatter>());
  StandardLogger().SetOutput(NewFileRotator(base, kMaxSize, util::Duration::Hours(24)));
  auto err = std::make_shared<support::LogCapture>();
  StandardLogger().SetErrorOutput(err);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) Infof("worker={} seq={:04d} tail-of-the-entry", t, i);
    });
  }
  for (auto& th : threads) th.join();
  StandardLogger().SetOutput(StderrWriter());  // releases the rotator
  EXPECT_EQ(err->Text(), "");

  const std::regex lineRe(R"(\[INFO\] \S+  \[/\S+:\d+\]:  worker=(\d) seq=(\d{4}) tail-of-the-entry)");
  std::map<int, std::vector<int>> seqs;  // per worker, oldest first
  size_t longest = 0;
  for (const char* suffix : {".4", ".3", ".2", ".1", ""}) {
    auto content = ReadFile(base + suffix);
    ASSERT_TRUE(content) << "missing " << base << suffix;
    ASSERT_FALSE(content->empty());
    EXPECT_EQ(content->back(), '\n') << suffix;
    for (const auto& line : Lines(*content)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, lineRe)) << suffix << ": " << line;
      seqs[std::stoi(m[1])].push_back(std::stoi(m[2]));
      longest = std::max(longest, line.size() + 1);
    }
    // A backup was moved only once it had passed the limit, by one entry at most.
    if (*suffix != '\0') {
      EXPECT_GT(static_cast<std::int64_t>(content->size()), kMaxSize) << suffix;
      EXPECT_LE(content->size(), static_cast<size_t>(kMaxSize) + longest) << suffix;
    }
  }
  EXPECT_FALSE(ReadFile(base + ".5"));

  // The files hold a stretch at the end of the log, so each worker seen
  // there shows its last entries, in order, without a gap.
  ASSERT_FALSE(seqs.empty());
  for (const auto& [worker, got] : seqs) {
    SCOPED_TRACE("worker " + std::to_string(worker));
    EXPECT_EQ(got.back(), kPerThread - 1);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  }
}

}  // namespace
}  // namespace kestrine::reliability
