/*
 * Validates the configured reply headers and puts them in sending order. Names are matched exactly
 * against the allow-list, while the fixed keywords some values must hold are matched in any case.
 * Checking and ordering are separate steps: OrderedHeaders does not validate values itself.
 */
#include "webconfig/response_headers.hpp"

#include <algorithm>
#include <string>

#include <fmt/core.h>

namespace kestrine::webconfig {

namespace {

bool equalsLower(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() &&
         std::equal(s.begin(), s.end(), lower.begin(), [](char a, char b) {
           // Only the left side is folded, so `lower` must already be in lower case.
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

bool IsAllowedHeader(std::string_view name) {
  return std::find(kAllowedHeaders.begin(), kAllowedHeaders.end(), name) != kAllowedHeaders.end();
}

Error CheckHeaderValue(std::string_view name, std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // below 0x20.
    const auto u = static_cast<unsigned char>(c);
    // A line end would let the value add headers of its own to every reply.
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return Error::New(fmt::format("header {}: the value holds a control character", name));
    }
  }
  if (value.empty()) return {};
  if (name == "X-Frame-Options" && !equalsLower(value, "deny") && !equalsLower(value, "sameorigin")) {
    return Error::New(fmt::format("header X-Frame-Options: \"{}\" is neither deny nor sameorigin", value));
  }
  if (name == "X-Content-Type-Options" && !equalsLower(value, "nosniff")) {
    return Error::New(fmt::format("header X-Content-Type-Options: \"{}\" is not nosniff", value));
  }
  return {};
}

std::vector<Header> OrderedHeaders(const std::vector<Header>& given) {
  std::vector<Header> out;
  for (std::string_view name : kAllowedHeaders) {
    // The last value wins when the file names a header twice.
    auto it = std::find_if(given.rbegin(), given.rend(), [&](const Header& h) { return h.name == name; });
    // The last entry decides even when empty: "deny" followed by an empty value for the same name
    // sends no header.
    if (it != given.rend() && !it->value.empty()) out.push_back(*it);
  }
  return out;
}

}  // namespace kestrine::webconfig
