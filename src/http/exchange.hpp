#pragma once

// The steps of one request/reply exchange that do not depend on where the
// bytes come from: the socket server and the in-memory driver share them so
// they cannot drift apart. Beast types appear here, so only the HTTP
// translation units include this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "http/handler.hpp"
#include "http/reply.hpp"

namespace kestrine::http::exchange {

namespace bhttp = boost::beast::http;

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;
using Response = bhttp::response<bhttp::string_body>;

// Handlers never see a body; it is read in pieces of this size and dropped.
inline constexpr std::size_t kBodyChunk = 16 * 1024;

// Request line and headers together are capped; the body is not.
void LimitParser(RequestParser& parser);

// What the handlers see of a parsed header; nothing when the target is
// unusable (the reply is then "400 Bad Request").
std::optional<HttpRequest> ToHttpRequest(const RequestParser::value_type& message);

// The client sent "Expect: 100-continue" and waits before sending its body:
// the reply goes out without reading it, and the connection closes.
bool WaitsToSendBody(unsigned version, const HttpRequest& request);

// The fixed status for a read that failed, or empty when the client went
// away (nothing is sent then).
std::string_view ReadFailureStatus(const boost::system::error_code& ec);

// The whole reply to a request that could not be parsed.
std::string RawReply(std::string_view status);

// Fills `response` from `reply`; throws when a header does not fit.
void FillResponse(Response& response, Reply&& reply, unsigned version);

}  // namespace kestrine::http::exchange
