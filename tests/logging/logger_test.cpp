/*
 * Tests the process-wide logger from the logging calls down to its writer: level filtering,
 * message building, caller lines, failed writes and concurrent use. Most tests share a fixture
 * that sends output and error reports to in-memory captures with a plain key=value formatter, so
 * text can be compared exactly. The last test uses a real rotating file, logs from several
 * threads, then reads back the live file and its backups to account for each line.
 */
#include "logging/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <cstdio>
#include <set>
#include <thread>

#include "logging/file_rotator.hpp"
#include "logging/key_value_formatter.hpp"
#include "logging/line_formatter.hpp"
#include "logging/log.hpp"
#include "logging/test_support.hpp"
#include "support/log_capture.hpp"

namespace kestrine::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Counts how often it is turned into text.
struct Costly {
  // A pointer, so that copies of the argument made on the way to the formatter still count in the
  // test's own variable.
  int* formatted;
};

}  // namespace
}  // namespace kestrine::logging

// A specialization of fmt's template has to stand outside the kestrine namespaces and come before
// the first use of Costly in a log call, hence the namespaces closed above and reopened below.
template <>
struct fmt::formatter<kestrine::logging::Costly> {
  // Returning begin() consumes nothing, so a plain {} works and a format spec is not supported.
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const kestrine::logging::Costly& c, Ctx& ctx) const {
    ++*c.formatted;
    return fmt::format_to(ctx.out(), "costly");
  }
};

namespace kestrine::logging {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so reset_ already exists when the shared logger
  // is changed. Being declared first, it is also destroyed last, after the fixture has let go of
  // its captures.
  LoggerTest() {
    StandardLogger().SetOutput(out_);
    StandardLogger().SetErrorOutput(err_);
    StandardLogger().SetFormatter(std::make_unique<KeyValueFormatter>(false, [] { return false; }));
  }

  support::LoggerReset reset_;
  std::shared_ptr<support::LogCapture> out_ = std::make_shared<support::LogCapture>();
  std::shared_ptr<support::LogCapture> err_ = std::make_shared<support::LogCapture>();
};

TEST_F(LoggerTest, WritesEntriesAtOrAboveTheCurrentLevel) {
  // Levels are numbered from 0, the most severe, to 6, so an entry passes when its number is not
  // above the current one: at 3, entries 0 to 3 are written. The loop also needs Log to return at
  // the most severe levels.
  constexpr int kLevels = 7;
  for (int current = 0; current < kLevels; ++current) {
    SetLevel(static_cast<Level>(current));
    for (int level = 0; level < kLevels; ++level) {
      out_->Clear();
      Log(static_cast<Level>(level), "m");
      EXPECT_EQ(!out_->Text().empty(), level <= current) << "current " << current << " entry " << level;
    }
  }
}

// A count of zero shows that the level is checked before arguments become text, for format
// strings, joined operands and entries with fields alike. Printf is dropped too because it logs at
// info. The final Warnf proves that the counter does work.
TEST_F(LoggerTest, DroppedEntriesAreNeitherFormattedNorWritten) {
  SetLevel(Level::Warning);
  int formatted = 0;
  Infof("{}", Costly{&formatted});
  Debugf("{}", Costly{&formatted});
  Log(Level::Info, Costly{&formatted});
  LogWithFields(Level::Trace, {{"k", "v"}}, Costly{&formatted});
  Printf("{}", Costly{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(out_->Calls(), 0);
  Warnf("{}", Costly{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(out_->Text(), "level=warning msg=costly\n");
}

TEST_F(LoggerTest, TheFourOperationsBuildTheirMessages) {
  SetLevel(Level::Debug);
  Log(Level::Error, "Failed to open config file: ", Error::New("open /etc/k.yaml: denied"));
  // Log puts a space between two neighbours when neither is a string: 1 and 2 give "1 2", "x"
  // attaches directly on both sides, then 3, true and 4 are spaced again.
  Log(Level::Info, 1, 2, "x", 3, true, std::int64_t{4});
  Logf(Level::Debug, "{} of {}", 3, "four");
  Printf("{} version: {}\n", "kestrine", "1.0.0");
  Errorf("ListenAndServe Error: {}\n", Error::New("closed"));
  LogWithFields(Level::Warning, {{"path", "/x"}, {"code", 429}}, "too ", "many");
  EXPECT_EQ(out_->Text(),
            "level=error msg=\"Failed to open config file: open /etc/k.yaml: denied\"\n"
            "level=info msg=\"1 2x3 true 4\"\n"
            "level=debug msg=\"3 of four\"\n"
            "level=info msg=\"kestrine version: 1.0.0\\n\"\n"
            "level=error msg=\"ListenAndServe Error: closed\\n\"\n"
            "level=warning msg=\"too many\" code=429 path=/x\n");
}

TEST_F(LoggerTest, RecordsTheCallingStatement) {
  StandardLogger().SetFormatter(std::make_unique<LineFormatter>());
  StandardLogger().SetReportCaller(true);
  std::vector<int> lines;
  // Each recorded number is that of the line right after the push, so each push and its log call
  // must stay adjacent, with the call on one line.
  lines.push_back(__LINE__ + 1);
  Infof("a {}", 1);
  lines.push_back(__LINE__ + 1);
  Log(Level::Info, "b");
  lines.push_back(__LINE__ + 1);
  LogWithFields(Level::Info, {{"k", "v"}}, "c");
  lines.push_back(__LINE__ + 1);
  Logf(Level::Info, "d");

  std::istringstream in(out_->Text());
  std::string line;
  for (int want : lines) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_THAT(line, ::testing::HasSubstr(fmt::format("  [{}:{}]: ", __FILE__, want)));
  }
  // __FILE__ is the path as the compiler was given it, so this holds when the build passes
  // absolute source paths.
  EXPECT_EQ(std::string(__FILE__).front(), '/');

  // With reporting off, the space for the caller is left empty. The time is the current one, so
  // just the start and end of the line are compared.
  StandardLogger().SetReportCaller(false);
  out_->Clear();
  Infof("e");
  EXPECT_THAT(out_->Text(), ::testing::StartsWith("[INFO] "));
  EXPECT_THAT(out_->Text(), ::testing::EndsWith("  :  e\n"));
}

TEST_F(LoggerTest, FailedWriteIsReportedForEachEntryAndLoggingGoesOn) {
  out_->Fail(Error::New("open /var/log/k.log: Permission denied"));
  Infof("one");
  Warnf("two");
  EXPECT_EQ(err_->Text(),
            "Failed to write to log, open /var/log/k.log: Permission denied\n"
            "Failed to write to log, open /var/log/k.log: Permission denied\n");
  // An empty Error ends the failure. The capture counts failed writes as calls but keeps none of
  // their text, hence three calls and a single line.
  out_->Fail(Error());
  Infof("three");
  EXPECT_EQ(out_->Text(), "level=info msg=three\n");
  EXPECT_EQ(out_->Calls(), 3);
}

// Several threads through a rotating file with a small size limit: every
// line arrives whole and exactly once across the live file and backups.
TEST(LoggerConcurrencyTest, LinesStayWholeAcrossRotations) {
  support::LoggerReset reset;
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  const std::string payload(40, 'x');

  // Size the limit from a sample line so that about three rotations happen
  // and nothing falls off the last backup.
  Fields none;
  const std::string sampleMessage = "worker=0 seq=0000 " + payload;
  Entry sample;
  sample.time = std::chrono::system_clock::now();
  sample.message = sampleMessage;
  sample.fields = &none;
  sample.hasCaller = true;
  sample.callerFile = __FILE__;
  sample.callerLine = 1000;
  std::string sampleLine;
  LineFormatter().Format(sample, sampleLine);
  const auto total = static_cast<std::int64_t>(sampleLine.size()) * kThreads * kPerThread;
  // Two sevenths of the expected total means about three and a half files: three full ones and a
  // part-filled live file. It is an estimate, as the printed fraction of a second can vary in
  // length.
  const std::int64_t maxSize = total * 2 / 7;

  const std::string base = dir / "k.log";
  StandardLogger().SetReportCaller(true);
  StandardLogger().SetFormatter(std::make_unique<LineFormatter>());
  StandardLogger().SetOutput(NewFileRotator(base, maxSize, util::Duration::Hours(24)));
  auto err = std::make_shared<support::LogCapture>();
  StandardLogger().SetErrorOutput(err);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; payload can be a
    // reference since the threads are joined before it goes away.
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kPerThread; ++i) Infof("worker={} seq={:04d} {}", t, i, payload);
    });
  }
  for (auto& th : threads) th.join();
  StandardLogger().SetOutput(StderrWriter());  // releases the rotator

  std::map<std::pair<int, int>, int> seen;
  int files = 0;
  for (const std::string& path :
       {base, base + ".1", base + ".2", base + ".3", base + ".4", base + ".5"}) {
    auto content = ReadFile(path);
    // Not all of these names need exist; how many do is checked after the loop.
    if (!content) continue;
    ++files;
    for (const std::string& text : testing::Lines(*content)) {
      auto line = testing::ParseFileLine(text);
      ASSERT_TRUE(line) << path << ": " << text;
      EXPECT_EQ(line->level, "INFO");
      int worker = -1;
      int seq = -1;
      char tail[64] = {};
      // The width 63 leaves room for the terminator in tail, and the payload is 40 characters
      // long.
      ASSERT_EQ(std::sscanf(line->rest.c_str(), " worker=%d seq=%d %63s", &worker, &seq, tail), 3)
          << text;
      EXPECT_EQ(tail, payload) << text;
      // sscanf ignores lost zero padding and text after the third item, so the message is rebuilt
      // and compared whole to catch lines run together.
      EXPECT_EQ(line->rest, fmt::format(" worker={} seq={:04d} {}", worker, seq, payload));
      ++seen[{worker, seq}];
    }
  }
  EXPECT_FALSE(ReadFile(base + ".5"));
  EXPECT_GE(files, 3);
  EXPECT_EQ(err->Text(), "");
  // 4 threads times 300 entries give 1200 distinct pairs, so none is lost; the count of 1 for each
  // pair then rules out duplicates.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << "/" << key.second;
}

}  // namespace
}  // namespace kestrine::logging
