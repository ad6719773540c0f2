#pragma once

// The service's own command-line options. Each holds its type's zero value
// until the command line is parsed, then the given value or its default.

#include <cstdint>
#include <string>

#include "util/duration.hpp"

namespace kestrine::cli {

struct Options {
  std::string scrapeUri;               // --scrape_uri / -s
  bool insecure = false;               // --insecure
  std::string configPath;              // --config / -c
  util::Duration rateLimitInterval{};  // --rate_limit_interval
  std::int64_t rateLimitSize = 0;      // --rate_limit_size
  bool useRatelimit = false;           // --use_ratelimit
};

// The process-wide option values.
Options& options();

}  // namespace kestrine::cli
