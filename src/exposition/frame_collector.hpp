#pragma once

// A collector whose families and series are fixed once it is built, so that
// it can render a scrape straight from a frame prepared at start-up instead
// of handing samples to the registry to check, sort and encode.

#include <string>

#include "exposition/format.hpp"
#include "exposition/metric.hpp"
#include "exposition/scrape_context.hpp"

namespace kestrine::exposition {

class FrameCollector {
 public:
  virtual ~FrameCollector() = default;
  // Collects once and appends the families in `format` to `out`, exactly as
  // gathering its samples and encoding them would. When that gathering would
  // report errors, appends nothing, writes the collected samples to
  // `samples` instead and returns false, for the registry to report them.
  // A scrape cancelled while it waits appends nothing and returns true.
  virtual bool CollectEncoded(Format format, std::string& out, SampleSink& samples,
                              const ScrapeContext& scrape) const = 0;
};

}  // namespace kestrine::exposition
