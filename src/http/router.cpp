/*
 * Maps request paths to registered handlers and writes the redirects, 404s and 400s itself. Handle
 * fills entries_, and Find and Route search it linearly, yielding a Match that holds either a raw
 * handler pointer or a redirect location. ServeHTTP chains Route, the handler's Admit and Serve.
 * entries_ has no lock, so registration must be finished before other threads look up paths.
 */
#include "http/router.hpp"

#include <fmt/core.h>

#include "util/hex.hpp"

namespace kestrine::http {

namespace {

bool endsWithSlash(std::string_view s) { return !s.empty() && s.back() == '/'; }

// Lexical clean of a rooted path (no trailing-slash rule here).
std::string cleanRooted(std::string_view p) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    auto next = p.find('/', i);
    if (next == std::string_view::npos) next = p.size();
    std::string_view seg = p.substr(i, next - i);
    if (seg == "..") {
      // A ".." at the root has nothing to pop and is dropped, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = next + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

// '%' and '?' are missing on purpose: left bare in a decoded path, they would read as an escape or
// the start of the query.
bool unreservedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Percent-encodes a decoded path for a Location header.
std::string escapePath(std::string_view path) {
  std::string out;
  // "/a b?" becomes "/a%20b%3F".
  for (unsigned char c : path) {
    if (unreservedInPath(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      util::AppendHexByte(out, c, /*upper=*/true);
    }
  }
  return out;
}

// Bytes outside ASCII in the (raw) query are not valid in a header value.
std::string hexEscapeNonAscii(std::string_view s) {
  std::string out;
  // Unsigned, because a signed char would never reach 0x80 in the test below.
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      util::AppendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// The path arrives decoded and is encoded again; the query is still raw, so its existing escapes
// are kept.
std::string location(std::string_view path, std::string_view query) {
  std::string out = escapePath(path);
  if (!query.empty()) {
    out += '?';
    out += hexEscapeNonAscii(query);
  }
  return out;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string out = cleanRooted(rooted);
  // cleanRooted drops the final slash, so it is put back: "/a/b/../" cleans to "/a", then "/a/".
  // The root already is one.
  if (endsWithSlash(rooted) && out != "/") out += '/';
  return out;
}

kestrine::Error Router::Handle(const std::string& pattern, std::shared_ptr<Handler> handler) {
  if (pattern.empty()) return Error::New("http: invalid pattern");
  if (pattern.front() != '/') return Error::New(fmt::format("http: invalid pattern {}", pattern));
  if (!handler) return Error::New("http: nil handler");
  for (const auto& e : entries_) {
    if (e.pattern == pattern) return Error::New(fmt::format("http: multiple registrations for {}", pattern));
  }
  entries_.push_back(Entry{pattern, std::move(handler)});
  return {};
}

Router::Match Router::Find(std::string_view path, std::string_view query) const {
  auto lookup = [this](std::string_view p) -> Handler* {
    const Entry* best = nullptr;
    for (const auto& e : entries_) {
      // An exact pattern wins at once, whatever subtree was found before it.
      if (e.pattern == p) return e.handler.get();
      // substr clamps to the path's length, so a pattern longer than the path just compares
      // unequal.
      if (endsWithSlash(e.pattern) && p.substr(0, e.pattern.size()) == e.pattern &&
          (best == nullptr || e.pattern.size() > best->pattern.size())) {
        best = &e;
      }
    }
    return best != nullptr ? best->handler.get() : nullptr;
  };
  // Exact patterns only: a "/" subtree that covers "/x" must not hide the redirect to "/x/".
  auto registered = [this](std::string_view p) {
    for (const auto& e : entries_) {
      if (e.pattern == p) return true;
    }
    return false;
  };

  std::string clean = CleanPath(path);
  // A subtree registered as "/x/" also answers "/x", by sending the client there.
  if (!endsWithSlash(clean) && !registered(clean) && registered(clean + "/")) {
    // Uses the cleaned path, so "/a/../x" reaches "/x/" in one redirect, not two.
    return Match{nullptr, location(clean + "/", query)};
  }
  if (clean != path) return Match{nullptr, location(clean, query)};
  return Match{lookup(path), {}};
}

Router::Match Router::Route(const HttpRequest& r) const {
  if (r.target == "*") return Match{};
  if (r.method != "CONNECT") return Find(r.path, r.query);
  // No cleaning, redirect or subtree match here: only an identical pattern serves a CONNECT.
  Match m;
  for (const auto& e : entries_) {
    if (e.pattern == r.path) m.handler = e.handler.get();
  }
  return m;
}

void Router::ServeHTTP(ResponseWriter& w, const HttpRequest& r) {
  const Match m = Route(r);
  // Redirects and misses carry no handler, so they skip Admit.
  if (m.handler != nullptr && !m.handler->Admit(w, r)) return;
  Serve(m, w, r);
}

void Router::Serve(const Match& m, ResponseWriter& w, const HttpRequest& r) const {
  // Route's empty Match looks like a miss, so the target is tested again to answer 400 instead of
  // 404.
  if (r.target == "*") {
    w.SetHeader("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  // Must precede the null-handler test, since a redirect has no handler either.
  if (!m.redirect.empty()) {
    w.SetHeader("Location", m.redirect);
    bool page = r.method == "GET" || r.method == "HEAD";
    if (page) w.SetHeader("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    // The server leaves the body out for HEAD but keeps its length.
    if (page) w.Write("<a href=\"" + htmlEscape(m.redirect) + "\">Moved Permanently</a>.\n\n");
    return;
  }
  if (m.handler == nullptr) {
    Error(w, "404 page not found", 404);
    return;
  }
  m.handler->ServeHTTP(w, r);
}

}  // namespace kestrine::http
