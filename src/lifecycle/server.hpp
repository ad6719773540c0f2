#pragma once

// The central record of the service and its lifecycle operations.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "exposition/metrics_registry.hpp"
#include "http/handler.hpp"
#include "http/http_server.hpp"
#include "http/middleware.hpp"
#include "lifecycle/exit_signal.hpp"
#include "lifecycle/reload_status.hpp"
#include "lifecycle/reloader.hpp"
#include "lifecycle/service_manager.hpp"
#include "volume/registry.hpp"
#include "util/error.hpp"

namespace kestrine::lifecycle {

// The version that replaces an empty one.
inline constexpr const char* kDefaultVersion = "1.0.0";
inline constexpr const char* kHealthzPath = "/healthz";

class Server : public http::Handler {
 public:
  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  std::shared_ptr<exposition::MetricsRegistry> promReg;
  std::vector<http::HandlerFunc> handlers;
  lifecycle::ExitSignal ExitSignal;
  kestrine::Error Error;
  std::once_flag callback;
  config::Settings ExporterConfig;
  std::unique_ptr<http::HttpServer> server;
  // The volume registry the metrics path serves; a reload replaces it.
  std::shared_ptr<volume::Registry> volumes;
  // Tells systemd how the service is doing; does nothing outside systemd.
  std::unique_ptr<ServiceManager> manager;
  // How the last reload went; served with the process figures.
  std::shared_ptr<ReloadStatus> reloadStatus = std::make_shared<ReloadStatus>();
  // Runs Reload on its own thread for each SIGHUP; the stop abandons it.
  Reloader reloads{[this] { Reload(); }};

  void PrintVersion() const;
  kestrine::Error SetUp(int argc, char** argv);
  kestrine::Error Run();
  void Exit();
  void Stop();
  // Reads the volume list and the web configuration again and switches to
  // them once both are good; otherwise logs why and keeps serving the last
  // good ones. Scrapes already running finish on what they started with.
  // On the reload thread (`reloads`), one at a time.
  kestrine::Error Reload();

  kestrine::Error parse(int argc, char** argv);
  kestrine::Error loadConfig();
  kestrine::Error setupLog();
  kestrine::Error setupHttpServer();
  kestrine::Error reload();
  void Use(std::vector<http::HandlerFunc> middleware);
  http::Request createRequest(http::ResponseWriter& w, const http::HttpRequest& r) const;
  void healthzHandler(http::ResponseWriter& w, const http::HttpRequest& r) const;

  // The middleware chain, before the request is queued: false when a
  // middleware refused it and wrote its reply.
  bool Admit(http::ResponseWriter& w, const http::HttpRequest& r) override;
  // The metrics endpoint: a scrape of a request Admit let through.
  void ServeHTTP(http::ResponseWriter& w, const http::HttpRequest& r) override;
  // Scrapes call statfs, which can hang on a dead mount: they run on the
  // HTTP server's workers.
  bool Blocking(const http::HttpRequest&) const override { return true; }
  // The scraper's timeout (its header) or the volume list's limit, the
  // earlier; at that time a scrape still on its worker is answered by
  // ServeLate, from the volumes that answered by then.
  std::optional<std::chrono::steady_clock::time_point> Deadline(const http::HttpRequest& r) const override;
  void ServeLate(http::ResponseWriter& w, const http::HttpRequest& r) override;
};

// TLS, basic auth, rate limit and headers from the web-configuration file at
// `path`, read and checked whole. A reload passes the security it replaces,
// whose credential cache and rate_limit bucket carry over.
Result<http::ServerSecurity> loadServerSecurity(const std::string& path,
                                                const http::ServerSecurity* previous = nullptr);

std::unique_ptr<Server> NewServer(const std::string& name, const std::string& version);

// Waits for the first SIGINT or SIGTERM, logs it and runs `callback` once;
// calls `reload` for each SIGHUP before that, which must not wait for the
// reload itself, or a stop could wait behind it.
void HandleSignals(std::function<void()> callback, std::function<void()> reload = {});

// Arms the signal subscription so that signals from now on are queued for
// HandleSignals instead of taking their default effect.
void SubscribeSignals();

// The whole lifecycle: start-up, serve until a stop request, stop.
kestrine::Error Run(const std::string& name, const std::string& version, int argc, char** argv);

}  // namespace kestrine::lifecycle
