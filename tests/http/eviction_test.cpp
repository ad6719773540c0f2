/*
 * Checks which connections may be closed at the connection cap and in what order. Each case lists
 * named connections with a state and a time; EvictionOrder filters them with Evictable, sorts them
 * with EvictsBefore and returns the names, which are compared with the expected list. No sockets
 * or real clock are involved, so the results depend on the two functions alone.
 */
#include "http/eviction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrine::http {
namespace {

using namespace std::chrono_literals;

// A fixed origin, the clock's epoch: the cases give times as offsets from it, and only their order
// matters.
const Clock::time_point kT0{};

struct Named {
  std::string name;
  Activity activity;
};

// The names in the order the cap closes them.
std::vector<std::string> EvictionOrder(std::vector<Named> conns) {
  // Filtering comes first, so the closed connection in the last case is missing from the result
  // although its time, kT0, is the earliest.
  std::erase_if(conns, [](const Named& c) { return !Evictable(c.activity.state); });
  // Stable, so connections that neither go before the other would keep the order in which the case
  // lists them.
  std::stable_sort(conns.begin(), conns.end(),
                   [](const Named& a, const Named& b) { return EvictsBefore(a.activity, b.activity); });
  std::vector<std::string> out;
  for (const Named& c : conns) out.push_back(c.name);
  return out;
}

TEST(EvictionTest, TheConnectionDoingLeastForItsClientGoesFirst) {
  struct Case {
    const char* name;
    std::vector<Named> conns;
    std::vector<std::string> order;
  };
  // State outranks time: a request being answered since 1s still goes after an idle connection
  // last active at 60s.
  const Case cases[] = {
      {"the quiet longest first, whatever it waits for",
       {{"idle", {ConnState::kIdle, kT0 + 3s}},
        {"half header", {ConnState::kReading, kT0 + 1s}},
        {"stalled reader", {ConnState::kWriting, kT0 + 2s}},
        {"silent", {ConnState::kNew, kT0 + 4s}},
        {"lingering", {ConnState::kLinger, kT0 + 5s}}},
       {"half header", "stalled reader", "idle", "silent", "lingering"}},
      // A body that never comes is read like a header: it does not hold its
      // place as a request being answered does.
      {"an unsent body before a newer idle one",
       {{"idle", {ConnState::kIdle, kT0 + 9s}}, {"unsent body", {ConnState::kReading, kT0 + 1s}}},
       {"unsent body", "idle"}},
      {"requests being answered last, the oldest first",
       {{"newer scrape", {ConnState::kActive, kT0 + 2s}},
        {"older scrape", {ConnState::kActive, kT0 + 1s}},
        {"fresh idle", {ConnState::kIdle, kT0 + 60s}},
        {"fresh newcomer", {ConnState::kNew, kT0 + 61s}}},
       {"fresh idle", "fresh newcomer", "older scrape", "newer scrape"}},
      {"only scrapes: the oldest makes room",
       {{"b", {ConnState::kActive, kT0 + 2s}}, {"a", {ConnState::kActive, kT0 + 1s}}},
       {"a", "b"}},
      {"a closed one is never picked", {{"closed", {ConnState::kClosed, kT0}}, {"idle", {ConnState::kIdle, kT0 + 1s}}},
       {"idle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EvictionOrder(c.conns), c.order);
  }
}

}  // namespace
}  // namespace kestrine::http
