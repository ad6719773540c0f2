#pragma once

// The icon served at "/favicon.ico".

#include <memory>
#include <string_view>

#include "http/handler.hpp"

namespace kestrine::http {

// A 4286-byte ICO file holding one 32x32 32-bit image (a gauge).
extern const std::string_view faviconBytes;

class Favicon : public Handler {
 public:
  explicit Favicon(std::string_view body) : body_(body) {}

  // The icon with "Content-Type" "image/x-icon", for any method.
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) override;

  std::string_view Body() const { return body_; }

 private:
  std::string_view body_;
};

std::shared_ptr<Favicon> NewFavicon();

}  // namespace kestrine::http
