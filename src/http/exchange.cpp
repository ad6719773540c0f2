#include "http/exchange.hpp"

#include <boost/beast/http/error.hpp>
#include <fmt/core.h>

#include "http/request_target.hpp"
#include "util/ascii.hpp"

namespace kestrine::http::exchange {

namespace {

bool isHttpError(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

void LimitParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser.body_limit(kMaxDiscardedBody);
}

std::string_view RefusalStatus(const RequestParser& parser) {
  const auto& msg = parser.get();
  if (msg.method() == bhttp::verb::connect) return "405 Method Not Allowed";
  if (msg.count(bhttp::field::transfer_encoding) > 0) {
    // Only a chunked body has a known end; anything else would be read as
    // no body and its bytes taken for the next request.
    return parser.chunked() ? "413 Request Entity Too Large" : "400 Bad Request";
  }
  if (auto length = parser.content_length(); length && *length > kMaxDiscardedBody) {
    return "413 Request Entity Too Large";
  }
  return {};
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
  return version >= 11 && util::EqualFold(expect, "100-continue");
}

std::string_view ReadFailureStatus(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return "431 Request Header Fields Too Large";
  if (ec == bhttp::error::body_limit) return "413 Request Entity Too Large";
  if (ec == bhttp::error::buffer_overflow) return "431 Request Header Fields Too Large";
  if (isHttpError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return "400 Bad Request";
  }
  return {};
}

std::string RawReply(std::string_view status) {
  return fmt::format("HTTP/1.1 {0}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{0}",
                     status);
}

std::string ReplyHead(const Reply& reply, unsigned version) {
  std::string head;
  head.reserve(256);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  const auto status = static_cast<unsigned>(reply.status);
  if (bhttp::int_to_status(status) == bhttp::status::unknown) {
    head += fmt::format("status code {}", reply.status);
  } else {
    const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
    head.append(reason.data(), reason.size());
  }
  head += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace kestrine::http::exchange
