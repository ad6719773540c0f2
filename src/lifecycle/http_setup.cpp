#include <unistd.h>

#include <fmt/core.h>

#include "cli/options.hpp"
#include "lifecycle/http_service.hpp"
#include "lifecycle/secret_files.hpp"
#include "lifecycle/server.hpp"
#include "logging/log.hpp"
#include "util/json.hpp"
#include "util/throttle.hpp"
#include "volume/registry.hpp"
#include "webconfig/load_web_config.hpp"
#include "webconfig/server_security.hpp"

namespace kestrine::lifecycle {

namespace {
// A client that resets every connection must not fill the log: a few
// failed health replies a second are logged, with a count of the others.
constexpr int kClientErrorsPerSecond = 5;
constexpr int kClientErrorsBurst = 10;
}  // namespace

Result<http::ServerSecurity> loadServerSecurity(const std::string& path, const http::ServerSecurity* previous) {
  Result<webconfig::WebSecurity> web = webconfig::LoadWebConfig(path);
  if (!web) return web.error();
  WarnReadableSecrets({path, web->config.tlsServer.keyFile}, ::geteuid());
  return webconfig::NewServerSecurity(*web, path, previous);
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

}  // namespace kestrine::lifecycle
