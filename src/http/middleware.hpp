#pragma once

// The middleware chain of the metrics endpoint. A middleware that refuses a
// request sets `error` and writes the whole reply itself (normally with
// Fail); one that lets it pass leaves `error` unset and writes nothing.

#include <functional>
#include <vector>

#include "http/handler.hpp"
#include "util/error.hpp"

namespace kestrine::http {

struct Request;
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const HttpRequest& request;
  ResponseWriter& responseWriter;
  kestrine::Error error;
  const std::vector<HandlerFunc>& handlers;

  // Replies "text/html" with `status` and the error's text as the whole body.
  // Only when `error` is set, and only once.
  void Fail(int status);

  bool replied_ = false;  // Fail has answered
};

Request NewRequest(ResponseWriter& w, const HttpRequest& r, const std::vector<HandlerFunc>& handlers);

}  // namespace kestrine::http
