/*
 * Drives the command-line parser from a list of words to its outcome: options stored, one error
 * line, or a text to print. Tables of cases go through the ServiceApp fixture, whose Run parses
 * and then stores the values if the parse was accepted. Between them the tables fix which result
 * wins when a command line earns several, so the order of the parser's steps is part of what is
 * tested.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/completion.hpp"
#include "cli/help.hpp"
#include "service_app.hpp"

namespace kestrine::cli {
namespace {

using testing::Rejection;
using testing::ServiceApp;
using Words = std::vector<std::string>;

// Durations are counted in nanoseconds, so 1m30s is 90 * kSecond and 250ms is kSecond / 4.
constexpr std::int64_t kSecond = 1'000'000'000;

// The values after an accepted parse of no arguments.
Options defaults() {
  // Fields not set here keep the values of a fresh Options, which is also what the fixture starts
  // from.
  Options o;
  o.configPath = "/etc/tarsk-exporter/kestrine.yaml";
  o.rateLimitInterval = util::Duration::Seconds(1);
  o.rateLimitSize = 100;
  return o;
}

// Applies `change` to a copy of the defaults, so a row names just the fields that differ. The rest
// are still compared, which catches an option that writes into another one's field.
template <class F>
Options with(F change) {
  Options o = defaults();
  change(o);
  return o;
}

struct AcceptedCase {
  Words words;
  Options want;
};

// An attached value may be empty or begin with a dash, and it is split off at the first `=`, so
// `--config=a=b` gives "a=b". `--rate_limit_interval=-1s` works for the same reason, while the
// same value as a separate word is refused in the table of rejections.
TEST(ParseTest, AcceptedCommandLinesSetTheOptions) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  auto config = [](Options& o) { o.configPath = "/tmp/a.yaml"; };
  const AcceptedCase cases[] = {
      {{}, defaults()},
      {{"-c", "/tmp/a.yaml"}, with(config)},
      {{"-c/tmp/a.yaml"}, with(config)},
      {{"--config", "/tmp/a.yaml"}, with(config)},
      {{"--config=/tmp/a.yaml"}, with(config)},
      {{"--config="}, with([](Options& o) { o.configPath = ""; })},
      {{"--config=a=b"}, with([](Options& o) { o.configPath = "a=b"; })},
      // After "--" every word is an argument, so it can be a value.
      {{"--config", "--", "-x"}, with([](Options& o) { o.configPath = "-x"; })},
      {{"--"}, defaults()},
      {{"-s", "http://h:1/m", "--insecure"},
       with([](Options& o) { o.scrapeUri = "http://h:1/m", o.insecure = true; })},
      // A short option that takes a value takes the rest of its word.
      {{"-sc"}, with([](Options& o) { o.scrapeUri = "c"; })},
      {{"--no-insecure"}, defaults()},
      {{"--use_ratelimit"}, with([](Options& o) { o.useRatelimit = true; })},
      {{"--rate_limit_interval=1m30s"}, with([](Options& o) { o.rateLimitInterval.ns = 90 * kSecond; })},
      {{"--rate_limit_interval=-1s"}, with([](Options& o) { o.rateLimitInterval.ns = -kSecond; })},
      {{"--rate_limit_interval", "250ms"}, with([](Options& o) { o.rateLimitInterval.ns = kSecond / 4; })},
      {{"--rate_limit_size=12.7"}, with([](Options& o) { o.rateLimitSize = 12; })},
      {{"--rate_limit_size", "1e2"}, with([](Options& o) { o.rateLimitSize = 100; })},
      {{"--rate_limit_size=-7.9"}, with([](Options& o) { o.rateLimitSize = -7; })},
      {{"--rate_limit_size=1e30"}, with([&](Options& o) { o.rateLimitSize = max; })},
      {{"--rate_limit_size=-1e30"}, with([&](Options& o) { o.rateLimitSize = min; })},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Run writes into the fixture's Options, so a new one for each row keeps an earlier row's
    // values out of the comparison.
    ServiceApp s;
    ParseOutcome out = s.Run(c.words);
    // Values are stored after an accepted parse, so comparing fields makes no sense otherwise. A
    // failure here also ends the loop, and later rows are not run.
    ASSERT_EQ(out.kind, ParseOutcome::Accepted) << out.err;
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
    // The fields are compared one at a time; a field added to Options goes unchecked until it gets
    // a line here.
    EXPECT_EQ(s.options.scrapeUri, c.want.scrapeUri);
    EXPECT_EQ(s.options.insecure, c.want.insecure);
    EXPECT_EQ(s.options.configPath, c.want.configPath);
    EXPECT_EQ(s.options.rateLimitInterval, c.want.rateLimitInterval);
    EXPECT_EQ(s.options.rateLimitSize, c.want.rateLimitSize);
    EXPECT_EQ(s.options.useRatelimit, c.want.useRatelimit);
  }
}

struct RejectedCase {
  Words words;
  // The bare message, without the program's name before it and the hint after it, which Rejection
  // adds.
  std::string message;
};

// Words are first matched to options, and repeats and bad values are reported after that, so
// `--insecure --insecure --port` complains about `--port`. A boolean takes no value, so the
// "false" of `--insecure=false` is left over as a stray word. A word that looks like an option is
// not taken as a value, which is why `-s -c x` lacks an argument. An unknown short option is named
// by its whole UTF-8 character, not its first byte.
TEST(ParseTest, RejectedCommandLinesGiveOneErrorLine) {
  const RejectedCase cases[] = {
      {{"--port", "9100"}, "unknown long flag '--port'"},
      {{"--port=9100"}, "unknown long flag '--port'"},
      {{"--=x"}, "unknown long flag '--'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-"}, "unknown long flag '--no-'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-xyz"}, "unknown short flag '-x'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-\xC3\xA9"}, "unknown short flag '-\xC3\xA9'"},
      // A cluster goes on with the rest of the word as a new short option.
      {{"-hx"}, "unknown short flag '-x'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"-s", "-c", "x"}, "expected argument for flag '-s'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"--rate_limit_interval", "-1s"}, "expected argument for flag '--rate_limit_interval'"},
      {{"serve"}, "unexpected serve"},
      {{"--", "--insecure"}, "unexpected --insecure"},
      {{"--insecure=false"}, "unexpected false"},
      {{"--insecure="}, "unexpected "},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"--rate_limit_interval", "5"}, "time: missing unit in duration \"5\""},
      {{"--rate_limit_interval=x"}, "time: invalid duration \"x\""},
      {{"--rate_limit_interval=5y"}, "time: unknown unit \"y\" in duration \"5y\""},
      {{"--rate_limit_size=abc"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"--rate_limit_size="}, "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {{"--rate_limit_size=1e400"}, "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {{"--use_ratelimit", "--use_ratelimit"}, "flag 'use_ratelimit' cannot be repeated"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"-c", "a", "--config=b"}, "flag 'config' cannot be repeated"},
      // Values are converted in command-line order; the first failure wins.
      {{"--rate_limit_size=abc", "--rate_limit_interval=x"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"--rate_limit_interval=x", "--rate_limit_size=abc"}, "time: invalid duration \"x\""},
      {{"--rate_limit_size=1", "--rate_limit_size=abc"}, "flag 'rate_limit_size' cannot be repeated"},
      // A matching error beats any value error, wherever it stands.
      {{"--rate_limit_size=abc", "serve"}, "unexpected serve"},
      {{"--insecure", "--insecure", "--port"}, "unknown long flag '--port'"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ServiceApp s;
    ParseOutcome out = s.Run(c.words);
    EXPECT_EQ(out.kind, ParseOutcome::Exit);
    EXPECT_EQ(out.exitStatus, 1);
    EXPECT_EQ(out.err, Rejection(c.message));
    EXPECT_EQ(out.out, "");
  }
}

// The name is changed after the options were declared, so the prefix must come from the
// application when the line is built. Rejection has "kestrine" fixed in it and can't be used here.
TEST(ParseTest, RejectionNamesTheApplication) {
  ServiceApp s;
  s.app.setName("agent");
  EXPECT_EQ(s.Run({"--port"}).err, "agent: error: unknown long flag '--port', try --help\n");
}

// Help asked for with `-h` or `--help` goes to standard error, generated texts to standard output.
enum class Stream { kOut, kErr };

struct ExitCase {
  Words words;
  int status;
  Stream stream;
  std::string text;  // the whole output on that stream; the other stays empty
};

// From strongest to weakest the order is completion, generated texts, matching errors, help, then
// repeats and bad values. So `--help --port 1` fails, but `--help --rate_limit_size=abc` prints
// help. `--completion-bash --help-man` prints nothing, because completion wins and `--help-man` is
// already a full option name.
TEST(ParseTest, HelpAndGeneratedTextsWinInTheirOrder) {
  ServiceApp s;
  // 80 has to match the COLUMNS value that Run fills in, or the expected help would wrap
  // differently.
  const std::string help = RenderHelp(s.app, 80);
  const std::string man = RenderManPage(s.app);
  const std::string all =
      "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit";
  const ExitCase cases[] = {
      {{"-h"}, 0, Stream::kErr, help},
      {{"--help"}, 0, Stream::kErr, help},
      {{"--no-help"}, 0, Stream::kErr, help},
      {{"-hc", "x"}, 0, Stream::kErr, help},
      // Help wins over a bad value or a repeat...
      {{"--help", "--rate_limit_size=abc"}, 0, Stream::kErr, help},
      {{"--insecure", "--insecure", "-h"}, 0, Stream::kErr, help},
      // ...but not over an unknown option, a missing value or a stray word.
      {{"--help", "--port", "1"}, 1, Stream::kErr, Rejection("unknown long flag '--port'")},
      {{"--help", "--config"}, 1, Stream::kErr, Rejection("expected argument for flag '--config'")},
      {{"--help", "serve"}, 1, Stream::kErr, Rejection("unexpected serve")},
      {{"--help=x"}, 1, Stream::kErr, Rejection("unexpected x")},
      // Generated texts go to standard output and beat every error.
      {{"--help-man"}, 0, Stream::kOut, man},
      {{"--help-man", "--port"}, 0, Stream::kOut, man},
      {{"--help-man", "--rate_limit_size=abc"}, 0, Stream::kOut, man},
      {{"-h", "--help-man"}, 0, Stream::kOut, man},
      {{"--help-long"}, 0, Stream::kOut, help},
      {{"--completion-script-bash"}, 0, Stream::kOut, BashCompletionScript("kestrine")},
      {{"--completion-script-zsh", "--help-man"}, 0, Stream::kOut, ZshCompletionScript("kestrine")},
      // Completion beats the generated texts.
      {{"--completion-bash", "--help-man"}, 0, Stream::kOut, ""},
      {{"--completion-bash", "--con"}, 0, Stream::kOut, all},
      {{"--completion-bash", "--config"}, 0, Stream::kOut, ""},
      {{"--completion-bash", "--port", "--config"}, 0, Stream::kOut, ""},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ServiceApp fresh;
    ParseOutcome out = fresh.Run(c.words);
    ASSERT_EQ(out.kind, ParseOutcome::Exit);
    EXPECT_EQ(out.exitStatus, c.status);
    // Picking both streams from the row lets the second check catch text that leaks to the wrong
    // one.
    const std::string& got = c.stream == Stream::kOut ? out.out : out.err;
    const std::string& other = c.stream == Stream::kOut ? out.err : out.out;
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(other, "");
  }
}

TEST(ParseTest, HelpWidthComesFromColumnsThenTheOwnTerminal) {
  ServiceApp s;
  ParseEnv env;
  env.columns = std::nullopt;
  // The two widths differ so that the result shows which terminal was asked: the one behind the
  // stream the text is written to.
  env.stderrColumns = 200;
  env.stdoutColumns = 50;
  // The fixture fills in COLUMNS only when unset; use Parse directly.
  EXPECT_EQ(Parse(s.app, {"-h"}, env).err, RenderHelp(s.app, 200));
  EXPECT_EQ(Parse(s.app, {"--help-long"}, env).out, RenderHelp(s.app, 50));
  // A width of 0 means 80 columns; the 50 of the other stream is not borrowed.
  env.stderrColumns = 0;
  EXPECT_EQ(Parse(s.app, {"-h"}, env).err, RenderHelp(s.app, 80));
  // Once COLUMNS is a number it overrides both terminals.
  env.columns = "60";
  EXPECT_EQ(Parse(s.app, {"-h"}, env).err, RenderHelp(s.app, 60));
  EXPECT_EQ(Parse(s.app, {"--help-long"}, env).out, RenderHelp(s.app, 60));
}

// `--config=x` is valid and comes first, so a parser that stored values while reading would leave
// "x" behind. Even the defaults must stay out: the size remains 0, not 100. Run skips ApplyValues
// for these outcomes, so this checks that Parse itself writes nothing.
TEST(ParseTest, RejectedOrHelpParseStoresNothing) {
  for (const Words& words : {Words{"--config=x", "--port"}, Words{"--config=x", "-h"}}) {
    ServiceApp s;
    s.Run(words);
    EXPECT_EQ(s.options.configPath, "");
    EXPECT_EQ(s.options.rateLimitSize, 0);
  }
}

// Trailing and doubled slashes are ignored, so "a//b//" gives "b". The result is never empty in
// these cases: an empty path gives "." and a path of slashes alone gives "/".
TEST(AppNameTest, IsTheLastPathElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/kestrine", "kestrine"}, {"kestrine", "kestrine"}, {"./bin/kestrine/", "kestrine"},
      {"a//b//", "b"},                   {"", "."},                {"/", "/"},
      {"///", "/"},
  };
  for (const auto& [argv0, name] : cases) EXPECT_EQ(AppName(argv0), name) << argv0;
}

}  // namespace
}  // namespace kestrine::cli
