#include "exposition/scrape_context.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrine::exposition {

std::optional<ScrapeContext::Clock::time_point> ScrapeDeadline(std::string_view timeoutSeconds,
                                                              ScrapeContext::Clock::time_point now) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!timeoutSeconds.empty() && blank(timeoutSeconds.front())) timeoutSeconds.remove_prefix(1);
  while (!timeoutSeconds.empty() && blank(timeoutSeconds.back())) timeoutSeconds.remove_suffix(1);
  double seconds = 0;
  const char* end = timeoutSeconds.data() + timeoutSeconds.size();
  const auto [at, ec] = std::from_chars(timeoutSeconds.data(), end, seconds);
  if (ec != std::errc() || at != end || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  // Beyond a day the limit means nothing to a scrape; capping it also keeps
  // the arithmetic below far from overflow.
  seconds = std::min(seconds, 86400.0);
  const double wait = seconds - std::min(0.5, seconds / 10);
  return now + std::chrono::duration_cast<ScrapeContext::Clock::duration>(std::chrono::duration<double>(wait));
}

}  // namespace kestrine::exposition
