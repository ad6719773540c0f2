#include <cstdio>

#include <fmt/core.h>

#include "cli/options.hpp"
#include "exposition/scrape.hpp"
#include "http/favicon.hpp"
#include "http/landing_page.hpp"
#include "http/ratelimit_middleware.hpp"
#include "http/router.hpp"
#include "lifecycle/server.hpp"
#include "logging/log.hpp"
#include "ratelimit/rate_limiter.hpp"
#include "util/json.hpp"
#include "util/throttle.hpp"
#include "volume/registry.hpp"
#include "volume/volume_examiner.hpp"

namespace kestrine::lifecycle {

namespace {
constexpr const char* kHealthzPath = "/healthz";
// A client that resets every connection must not fill the log: a few
// failed health replies a second are logged, with a count of the others.
constexpr int kClientErrorsPerSecond = 5;
}  // namespace

kestrine::Error Server::setupHttpServer() {
  volume::RegisterPrometheus(*promReg);

  auto router = std::make_shared<http::Router>();
  const std::string& metricsPath = CommonConfig.MetricsPath;
  if (metricsPath == "/" || metricsPath == "/favicon.ico") {
    return kestrine::Error::New(
        fmt::format("metrics path {:?} is taken by a built-in route", metricsPath));
  }
  if (kestrine::Error err = router->Handle(
          kHealthzPath, std::make_shared<http::HandlerFunction>(
                            [this](http::ResponseWriter& w, const http::HttpRequest& r) { healthzHandler(w, r); }))) {
    return err;
  }
  // The router holds the server without owning it; the server outlives every request.
  std::shared_ptr<http::Handler> self(std::shared_ptr<void>(), this);
  if (kestrine::Error err = router->Handle(metricsPath, self)) {
    return kestrine::Error::Wrap(fmt::format("metrics path {:?}: {}", metricsPath, err), err);
  }

  if (cli::options().useRatelimit) {
    const cli::Options& o = cli::options();
    Result<std::shared_ptr<ratelimit::RateLimiter>> limiter =
        ratelimit::NewRateLimiter(o.rateLimitInterval, o.rateLimitSize);
    if (!limiter) {
      logging::Errorf("ratelimit middleware init error: {}", limiter.error());
      // A limit that was asked for must not silently go missing.
      return limiter.error();
    }
    Use({http::Ratelimit(*limiter)});
  }

  const std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  // Written by hand: a failed write to a closed standard output is ignored.
  const std::string listening = fmt::format("Listening and serving {} on [{}://{}]\n", Name, "http", address);
  std::fwrite(listening.data(), 1, listening.size(), stdout);
  std::fflush(stdout);

  auto httpServer = std::make_unique<http::HttpServer>(address, router);

  std::vector<http::LandingPageLinks> links = {{metricsPath, "Metrics"}, {kHealthzPath, "Health Check"}};
  auto page = http::NewLandingPage("", Name, std::move(links), Version);
  if (!page) {
    logging::Errorf("Failed to create landing page: {}", page.error());
    return page.error();
  }
  if (kestrine::Error err = router->Handle("/", *page)) return err;
  if (kestrine::Error err = router->Handle("/favicon.ico", http::NewFavicon())) return err;

  server = std::move(httpServer);
  logging::Infof("Server is running on {}", address);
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
    static util::Throttle throttle(kClientErrorsPerSecond);
    std::int64_t skipped = 0;
    if (!throttle.Allow(skipped)) return;
    logging::Fields fields{{"method", method}, {"path", path}, {"error", err}};
    if (skipped > 0) fields.emplace_back("suppressed", skipped);
    logging::LogWithFields(logging::Level::Error, std::move(fields), "Failed to write healthz response to client");
  });
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::HttpRequest& r) {
  // The examinations give up waiting for a hung volume once the client has gone.
  volume::CancelScope cancelScope(r.cancel);
  http::Request req = createRequest(w, r);
  for (const http::HandlerFunc& h : req.handlers) {
    h(req);
    if (req.error) return;
  }
  exposition::ScrapeReply reply = exposition::Scrape(*promReg, r.Header("Accept"), r.Header("Accept-Encoding"));
  for (const auto& [name, value] : reply.headers) w.SetHeader(name, value);
  w.WriteHeader(reply.status);
  w.Write(reply.body);
}

}  // namespace kestrine::lifecycle
