#pragma once

// The service's application with its values in a local Options, built the
// way the initialisers build the process-wide one.

#include <string>
#include <vector>

#include "cli/parser.hpp"
#include "cli/service_options.hpp"

namespace kestrine::cli::testing {

struct ServiceApp {
  App app{"kestrine"};
  Options options;

  ServiceApp() {
    DeclareScrapeOptions(app, options);
    DeclareConfigOption(app, options);
    DeclareRateLimitOptions(app, options);
  }

  // Parses and, when accepted, stores the values into `options`.
  ParseOutcome Run(const std::vector<std::string>& words, ParseEnv env = {}) {
    if (!env.columns) env.columns = "80";
    ParseOutcome outcome = Parse(app, words, env);
    if (outcome.kind == ParseOutcome::Accepted) ApplyValues(app, outcome);
    return outcome;
  }
};

// The rejection line for `message`.
inline std::string Rejection(const std::string& message) {
  return "kestrine: error: " + message + ", try --help\n";
}

}  // namespace kestrine::cli::testing
