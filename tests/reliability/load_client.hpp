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

namespace kestrine::reliability {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value by case-insensitive name; empty when absent.
  std::string Header(const std::string& name) const;
};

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

// Parses one response from the start of `data`. Returns the bytes it took,
// 0 when more are needed, and -1 with `error` set when it is malformed.
// A response without a length is complete only at `eof`.
long ParseResponse(const std::string& data, bool eof, Response& out, std::string& error);

}  // namespace kestrine::reliability
