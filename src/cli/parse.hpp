#pragma once

// The process's command line: the application that the initialisers fill,
// and the one parse that start-up runs.

#include "cli/application.hpp"
#include "cli/options.hpp"
#include "cli/parser.hpp"

namespace kestrine::cli {

// The process-wide application; its values land in options().
App& application();

// The initialisers, run before the entry point in this order.
void InitScrapeOptions();     // --scrape_uri/-s, --insecure
void InitConfigOption();      // -h for --help, --config/-c
void InitRateLimitOptions();  // --rate_limit_interval, --rate_limit_size, --use_ratelimit

// The environment of this process: COLUMNS and the terminal widths of
// standard error and standard output.
ParseEnv ProcessEnv();

// Parses argv into options() and returns when the command line is accepted.
// Otherwise writes the error, help or generated text and ends the process
// with its status (1 for a rejection, 0 for the rest).
void ParseCommandLine(int argc, char** argv);

}  // namespace kestrine::cli
