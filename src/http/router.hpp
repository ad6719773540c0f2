#pragma once

// Path router: exact and subtree ("/x/") patterns, most specific wins,
// non-canonical paths and subtree roots without their slash get a 301.
// Matching is a pure function of the path, testable without sockets.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "util/error.hpp"

namespace kestrine::http {

// Lexically cleans a path: one slash between elements, no "." or ".."
// elements, a trailing slash kept; "" becomes "/".
std::string CleanPath(std::string_view path);

class Router : public Handler {
 public:
  struct Match {
    Handler* handler = nullptr;   // null when nothing matched (or a redirect)
    std::string redirect;         // non-empty: answer 301 to this location
  };

  // Registers a pattern; fails for an empty pattern, one without a leading
  // "/", or one already registered.
  kestrine::Error Handle(const std::string& pattern, std::shared_ptr<Handler> handler);

  // `path` is the request path; `query` is appended to redirects.
  Match Find(std::string_view path, std::string_view query = {}) const;

  // The one lookup of a request: Find, except that a CONNECT target names a
  // host and is looked up as is, and "*" matches nothing.
  Match Route(const HttpRequest& r) const;
  // Answers `r` as `m` (from Route) says: the matched handler, a redirect,
  // a 404, or a 400 for the target "*". The handler's Admit has run already.
  void Serve(const Match& m, ResponseWriter& w, const HttpRequest& r) const;

  // Route, the matched handler's Admit, then Serve.
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) override;

 private:
  struct Entry {
    std::string pattern;
    std::shared_ptr<Handler> handler;
  };
  std::vector<Entry> entries_;
};

}  // namespace kestrine::http
