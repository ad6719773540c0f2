#pragma once

// The scrape handler with default options, as a pure function of the
// registry and the two negotiation headers.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exposition/metrics_registry.hpp"

namespace kestrine::exposition {

struct ScrapeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Gathers `registry` and renders it in the format and compression the headers
// ask for (200). A gathering with errors gives 500 with a plain-text list of
// them, uncompressed. An empty header counts as absent.
ScrapeReply Scrape(const MetricsRegistry& registry, std::string_view accept, std::string_view acceptEncoding,
                   const ScrapeContext& scrape = {});

// The same, into `reply`, whose buffers a caller that scrapes again reuses.
void Scrape(const MetricsRegistry& registry, std::string_view accept, std::string_view acceptEncoding,
            ScrapeReply& reply, const ScrapeContext& scrape = {});

}  // namespace kestrine::exposition
