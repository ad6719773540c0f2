/*
 * Tests how logging is set up: parsing the level text, the start-up mode on standard error, the
 * file mode with callers, and the helper that both prints and logs. Each test calls the set-up
 * functions, logs a few entries and then checks the text that arrived in a capture, a redirected
 * descriptor or a file in a temporary directory. The logger is shared by the whole process, so the
 * fixture holds a reset object alongside the directory.
 */
#include "logging/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "logging/key_value_formatter.hpp"
#include "logging/logger.hpp"
#include "logging/test_support.hpp"
#include "support/log_capture.hpp"

namespace kestrine::logging {
namespace {

using testing::FdRedirect;
using testing::ReadFile;
using testing::TempDir;
using testing::Lines;
using testing::ParseFileLine;
using ::testing::EndsWith;

class SetupTest : public ::testing::Test {
 protected:
  support::LoggerReset reset_;
  TempDir dir_;
  std::shared_ptr<support::LogCapture> err_ = std::make_shared<support::LogCapture>();
};

TEST_F(SetupTest, LevelTextsAndWarnings) {
  struct Case {
    std::string_view text;
    Level level;
    std::string warnings;
  };
  // Builds the two warnings expected for an unknown level. The text is shown in lower case, so
  // "ERROR" is reported as "error".
  auto warned = [](std::string_view shown) {
    return "level=warning msg=\"unknown log level: " + std::string(shown) +
           ", use default level: warn\"\nlevel=warning msg=\"support level is [debug,info,warn]\"\n";
  };
  // Case is ignored but the whole text must match: " info" is refused for its space, and "warning"
  // is refused although the level prints under that name.
  const Case cases[] = {
      {"info", Level::Info, ""},
      {"INFO", Level::Info, ""},
      {"Debug", Level::Debug, ""},
      {"warn", Level::Warning, ""},
      {"WaRn", Level::Warning, ""},
      {"warning", Level::Warning, warned("warning")},
      {"ERROR", Level::Warning, warned("error")},
      {"trace", Level::Warning, warned("trace")},
      {"", Level::Warning, warned("")},
      {" info", Level::Warning, warned(" info")},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<support::LogCapture>();
    StandardLogger().SetOutput(out);
    StandardLogger().SetFormatter(std::make_unique<KeyValueFormatter>(false, [] { return false; }));
    // Starting from Info means that a case ending at Warning shows a change made by Init.
    SetLevel(Level::Info);
    // With a null config the output and formatter set just above stay in place, which is how the
    // warnings reach the capture as key=value lines.
    Init(nullptr, c.text);
    EXPECT_EQ(GetLevel(), c.level) << c.text;
    EXPECT_EQ(out->Text(), c.warnings) << c.text;
  }
}

TEST_F(SetupTest, StartUpModeWritesKeyValueLinesToStandardError) {
  const std::string errFile = dir_ / "stderr";
  {
    // The redirect covers the set-up and the log calls, and its scope ends before the file is
    // read.
    FdRedirect redirect(2, errFile);
    InitDefaultLog();
    Printf("{} version: {}\n", "kestrine", "1.0.0");
    Infof("Use default config");
    Debugf("hidden");
  }
  EXPECT_EQ(ReadFile(errFile).value_or(""),
            "level=info msg=\"kestrine version: 1.0.0\\n\"\n"
            "level=info msg=\"Use default config\"\n");
  EXPECT_EQ(GetLevel(), Level::Info);
}

TEST_F(SetupTest, FileModeWritesLinesWithCallersToTheRotatingFile) {
  const std::string path = dir_ / "var/log/k.log";
  // "Error" is not an accepted level, so Init falls back to warning and logs two warnings itself.
  // They are found in the file, so the output has to be in place before the level is handled. The
  // test does not create var/log; that happens on the way to the first write.
  Init(NewConfig(path, 10 << 20, util::Duration::Hours(24)), "Error");
  Infof("dropped at warning level");
  Warnf("ListenAndServe Error: {}\n", "closed");
  const auto lines = Lines(ReadFile(path).value_or(""));
  ASSERT_EQ(lines.size(), 4u);
  const std::string messages[] = {"unknown log level: error, use default level: warn",
                                  "support level is [debug,info,warn]",
                                  "ListenAndServe Error: closed"};
  // The first two entries are logged inside Init and so name setup.cpp, while the third names this
  // test file.
  for (int i = 0; i < 3; ++i) {
    auto line = ParseFileLine(lines[i]);
    ASSERT_TRUE(line) << lines[i];
    EXPECT_EQ(line->level, "WARNING");
    EXPECT_EQ(line->rest, " " + messages[i]);
    EXPECT_EQ(line->file.front(), '/');
    EXPECT_THAT(line->file, EndsWith(i < 2 ? "/logging/setup.cpp" : "/logging/setup_test.cpp"));
  }
  EXPECT_EQ(lines[3], "");  // the message's own line end
}

TEST_F(SetupTest, UnwritableLogPathReportsEveryEntry) {
  std::filesystem::create_directories(dir_ / "taken");
  // A directory already sits at the log path, yet Init returns normally and the failure shows up
  // at each write. "info" is a valid level, so Init logs no warnings of its own and the two
  // reports below belong to the two Infof calls.
  Init(NewConfig(dir_ / "taken", 1024, util::Duration::Hours(1)), "info");
  StandardLogger().SetErrorOutput(err_);
  Infof("a");
  Infof("b");
  const std::string want = "Failed to write to log, open " + (dir_ / "taken") + ": Is a directory\n";
  EXPECT_EQ(err_->Text(), want + want);
}

TEST_F(SetupTest, LogOutputPrintsWithoutLineEndAndLogsAtInfo) {
  const std::string outFile = dir_ / "stdout";
  const std::string path = dir_ / "k.log";
  Init(NewConfig(path, 1024, util::Duration::Hours(1)), "info");
  {
    FdRedirect redirect(1, outFile);
    // The same text goes to descriptor 1 without a line end and to the log file as an info entry.
    // The caller recorded is setup.cpp, where the helper makes its log call, not this line.
    LogOutput("Shutting down server...");
  }
  EXPECT_EQ(ReadFile(outFile).value_or(""), "Shutting down server...");
  const auto lines = Lines(ReadFile(path).value_or(""));
  ASSERT_EQ(lines.size(), 1u);
  auto line = ParseFileLine(lines[0]);
  ASSERT_TRUE(line) << lines[0];
  EXPECT_EQ(line->level, "INFO");
  EXPECT_EQ(line->rest, " Shutting down server...");
  EXPECT_THAT(line->file, EndsWith("/logging/setup.cpp"));
}

TEST_F(SetupTest, SizesBeyondSignedRangeMeanNoLimit) {
  // Converted directly to a signed 64-bit value this size would become -1. Both writes must land
  // in one file with no .1 backup, so the size has to act as no limit instead.
  auto r = NewConfig(dir_ / "k.log", std::numeric_limits<std::uint64_t>::max(), util::Duration::Hours(1));
  ASSERT_FALSE(r->Write("a\n").error);
  ASSERT_FALSE(r->Write("b\n").error);
  EXPECT_EQ(ReadFile(dir_ / "k.log").value_or(""), "a\nb\n");
  EXPECT_FALSE(ReadFile(dir_ / "k.log.1"));
}

}  // namespace
}  // namespace kestrine::logging
