// Whole requests, as a client sends them, through the HTTP parser, the
// router, the middleware and every handler of the service, without sockets.
// Input: a mode byte (rate limiter on or off, read piece size, and with its
// top three bits set the web configuration's rate limit, basic auth and
// extra headers in front), then the bytes of the connection.

#include <sys/vfs.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/serve_bytes.hpp"
#include "lifecycle/http_service.hpp"
#include "lifecycle/server.hpp"
#include "logging/setup.hpp"
#include "volume/registry.hpp"
#include "volume/volume_collector.hpp"
#include "webconfig/security_handler.hpp"

namespace {

using namespace kestrine;

constexpr std::int64_t kBucket = 3;
constexpr std::int64_t kSecond = 1'000'000'000;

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

// The service's routes as start-up wires them (the same function builds
// them), around a server whose scrapes see two fixed volumes and whose rate
// limiter reads a clock of the fuzzer's.
struct Service {
  std::unique_ptr<lifecycle::Server> server = lifecycle::NewServer("kestrine", "1.0.0");
  std::shared_ptr<http::Router> router;
  std::int64_t now = 0;

  Service(bool limited, std::shared_ptr<volume::Registry> volumes) {
    lifecycle::HttpServiceDeps deps;
    deps.volumes = std::move(volumes);
    deps.useRatelimit = limited;
    deps.rateLimitInterval = util::Duration::Seconds(1);
    deps.rateLimitSize = kBucket;
    deps.clock = [this] { return now; };
    deps.announce = nullptr;
    auto built = lifecycle::NewHttpService(*server, deps);
    if (!built) std::abort();
    router = built->router;
  }
};

// The web configuration's guard: user "prometheus", password "s3cret" (a
// cheap cost-4 hash), already checked once so that it is cached; a bucket of
// kBucket on a clock of its own, full again at each input; two extra headers.
std::shared_ptr<http::Admission> webGuard() {
  static std::int64_t now = 0;
  now += kBucket * kSecond;
  static std::shared_ptr<http::Admission> guard = [] {
    auto auth = std::make_shared<webconfig::BasicAuth>(std::vector<webconfig::BasicAuthUser>{
        {"prometheus", "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC"}});
    if (!auth->Check("Basic cHJvbWV0aGV1czpzM2NyZXQ=")) std::abort();
    auto limiter = ratelimit::NewRateLimiter(util::Duration::Seconds(1), kBucket, [] { return now; });
    if (!limiter) std::abort();
    return std::make_shared<webconfig::SecurityHandler>(
        std::move(auth), std::move(*limiter),
        http::HeaderList{{"X-Frame-Options", "deny"}, {"Strict-Transport-Security", "max-age=60"}});
  }();
  return guard;
}

Service& service(bool limited) {
  static std::shared_ptr<volume::Registry> volumes = [] {
    logging::InitDefaultLog();
    volume::VolumeOpts opts;
    opts.Volume.push_back(std::make_shared<volume::VolumeOption>(volume::VolumeOption{"root", "/"}));
    opts.Volume.push_back(std::make_shared<volume::VolumeOption>(volume::VolumeOption{"gone", "/gone"}));
    auto r = volume::NewRegistry();
    r->Register(volume::NewVolumeCollector(opts, fixedStatfs));
    return r;
  }();
  static Service plain(false, volumes);
  static Service guarded(true, volumes);
  return limited ? guarded : plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.Byte();
  Service& svc = service(mode & 1);
  svc.now += kBucket * kSecond;  // each input starts with a full bucket
  http::ServeBytesOptions options;
  options.readChunk = std::size_t{1} << ((mode >> 1) & 15);
  options.maxRequests = 16;
  if ((mode & 0xE0) == 0xE0) options.admission = webGuard();
  http::ServeBytesResult result = http::ServeBytes(*svc.router, in.Rest(), options);

  FUZZ_CHECK(result.requests <= options.maxRequests);
  if (result.requests > 0) FUZZ_CHECK(!result.output.empty());
  if (!result.output.empty()) FUZZ_CHECK(result.output.rfind("HTTP/1.", 0) == 0);
  // A request refused unread (a body, a framing, a method or a header block
  // no route takes) ends the connection: nothing after it is served.
  for (const char* refusal : {"\r\n\r\n413 Request Entity Too Large", "\r\n\r\n405 Method Not Allowed",
                              "\r\n\r\n431 Request Header Fields Too Large"}) {
    const std::size_t at = result.output.find(refusal);
    if (at != std::string::npos) {
      FUZZ_CHECK(result.closed);
      FUZZ_CHECK(result.output.find("HTTP/1.", at) == std::string::npos);
    }
  }
  return 0;
}
