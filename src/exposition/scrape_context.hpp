#pragma once

// What one scrape brings to the gathering besides the format: whether its
// client is still waiting, and until when.

#include <chrono>
#include <optional>
#include <string_view>

#include "util/cancel_token.hpp"

namespace kestrine::exposition {

struct ScrapeContext {
  using Clock = std::chrono::steady_clock;
  // Fires when the client has gone; may be null.
  util::CancelToken* cancel = nullptr;
  // When the reply must be on its way; max() for no limit.
  Clock::time_point deadline = Clock::time_point::max();
  // Set when the deadline has come while the scrape's own thread was still
  // examining (a call hung): the reply is made at once from what answered
  // since the scrape began, with no call and no wait.
  bool late = false;
  Clock::time_point since{};
};

// The deadline a scraper's own timeout in seconds (the value of
// X-Prometheus-Scrape-Timeout-Seconds) leaves: the timeout less a margin for
// the reply, 0.5 s or a tenth of it, whichever is smaller. Nothing for a
// value that is not a positive number.
std::optional<ScrapeContext::Clock::time_point> ScrapeDeadline(std::string_view timeoutSeconds,
                                                              ScrapeContext::Clock::time_point now);

}  // namespace kestrine::exposition
