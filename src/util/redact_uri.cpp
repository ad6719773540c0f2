#include "util/redact_uri.hpp"

namespace kestrine::util {

std::optional<std::pair<std::size_t, std::size_t>> PasswordSpan(std::string_view uri) {
  const std::size_t slashes = uri.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  // Only a scheme (or nothing) may stand before the authority.
  for (std::size_t i = 0; i < slashes; ++i) {
    const char c = uri[i];
    const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '-' || c == '.' || (c == ':' && i + 1 == slashes);
    if (!schemeChar) return std::nullopt;
  }
  const std::size_t start = slashes + 2;
  std::size_t end = uri.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = uri.size();
  std::size_t at = uri.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) {
    // No "@" in the authority, but a ":" there and an "@" further on: a
    // password that holds one of the characters that end an authority.
    const std::size_t later = uri.rfind('@');
    if (later == std::string_view::npos || later < end) return std::nullopt;
    at = later - start;
  }
  const std::size_t colon = uri.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(start + colon + 1, start + at);
}

std::string RedactURI(std::string_view uri) {
  auto span = PasswordSpan(uri);
  if (!span) return std::string(uri);
  std::string out(uri.substr(0, span->first));
  out += "xxxxx";
  out += uri.substr(span->second);
  return out;
}

}  // namespace kestrine::util
