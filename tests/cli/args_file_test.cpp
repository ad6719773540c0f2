#include "cli/args_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/word_lexer.hpp"
#include "service_app.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::cli {
namespace {

using testing::Rejection;
using testing::ServiceApp;
using support::TempDir;

class ArgsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(ArgsFileTest, LinesBecomeWords) {
  struct Case {
    std::string content;
    std::vector<std::string> after;  // words that follow the "@file" word
    std::string config;
    bool insecure;
  };
  const Case cases[] = {
      {"# a comment\n--config\n/tmp/a.yaml\n", {}, "/tmp/a.yaml", false},
      // Carriage returns at line ends go; a last line needs no line end.
      {"--config\r\n/tmp/a.yaml\r\n--insecure", {}, "/tmp/a.yaml", true},
      // An empty line is an empty word, here the value of --config.
      {"--config\n\n", {}, "", false},
      // Only a leading "#" makes a comment; the rest of a line is kept as is.
      {"--config\n  #not a comment \n", {}, "  #not a comment ", false},
      {"--config=a b\n", {"--insecure"}, "a b", true},
      // The file can end in the middle of an option.
      {"--config\n", {"/x"}, "/x", false},
      {"", {}, "/etc/tarsk-exporter/kestrine.yaml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::vector<std::string> words{"@" + dir_.Write("args", c.content)};
    words.insert(words.end(), c.after.begin(), c.after.end());
    ServiceApp s;
    ParseOutcome out = s.Run(words);
    ASSERT_EQ(out.kind, ParseOutcome::Accepted) << out.err;
    EXPECT_EQ(s.options.configPath, c.config);
    EXPECT_EQ(s.options.insecure, c.insecure);
  }
}

TEST_F(ArgsFileTest, ExpandsWhereverAWordIsRead) {
  dir_.Write("value", "/tmp/v.yaml\n--insecure\n");
  dir_.Write("outer", "-s\nhttp://h/\n--config\n@" + dir_.Path("value") + "\n");
  {
    ServiceApp s;
    ASSERT_EQ(s.Run({"--config", "@" + dir_.Path("value")}).kind, ParseOutcome::Accepted);
    EXPECT_EQ(s.options.configPath, "/tmp/v.yaml");
    EXPECT_TRUE(s.options.insecure);
  }
  {
    ServiceApp s;
    ASSERT_EQ(s.Run({"@" + dir_.Path("outer"), "--use_ratelimit"}).kind, ParseOutcome::Accepted);
    EXPECT_EQ(s.options.scrapeUri, "http://h/");
    EXPECT_EQ(s.options.configPath, "/tmp/v.yaml");
    EXPECT_TRUE(s.options.insecure);
    EXPECT_TRUE(s.options.useRatelimit);
  }
  // Attached values and words after "--" are not expanded.
  ServiceApp s;
  ASSERT_EQ(s.Run({"--config=@" + dir_.Path("value")}).kind, ParseOutcome::Accepted);
  EXPECT_EQ(s.options.configPath, "@" + dir_.Path("value"));
  EXPECT_EQ(s.Run({"--", "@x"}).err, Rejection("unexpected @x"));
}

TEST_F(ArgsFileTest, Errors) {
  const std::string missing = dir_.Path("missing");
  const std::string longLine = dir_.Write("long", "--config\n" + std::string(64 * 1024 + 1, 'x') + "\n");
  const std::string longest = dir_.Write("longest", "--config\n" + std::string(64 * 1024, 'x') + "\n");
  const std::string self = dir_.Write("self", "--insecure\n@" + dir_.Path("self") + "\n");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@" + missing}, "failed to open arguments file \"" + missing + "\": No such file or directory"},
      {{"@" + dir_.Path("")}, "failed to read arguments from \"" + dir_.Path("") + "\": Is a directory"},
      {{"@" + longLine}, "failed to read arguments from \"" + longLine + "\": line longer than 64 KiB"},
      {{"@" + self}, "failed to read arguments from \"" + self + "\": argument files nested more than 16 deep"},
      // The file error comes before the option misses its value.
      {{"--config", "@" + missing}, "failed to open arguments file \"" + missing + "\": No such file or directory"},
      // Help does not hide a broken file.
      {{"-h", "@" + missing}, "failed to open arguments file \"" + missing + "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ServiceApp s;
    ParseOutcome out = s.Run(c.words);
    EXPECT_EQ(out.exitStatus, 1);
    EXPECT_EQ(out.err, Rejection(c.message));
  }
  // A line of exactly 64 KiB is fine.
  ServiceApp s;
  ASSERT_EQ(s.Run({"@" + longest}).kind, ParseOutcome::Accepted);
  EXPECT_EQ(s.options.configPath.size(), 64u * 1024);
}

TEST(ArgsFileLimitsTest, FanOutAndSizeAreBounded) {
  // In-memory files: "fan" names "empty" more often than the limit allows,
  // "big" is larger than all argument files together may be.
  int reads = 0;
  ParseEnv env;
  env.readArgsFile = [&reads](const std::string& path, std::size_t limit) -> Result<std::string> {
    ++reads;
    if (path == "fan") {
      std::string content;
      for (std::size_t i = 0; i <= kMaxArgsFiles; ++i) content += "@empty\n";
      return content;
    }
    if (path == "big") return std::string(limit + 1, '\n');
    return std::string();
  };
  ServiceApp s;
  EXPECT_EQ(s.Run({"@fan"}, env).err,
            Rejection("failed to read arguments from \"empty\": more than 4096 argument files"));
  EXPECT_EQ(reads, static_cast<int>(kMaxArgsFiles));
  EXPECT_EQ(s.Run({"@big"}, env).err,
            Rejection("failed to read arguments from \"big\": argument files larger than 64 MiB in all"));
}

TEST(ArgsFileLimitsTest, ReaderStopsOnePastTheLimit) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.Write("f", std::string(1000, 'a'));
  Result<std::string> read = ReadArgsFile(path, 10);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 11u);
  read = ReadArgsFile(path, 5000);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 1000u);
}

}  // namespace
}  // namespace kestrine::cli
