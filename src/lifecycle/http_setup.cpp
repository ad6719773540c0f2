#include <unistd.h>

#include <fmt/core.h>

#include "cli/options.hpp"
#include "exposition/scrape.hpp"
#include "lifecycle/http_service.hpp"
#include "lifecycle/secret_files.hpp"
#include "lifecycle/server.hpp"
#include "logging/log.hpp"
#include "util/json.hpp"
#include "util/throttle.hpp"
#include "volume/registry.hpp"
#include "webconfig/load_web_config.hpp"
#include "webconfig/security_handler.hpp"

namespace kestrine::lifecycle {

namespace {
// A client that resets every connection must not fill the log: a few
// failed health replies a second are logged, with a count of the others.
constexpr int kClientErrorsPerSecond = 5;
constexpr int kClientErrorsBurst = 10;
}  // namespace

Result<http::ServerSecurity> loadServerSecurity(const std::string& path) {
  Result<webconfig::WebSecurity> web = webconfig::LoadWebConfig(path);
  if (!web) return web.error();
  WarnReadableSecrets({path, web->config.tlsServer.keyFile}, ::geteuid());
  http::ServerSecurity security;
  security.tls = web->tls;
  std::shared_ptr<ratelimit::RateLimiter> limiter;
  if (const webconfig::RateLimit& r = web->config.rateLimit; r.interval.ns > 0) {
    Result<std::shared_ptr<ratelimit::RateLimiter>> made =
        ratelimit::NewRateLimiter(r.interval, r.burst, ratelimit::SteadyClock());
    if (!made) return kestrine::Error::Wrap(fmt::format("{}: rate_limit: {}", path, made.error()), made.error());
    limiter = std::move(*made);
  }
  http::HeaderList headers;
  for (const webconfig::Header& h : web->headers()) headers.emplace_back(h.name, h.value);
  security.admission = std::make_shared<webconfig::SecurityHandler>(web->auth, std::move(limiter), std::move(headers));
  return security;
}

kestrine::Error Server::setupHttpServer() {
  const cli::Options& o = cli::options();
  HttpServiceDeps deps;
  deps.volumes = volume::defaultRegistry;
  volumes = volume::defaultRegistry;
  deps.useRatelimit = o.useRatelimit;
  deps.rateLimitInterval = o.rateLimitInterval;
  deps.rateLimitSize = o.rateLimitSize;
  deps.processMetrics = CommonConfig.ProcessMetrics;
  // Read before anything listens: a file that fails must leave nothing exposed.
  if (const std::string& path = CommonConfig.WebConfigFile; !path.empty()) {
    Result<http::ServerSecurity> security = loadServerSecurity(path);
    if (!security) return security.error();
    deps.security = std::move(*security);
  }
  Result<HttpService> built = NewHttpService(*this, deps);
  if (!built) return built.error();
  server = std::move(built->server);
  logging::Infof("Server is running on {}:{}", CommonConfig.Address, CommonConfig.Port);
  return {};
}

void Server::Use(std::vector<http::HandlerFunc> middleware) {
  for (auto& m : middleware) handlers.push_back(std::move(m));
}

http::Request Server::createRequest(http::ResponseWriter& w, const http::HttpRequest& r) const {
  return http::NewRequest(w, r, handlers);
}

void Server::healthzHandler(http::ResponseWriter& w, const http::HttpRequest& r) const {
  std::string body = R"({"status":"ok","message":)";
  util::AppendJsonString(body, fmt::format("{} is running normally.", Name));
  body += "}\n";
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(body);
  w.OnSent([method = r.method, path = r.path](const kestrine::Error& err) {
    if (!err) return;
    static util::Throttle throttle(kClientErrorsPerSecond, kClientErrorsBurst);
    std::int64_t skipped = 0;
    if (!throttle.Allow(skipped)) return;
    logging::Fields fields{{"method", method}, {"path", path}, {"error", err}};
    if (skipped > 0) fields.emplace_back("suppressed", skipped);
    logging::LogWithFields(logging::Level::Error, std::move(fields), "Failed to write healthz response to client");
  });
}

namespace {

void writeScrape(http::ResponseWriter& w, const exposition::ScrapeReply& reply) {
  for (const auto& [name, value] : reply.headers) w.SetHeader(name, value);
  w.WriteHeader(reply.status);
  w.Write(reply.body);
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> Server::Deadline(const http::HttpRequest& r) const {
  auto deadline = exposition::ScrapeDeadline(r.Header("X-Prometheus-Scrape-Timeout-Seconds"), r.received);
  if (const auto limit = promReg->TimeLimit(); limit.count() > 0) {
    const auto bound = r.received + limit;
    if (!deadline || bound < *deadline) deadline = bound;
  }
  // A reply that may be made late has the volumes read for it meanwhile.
  if (deadline) promReg->Expect(*deadline);
  return deadline;
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::HttpRequest& r) {
  // The examinations give up waiting for a hung volume once the client has
  // gone, and start no call after the reply was due.
  exposition::ScrapeContext scrape;
  scrape.cancel = r.cancel;
  if (r.due) scrape.deadline = *r.due;
  http::Request req = createRequest(w, r);
  for (const http::HandlerFunc& h : req.handlers) {
    h(req);
    if (req.error) return;
  }
  // Each thread keeps its reply's buffers from one scrape to the next.
  thread_local exposition::ScrapeReply reply;
  exposition::Scrape(*promReg, r.HeaderList("Accept"), r.HeaderList("Accept-Encoding"), reply, scrape);
  writeScrape(w, reply);
}

// On the event loop: the middleware let the request through on its worker
// already, and the volumes read as they answered since it came.
void Server::ServeLate(http::ResponseWriter& w, const http::HttpRequest& r) {
  exposition::ScrapeContext scrape;
  scrape.late = true;
  scrape.since = r.received;
  thread_local exposition::ScrapeReply reply;
  exposition::Scrape(*promReg, r.HeaderList("Accept"), r.HeaderList("Accept-Encoding"), reply, scrape);
  writeScrape(w, reply);
}

}  // namespace kestrine::lifecycle
