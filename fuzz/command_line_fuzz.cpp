// The command-line parse of the service's options over arbitrary words and
// argument files. Input: a mode byte (widths), then words separated by NUL up
// to a 0xFF byte, then the contents of files "f0", "f1", ... separated by
// 0xFF, so a word "@f1" expands the second one.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.hpp"
#include "cli/service_options.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrine;
  using namespace kestrine::cli;
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.Byte();

  std::vector<std::string> words;
  for (std::string_view w : fuzz::Split(in.Until('\xff'), '\0')) words.emplace_back(w);
  std::map<std::string, std::string, std::less<>> files;
  int i = 0;
  for (std::string_view f : fuzz::Split(in.Rest(), '\xff')) files["f" + std::to_string(i++)] = std::string(f);

  ParseEnv env;
  switch (mode & 3) {
    case 0: break;
    case 1: env.columns = "80"; break;
    case 2: env.columns = std::to_string(mode >> 2); break;
    default: env.columns = "abc"; break;
  }
  env.stderrColumns = (mode >> 4) & 1 ? 40 : 0;
  env.stdoutColumns = (mode >> 5) & 1 ? 200 : 0;
  env.readArgsFile = [&files](const std::string& path, std::size_t limit) -> Result<std::string> {
    auto it = files.find(path);
    if (it == files.end()) return ArgsFileOpenError(path, "no such file or directory");
    return it->second.substr(0, limit + 1);
  };

  App app("kestrine");
  Options options;
  DeclareScrapeOptions(app, options);
  DeclareConfigOption(app, options);
  DeclareRateLimitOptions(app, options);
  ParseOutcome outcome = Parse(app, words, env);
  if (outcome.kind == ParseOutcome::Accepted) {
    FUZZ_CHECK(outcome.out.empty() && outcome.err.empty());
    ApplyValues(app, outcome);
  } else if (outcome.exitStatus != 0) {
    // A rejection is one line on standard error.
    FUZZ_CHECK(outcome.exitStatus == 1);
    FUZZ_CHECK(outcome.out.empty());
    FUZZ_CHECK(outcome.err.rfind("kestrine: error: ", 0) == 0);
    FUZZ_CHECK(outcome.err.size() >= 13 && outcome.err.compare(outcome.err.size() - 13, 13, ", try --help\n") == 0);
  }
  return 0;
}
