// Command lines meant to break the parser: each must end in a message or a
// clean parse, in time that grows with the input, never a crash or a hang.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/help.hpp"
#include "service_app.hpp"

namespace kestrine::cli {
namespace {

using testing::Rejection;
using testing::ServiceApp;
using Words = std::vector<std::string>;

// Accepted quietly, rejected with one error line, or a text with status 0.
void expectWellFormed(const ParseOutcome& out) {
  if (out.kind == ParseOutcome::Accepted) {
    EXPECT_EQ(out.err + out.out, "");
  } else if (out.exitStatus == 1) {
    EXPECT_TRUE(out.err.starts_with("kestrine: error: ") && out.err.ends_with(", try --help\n")) << out.err;
    EXPECT_EQ(out.out, "");
  } else {
    ASSERT_EQ(out.exitStatus, 0);
    EXPECT_TRUE(out.out.empty() || out.err.empty());
  }
}

TEST(HostileInputTest, ManyWords) {
  ServiceApp s;
  EXPECT_EQ(s.Run(Words(100000, "--insecure")).err, Rejection("flag 'insecure' cannot be repeated"));
  EXPECT_EQ(s.Run(Words(100000, "-h")).err, RenderHelp(s.app, 80));
  // One long cluster of short options, and one long attached value.
  EXPECT_EQ(s.Run({"-" + std::string(200000, 'h')}).err, RenderHelp(s.app, 80));
  EXPECT_EQ(s.Run({"-" + std::string(200000, 'h') + "x"}).err, Rejection("unknown short flag '-x'"));
  ParseOutcome out = s.Run({"-s" + std::string(200000, 's')});
  ASSERT_EQ(out.kind, ParseOutcome::Accepted);
  EXPECT_EQ(s.options.scrapeUri.size(), 200000u);
  EXPECT_EQ(s.Run({"--rate_limit_size=" + std::string(100000, '9')}).err,
            Rejection("strconv.ParseFloat: parsing \"" + std::string(100000, '9') + "\": value out of range"));
}

TEST(HostileInputTest, HugeArgumentFileOfRepeats) {
  std::string content;
  for (int i = 0; i < 200'000; ++i) content += "--use_ratelimit\n";
  ParseEnv env;
  env.readArgsFile = [&content](const std::string&, std::size_t) -> Result<std::string> { return content; };
  ServiceApp s;
  EXPECT_EQ(s.Run({"@huge"}, env).err, Rejection("flag 'use_ratelimit' cannot be repeated"));
  // A stray word after all of it is still found.
  EXPECT_EQ(s.Run({"@huge", "serve"}, env).err, Rejection("unexpected serve"));
}

TEST(HostileInputTest, EveryByteAsAWord) {
  for (int b = 1; b < 256; ++b) {
    std::string c(1, static_cast<char>(b));
    for (const Words& words : {Words{c}, Words{"-" + c}, Words{"--" + c}, Words{"-s", c}, Words{"--no-" + c}}) {
      SCOPED_TRACE(::testing::PrintToString(words));
      ServiceApp s;
      expectWellFormed(s.Run(words));
    }
  }
}

// Random command lines from option fragments, random bytes and argument
// files that name each other.
TEST(HostileInputTest, RandomCommandLines) {
  const std::vector<std::string> fragments = {
      "--", "-", "@", "-h", "-hs", "-sc", "-c", "--config", "--config=", "--insecure", "--no-insecure",
      "--insecure=x", "--help", "--no-help", "--help-man", "--help-long", "--completion-bash",
      "--completion-script-zsh", "--rate_limit_size", "--rate_limit_size=1e999", "--rate_limit_interval",
      "--rate_limit_interval=1h", "--rate_limit_interval=-", "1e3", "5", "x", "", "@a", "@b", "@c", "@missing",
  };
  std::mt19937 rng(12345);
  auto word = [&]() {
    if (rng() % 5 != 0) return fragments[rng() % fragments.size()];
    std::string w(rng() % 6, '\0');
    for (char& c : w) c = static_cast<char>(rng() % 256);
    return w;
  };
  auto file = [&]() {
    std::string content;
    for (unsigned i = rng() % 6; i > 0; --i) content += word() + (rng() % 2 ? "\r\n" : "\n");
    return content;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string a = file(), b = file(), c = file();
    ParseEnv env;
    env.columns = std::to_string(static_cast<int>(rng() % 120) - 10);
    env.readArgsFile = [&](const std::string& path, std::size_t) -> Result<std::string> {
      if (path == "a") return a;
      if (path == "b") return b;
      if (path == "c") return c;
      return ArgsFileOpenError(path, "No such file or directory");
    };
    Words words(rng() % 8);
    for (std::string& w : words) w = word();
    SCOPED_TRACE(::testing::PrintToString(words));
    ServiceApp s;
    expectWellFormed(s.Run(words, env));
  }
}

}  // namespace
}  // namespace kestrine::cli
