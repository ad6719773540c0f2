#pragma once

// The service's own options and where their values land.

#include "cli/application.hpp"
#include "cli/options.hpp"

namespace kestrine::cli {

// --scrape_uri/-s and --insecure.
void DeclareScrapeOptions(App& app, Options& target);
// Gives --help its -h, then declares --config/-c.
void DeclareConfigOption(App& app, Options& target);
// --rate_limit_interval, --rate_limit_size and --use_ratelimit.
void DeclareRateLimitOptions(App& app, Options& target);

}  // namespace kestrine::cli
