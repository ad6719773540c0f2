#pragma once

// A load generator for loopback: many keep-alive connections driven by one
// epoll loop, each sending the same request again as soon as the previous
// response is complete. Every response is parsed and checked.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_response.hpp"

namespace kestrine::reliability {

using Response = support::HttpResponse;

struct LoadSpec {
  int port = 0;
  int connections = 1;
  std::chrono::milliseconds duration{1000};
  // One whole request, sent again after each response on the same connection.
  std::string request;
  // Returns an empty text for a good response, else what is wrong with it.
  std::function<std::string(const Response&)> check;
  // Open a new connection when the server closes one before the end.
  bool reconnect = true;
  // How long responses still in flight at the end may take to complete.
  std::chrono::milliseconds drain{5000};
};

struct LoadReport {
  std::uint64_t good = 0;             // complete and passed the check
  std::uint64_t bad = 0;              // malformed, or failed the check
  std::uint64_t cut = 0;              // the connection ended inside a response
  std::uint64_t closedBetween = 0;    // the server closed between responses
  std::uint64_t connectFailures = 0;  // refused or failed connects
  std::uint64_t unfinished = 0;       // still waiting for a response after the drain time
  int peakConnections = 0;            // connections established at once, at most
  std::vector<std::string> problems;  // the first few problems, for messages
  std::vector<std::uint32_t> latencyUs;
  double seconds = 0;

  // Latency percentile in milliseconds (p in 0..100); 0 without responses.
  double LatencyMs(double p) const;
  std::string Summary() const;
};

// Runs until `plan.duration` has passed (or `stop` turns true, or every
// connection is gone and cannot be reopened), then lets responses in
// flight complete.
LoadReport RunLoad(const LoadSpec& plan, const std::atomic<bool>* stop = nullptr);

using support::ParseResponse;

}  // namespace kestrine::reliability
