/*
 * Connects the parser to the real process: argv, the environment and terminal sizes go in, and
 * stored option values or printed text with an exit come out. The Init functions must run before
 * ParseCommandLine(), because they declare options on the shared App it matches against.
 */
#include "cli/parse.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/service_options.hpp"

namespace kestrine::cli {

namespace {

// Gives 0 when the descriptor is not a terminal, which makes TotalWidth() use its default.
int terminalColumns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void writeAll(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

// A function-local static is built on first use, so it is ready for whichever initialiser runs
// first.
App& application() {
  static App app;
  return app;
}

void InitScrapeOptions() { DeclareScrapeOptions(application(), options()); }
void InitConfigOption() { DeclareConfigOption(application(), options()); }
void InitRateLimitOptions() { DeclareRateLimitOptions(application(), options()); }

ParseEnv ProcessEnv() {
  ParseEnv env;
  if (const char* columns = std::getenv("COLUMNS")) env.columns = columns;
  env.stderrColumns = terminalColumns(STDERR_FILENO);
  env.stdoutColumns = terminalColumns(STDOUT_FILENO);
  return env;
}

void ParseCommandLine(int argc, char** argv) {
  App& app = application();
  app.setName(AppName(argc > 0 && argv[0] != nullptr ? argv[0] : ""));
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
  ParseOutcome outcome = Parse(app, words, ProcessEnv());
  if (outcome.kind == ParseOutcome::Accepted) {
    ApplyValues(app, outcome);
    return;
  }
  // The texts go out through stdio, so anything buffered in the C++ streams is flushed first to
  // keep the output in order.
  std::cout.flush();
  std::cerr.flush();
  writeAll(stdout, outcome.out);
  writeAll(stderr, outcome.err);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(outcome.exitStatus);
}

}  // namespace kestrine::cli
