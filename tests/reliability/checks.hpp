#pragma once

// Shared checks and helpers of the load, abuse and fault tests.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.hpp"
#include "reliability/load_client.hpp"
#include "support/process_probe.hpp"
#include "support/socket.hpp"
#include "support/wait.hpp"

namespace kestrine::reliability {

// Sanitizer builds keep freed memory in quarantine; memory figures are
// reported there but not held to a bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline const std::vector<std::string> kFamilies = {
    "volume_bytes_free",      "volume_bytes_total",     "volume_bytes_used",   "volume_gigabytes_free",
    "volume_gigabytes_total", "volume_gigabytes_used", "volume_percent_used",
};

struct Volume {
  std::string name;
  std::string path;
};

// Checks a text exposition of the seven families for `volumes` (given in
// the order the samples sort in). Empty when it is well formed.
inline std::string CheckExposition(std::string_view body, const std::vector<Volume>& volumes) {
  size_t pos = 0;
  auto nextLine = [&](std::string_view& line) {
    size_t eol = body.find('\n', pos);
    if (eol == std::string_view::npos) return false;
    line = body.substr(pos, eol - pos);
    pos = eol + 1;
    return true;
  };
  std::string_view line;
  for (const auto& fam : kFamilies) {
    if (!nextLine(line) || line.rfind("# HELP " + fam + " ", 0) != 0) return "no HELP line for " + fam;
    if (!nextLine(line) || line != "# TYPE " + fam + " gauge") return "no TYPE line for " + fam;
    for (const auto& v : volumes) {
      std::string head = fam + "{fstype=\"";
      std::string tail = "\",name=\"" + v.name + "\",path=\"" + v.path + "\"} ";
      if (!nextLine(line) || line.rfind(head, 0) != 0) return "bad sample line for " + fam + ": " + std::string(line);
      size_t at = line.find(tail);
      if (at == std::string_view::npos) return "bad labels: " + std::string(line);
      std::string value(line.substr(at + tail.size()));
      char* end = nullptr;
      std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0') return "bad value: " + std::string(line);
    }
  }
  if (pos != body.size()) return "trailing bytes after the last family";
  return {};
}

// A check for RunLoad: a complete 200 text exposition.
inline std::function<std::string(const Response&)> ScrapeCheck(std::vector<Volume> volumes) {
  return [volumes = std::move(volumes)](const Response& r) -> std::string {
    if (r.status != 200) return "status " + std::to_string(r.status) + ": " + r.body.substr(0, 200);
    if (r.Header("Content-Type") != "text/plain; version=0.0.4; charset=utf-8; escaping=underscores") {
      return "content type " + r.Header("Content-Type");
    }
    return CheckExposition(r.body, volumes);
  };
}

inline std::string ScrapeRequest(const std::string& path = "/metrics") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: kestrine-load\r\n\r\n";
}

// Counts the lines of `text` that contain `needle`.
inline int CountLines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (const auto& l : e2e::Lines(text)) n += e2e::Contains(l, needle);
  return n;
}

using e2e::InOrder;
using support::Abort;
using support::CloseAll;
using support::Connect;
using support::ContextSwitches;
using support::CpuSeconds;
using support::OpenFds;
using support::OpenFileLimit;
using support::RaiseOwnOpenFileLimit;
using support::RssKiB;
using support::RssWatch;
using support::SetOpenFileLimit;
using support::Threads;
using support::Eventually;
using support::Exchange;
using support::OpenStalled;
using support::ReadUntilClose;
using support::SendAll;
using support::SendAndRead;

// Lines of standard error beyond the info lines of start-up mode; empty for
// a run with nothing to complain about.
inline std::string UnexpectedStderr(const std::string& err) {
  std::string out;
  for (const auto& l : e2e::Lines(err)) {
    if (l.rfind("level=info ", 0) != 0) out += l + "\n";
  }
  return out;
}

// GETs `path` and adds how long the whole exchange took to `latencyUs`.
inline e2e::HttpResponse TimedGet(int port, const std::string& path, std::vector<std::uint32_t>& latencyUs) {
  const auto start = std::chrono::steady_clock::now();
  e2e::HttpResponse r = e2e::Get(port, path);
  latencyUs.push_back(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
  return r;
}

// "<n> requests, latency_ms p50=<ms> max=<ms>".
inline std::string LatencyFigures(const std::vector<std::uint32_t>& latencyUs) {
  LoadReport figures;
  figures.latencyUs = latencyUs;
  return std::to_string(latencyUs.size()) + " requests, latency_ms p50=" + std::to_string(figures.LatencyMs(50)) +
         " max=" + std::to_string(figures.LatencyMs(100));
}

// Figures go to standard output, where ctest keeps them, and into the
// test's XML properties.
inline void Report(const std::string& what, const std::string& figures) {
  std::cout << "[figures] " << what << ": " << figures << std::endl;
}

}  // namespace kestrine::reliability
