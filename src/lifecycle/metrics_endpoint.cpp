#include <chrono>
#include <optional>

#include "exposition/scrape.hpp"
#include "lifecycle/server.hpp"

namespace kestrine::lifecycle {

namespace {

void writeScrape(http::ResponseWriter& w, const exposition::ScrapeReply& reply) {
  for (const auto& [name, value] : reply.headers) w.SetHeader(name, value);
  w.WriteHeader(reply.status);
  w.Write(reply.body);
}

}  // namespace

// The middleware chain runs on the event loop as the request is routed, so
// that a refused request is answered before it is queued, and no later path
// (the worker, the late reply) serves it.
bool Server::Admit(http::ResponseWriter& w, const http::HttpRequest& r) {
  http::Request req = createRequest(w, r);
  for (const http::HandlerFunc& h : req.handlers) {
    h(req);
    if (req.error) return false;
  }
  return true;
}

std::optional<std::chrono::steady_clock::time_point> Server::Deadline(const http::HttpRequest& r) const {
  auto deadline = exposition::ScrapeDeadline(r.Header("X-Prometheus-Scrape-Timeout-Seconds"), r.received);
  if (const auto limit = promReg->TimeLimit(); limit.count() > 0) {
    const auto bound = r.received + limit;
    if (!deadline || bound < *deadline) deadline = bound;
  }
  // A reply that may be made late has the volumes read for it meanwhile;
  // asked after Admit, so a request the limiter refused reads nothing.
  if (deadline) promReg->Expect(*deadline);
  return deadline;
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::HttpRequest& r) {
  // The examinations give up waiting for a hung volume once the client has
  // gone, and start no call after the reply was due.
  exposition::ScrapeContext scrape;
  scrape.cancel = r.cancel;
  if (r.due) scrape.deadline = *r.due;
  // Each thread keeps its reply's buffers from one scrape to the next.
  thread_local exposition::ScrapeReply reply;
  exposition::Scrape(*promReg, r.HeaderList("Accept"), r.HeaderList("Accept-Encoding"), reply, scrape);
  writeScrape(w, reply);
}

// On the event loop: the middleware let the request through as it was
// routed, and the volumes read as they answered since it came.
void Server::ServeLate(http::ResponseWriter& w, const http::HttpRequest& r) {
  exposition::ScrapeContext scrape;
  scrape.late = true;
  scrape.since = r.received;
  thread_local exposition::ScrapeReply reply;
  exposition::Scrape(*promReg, r.HeaderList("Accept"), r.HeaderList("Accept-Encoding"), reply, scrape);
  writeScrape(w, reply);
}

}  // namespace kestrine::lifecycle
