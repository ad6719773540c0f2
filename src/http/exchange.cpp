#include "http/exchange.hpp"

#include <strings.h>

#include <boost/beast/http/error.hpp>
#include <fmt/core.h>

#include "http/request_target.hpp"

namespace kestrine::http::exchange {

namespace {

constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

bool isHttpError(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

void LimitParser(RequestParser& parser) {
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(boost::none);
}

std::optional<HttpRequest> ToHttpRequest(const RequestParser::value_type& message) {
  auto target = ParseRequestTarget(message.target(), message.method() == bhttp::verb::connect);
  if (!target) return std::nullopt;
  HttpRequest req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  req.path = std::move(target->path);
  req.query = std::move(target->query);
  for (const auto& f : message) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return req;
}

bool WaitsToSendBody(unsigned version, const HttpRequest& request) {
  std::string_view expect = request.Header("Expect");
  return version >= 11 && expect.size() == 12 && strncasecmp(expect.data(), "100-continue", 12) == 0;
}

std::string_view ReadFailureStatus(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return "431 Request Header Fields Too Large";
  if (isHttpError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return "400 Bad Request";
  }
  return {};
}

std::string RawReply(std::string_view status) {
  return fmt::format("HTTP/1.1 {0}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{0}",
                     status);
}

void FillResponse(Response& response, Reply&& reply, unsigned version) {
  response.version(version);
  response.result(static_cast<unsigned>(reply.status));
  if (bhttp::int_to_status(static_cast<unsigned>(reply.status)) == bhttp::status::unknown) {
    response.reason(fmt::format("status code {}", reply.status));
  }
  for (const auto& [name, value] : reply.headers) response.insert(name, value);
  response.body() = std::move(reply.body);
}

}  // namespace kestrine::http::exchange
