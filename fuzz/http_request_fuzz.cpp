// Whole requests, as a client sends them, through the HTTP parser, the
// router, the middleware and every handler of the service, without sockets.
// Input: a mode byte (rate limiter on or off, read piece size), then the
// bytes of the connection.

#include <sys/vfs.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/favicon.hpp"
#include "http/landing_page.hpp"
#include "http/ratelimit_middleware.hpp"
#include "http/router.hpp"
#include "http/serve_bytes.hpp"
#include "lifecycle/server.hpp"
#include "logging/setup.hpp"
#include "ratelimit/rate_limiter.hpp"
#include "volume/registry.hpp"
#include "volume/volume_collector.hpp"

namespace {

using namespace kestrine;

constexpr std::int64_t kBucket = 3;

int fixedStatfs(const char* path, struct statfs* out) {
  if (std::strcmp(path, "/gone") == 0) return -1;
  std::memset(out, 0, sizeof *out);
  out->f_type = 0xEF53;
  out->f_bsize = 4096;
  out->f_blocks = 1000;
  out->f_bfree = 400;
  out->f_bavail = 300;
  return 0;
}

// The service's routes as start-up wires them, around a server whose
// scrapes see two fixed volumes.
struct Service {
  std::unique_ptr<lifecycle::Server> server = lifecycle::NewServer("kestrine", "1.0.0");
  std::shared_ptr<http::Router> router = std::make_shared<http::Router>();
  std::shared_ptr<ratelimit::RateLimiter> limiter;

  explicit Service(bool limited) {
    if (limited) {
      limiter = std::make_shared<ratelimit::RateLimiter>(util::Duration::Seconds(1), kBucket);
      server->Use({http::Ratelimit(limiter)});
    }
    volume::RegisterPrometheus(*server->promReg);
    lifecycle::Server* s = server.get();
    (void)router->Handle("/healthz", std::make_shared<http::HandlerFunction>(
                                          [s](http::ResponseWriter& w, const http::HttpRequest& r) {
                                            s->healthzHandler(w, r);
                                          }));
    (void)router->Handle(server->CommonConfig.MetricsPath, std::shared_ptr<http::Handler>(std::shared_ptr<void>(), s));
    auto page = http::NewLandingPage("", "kestrine",
                                     {{server->CommonConfig.MetricsPath, "Metrics"}, {"/healthz", "Health Check"}},
                                     "1.0.0");
    if (page) (void)router->Handle("/", *page);
    (void)router->Handle("/favicon.ico", http::NewFavicon());
  }
};

Service& service(bool limited) {
  static bool ready = [] {
    logging::InitDefaultLog();
    volume::VolumeOpts opts;
    opts.Volume.push_back(std::make_shared<volume::VolumeOption>(volume::VolumeOption{"root", "/"}));
    opts.Volume.push_back(std::make_shared<volume::VolumeOption>(volume::VolumeOption{"gone", "/gone"}));
    volume::Register(volume::NewVolumeCollector(opts, fixedStatfs));
    return true;
  }();
  (void)ready;
  static Service plain(false);
  static Service guarded(true);
  return limited ? guarded : plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.Byte();
  Service& svc = service(mode & 1);
  if (svc.limiter) {
    for (std::int64_t i = 0; i < kBucket; ++i) svc.limiter->Tick();  // each input starts with a full bucket
  }
  http::ServeBytesOptions options;
  options.readChunk = std::size_t{1} << ((mode >> 1) & 15);
  options.maxRequests = 16;
  http::ServeBytesResult result = http::ServeBytes(*svc.router, in.Rest(), options);

  FUZZ_CHECK(result.requests <= options.maxRequests);
  if (result.requests > 0) FUZZ_CHECK(!result.output.empty());
  if (!result.output.empty()) FUZZ_CHECK(result.output.rfind("HTTP/1.", 0) == 0);
  return 0;
}
