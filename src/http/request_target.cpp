/*
 * Reduces a request target to a decoded path and a raw query. ParseRequestTarget settles the
 * special forms first, cuts off the query, strips any scheme and host, and only then decodes what
 * is left, so an escaped "%3F" or "%2F" cannot act as a separator.
 */
#include "http/request_target.hpp"

#include <fmt/core.h>

#include "util/hex.hpp"

namespace kestrine::http {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading "scheme:" without the colon, or 0 when there is none.
std::size_t schemeLength(std::string_view s) {
  // A scheme must start with a letter, so "1a:b" yields 0.
  if (s.empty() || !isAlpha(s.front())) return 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i;
    bool ok = isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return 0;
  }
  return 0;
}

}  // namespace

Result<std::string> UnescapePath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // An escape cut short by the end of the text counts as a bad digit. "%41" gives 4 * 16 + 1 =
    // 65, "A".
    int hi = i + 1 < text.size() ? util::HexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? util::HexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return Error::New(fmt::format("invalid URL escape \"{}\"", text.substr(i, 3)));
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<RequestTarget> ParseRequestTarget(std::string_view target, bool connect) {
  if (target == "*") return RequestTarget{"*", ""};
  if (target.empty()) return Error::New("empty request target");
  // Relies on the empty check above, as front() needs a character.
  if (connect && target.front() != '/') return RequestTarget{};

  std::string_view rest = target;
  std::string query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.front() != '/') {
    std::size_t n = schemeLength(rest);
    if (n == 0) return Error::New(fmt::format("invalid URI for request: \"{}\"", target));
    rest.remove_prefix(n + 1);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      auto slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else if (rest.empty() || rest.front() != '/') {
      rest = {};  // an opaque URI has no path
    }
  }
  auto path = UnescapePath(rest);
  if (!path) return path.error();
  return RequestTarget{std::move(*path), std::move(query)};
}

}  // namespace kestrine::http
