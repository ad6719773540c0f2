// The router's path cleaning and redirects. A cleaned path is rooted, clean
// and stable; a redirect, once followed, must not redirect again.

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"

namespace {

using namespace kestrine::http;

const Router& router() {
  static const Router r = [] {
    Router rt;
    auto h = std::make_shared<HandlerFunction>([](ResponseWriter&, const HttpRequest&) {});
    for (const char* p : {"/", "/metrics", "/healthz", "/favicon.ico", "/sub/", "/sub/deeper/"}) {
      (void)rt.Handle(p, h);
    }
    return rt;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrine::fuzz::FuzzInput in(data, size);
  std::string_view path = in.Until('?');
  std::string_view query = in.Rest();

  std::string clean = CleanPath(path);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  FUZZ_CHECK(clean.find("/./") == std::string::npos && clean.find("/../") == std::string::npos);
  FUZZ_CHECK(CleanPath(clean) == clean);

  Router::Match m = router().Find(path, query);
  if (m.redirect.empty()) return 0;
  FUZZ_CHECK(m.handler == nullptr);
  FUZZ_CHECK(m.redirect.front() == '/');
  // The path part is escaped for a header; the query is passed on as received.
  std::string_view location = m.redirect;
  location = location.substr(0, location.find('?'));
  for (unsigned char c : location) FUZZ_CHECK(c > 0x20 && c < 0x7f);
  auto decoded = UnescapePath(location);
  FUZZ_CHECK(decoded.ok());
  Router::Match again = router().Find(*decoded);
  FUZZ_CHECK(again.redirect.empty());
  return 0;
}
