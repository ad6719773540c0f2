/*
 * Wires a Server to its HTTP front: metric collectors go into the server's registry, handlers into
 * a router, and an HttpServer is built around that router. Requests for the metrics path reach the
 * Server itself, while the health check goes through a small lambda to healthzHandler. The first
 * step that fails returns its error at once, and what earlier steps added to the server's registry
 * or middleware list stays there.
 */
#include "lifecycle/http_service.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "exposition/const_collector.hpp"
#include "exposition/process_collector.hpp"
#include "http/favicon.hpp"
#include "http/landing_page.hpp"
#include "lifecycle/ratelimit_middleware.hpp"
#include "lifecycle/server.hpp"
#include "logging/log.hpp"

namespace kestrine::lifecycle {

Result<HttpService> NewHttpService(Server& s, const HttpServiceDeps& deps) {
  volume::RegisterPrometheus(*s.promReg, deps.volumes);
  if (deps.processMetrics) {
    // None declares a name of another's: registering cannot fail.
    s.promReg->Register(exposition::NewProcessCollector());
    s.promReg->Register(std::make_shared<exposition::ConstCollector>(
        exposition::Desc{"kestrine_build_info",
                         "A metric with a constant '1' value labeled by the version kestrine was built from.",
                         {"version"},
                         exposition::MetricType::Gauge},
        std::vector<std::string>{s.Version}, 1.0));
    s.promReg->Register(s.reloadStatus);
  }

  HttpService out;
  out.router = std::make_shared<http::Router>();
  http::Router& router = *out.router;
  const std::string& metricsPath = s.CommonConfig.MetricsPath;
  // Both paths are routed only at the end, so a clash is caught here, before the metrics path can
  // occupy one of them.
  if (metricsPath == "/" || metricsPath == "/favicon.ico") {
    return kestrine::Error::New(fmt::format("metrics path {:?} is taken by a built-in route", metricsPath));
  }
  // The lambda copies this raw pointer, so the Server must also stay at the same address while the
  // router can be called.
  Server* srv = &s;
  // An Error converts to true when it holds a failure, so the branch is the failing case.
  if (kestrine::Error err = router.Handle(kHealthzPath, std::make_shared<http::HandlerFunction>(
                                                            [srv](http::ResponseWriter& w, const http::HttpRequest& r) {
                                                              srv->healthzHandler(w, r);
                                                            }))) {
    return err;
  }
  // The router holds the server without owning it; the server outlives every request.
  std::shared_ptr<http::Handler> self(std::shared_ptr<void>(), srv);
  if (kestrine::Error err = router.Handle(metricsPath, self)) {
    return kestrine::Error::Wrap(fmt::format("metrics path {:?}: {}", metricsPath, err), err);
  }

  if (deps.useRatelimit) {
    Result<std::shared_ptr<ratelimit::RateLimiter>> limiter =
        ratelimit::NewRateLimiter(deps.rateLimitInterval, deps.rateLimitSize, deps.clock);
    if (!limiter) {
      logging::Errorf("ratelimit middleware init error: {}", limiter.error());
      // A limit that was asked for must not silently go missing.
      return limiter.error();
    }
    // Use appends to the server's handlers, which the metrics path runs and healthzHandler does
    // not, so health checks are never rate limited.
    s.Use({Ratelimit(*limiter)});
  }

  const std::string address = fmt::format("{}:{}", s.CommonConfig.Address, s.CommonConfig.Port);
  if (deps.announce != nullptr) {
    // Written by hand: a failed write to a closed standard output is ignored.
    const std::string line = fmt::format("Listening and serving {} on [{}://{}]\n", s.Name,
                                         deps.security.tls ? "https" : "http", address);
    std::fwrite(line.data(), 1, line.size(), deps.announce);
    std::fflush(deps.announce);
  }

  // The server shares the router, so the routes added below still reach it; they must be in place
  // before it starts listening.
  out.server = std::make_unique<http::HttpServer>(address, out.router, http::ServerLimits{}, deps.security);

  std::vector<http::LandingPageLinks> links = {{metricsPath, "Metrics"}, {kHealthzPath, "Health Check"}};
  auto page = http::NewLandingPage("", s.Name, std::move(links), s.Version);
  if (!page) {
    logging::Errorf("Failed to create landing page: {}", page.error());
    return page.error();
  }
  if (kestrine::Error err = router.Handle("/", *page)) return err;
  if (kestrine::Error err = router.Handle("/favicon.ico", http::NewFavicon())) return err;
  return out;
}

}  // namespace kestrine::lifecycle
