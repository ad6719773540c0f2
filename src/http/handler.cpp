/*
 * Looks up headers without regard to case and writes plain-text error replies, which the default
 * late reply also uses.
 */
#include "http/handler.hpp"

#include "util/ascii.hpp"

namespace kestrine::http {

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::EqualFold(k, name)) return v;
  }
  return {};
}

std::string HttpRequest::HeaderList(std::string_view name) const {
  std::string list;
  // Testing list.empty() instead would lose an empty first value: "" and "b" join as ", b".
  bool first = true;
  for (const auto& [k, v] : headers) {
    if (!util::EqualFold(k, name)) continue;
    if (!first) list += ", ";
    list += v;
    first = false;
  }
  return list;
}

void Error(ResponseWriter& w, std::string_view message, int status) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  // Must precede Write, which would otherwise settle the status at 200.
  w.WriteHeader(status);
  std::string body(message);
  body += '\n';
  w.Write(body);
}

void Handler::ServeLate(ResponseWriter& w, const HttpRequest&) { Error(w, "503 service unavailable", 503); }

}  // namespace kestrine::http
