/*
 * Serves fixed icon bytes through a view, so those bytes must outlive the handler.
 */
#include "http/favicon.hpp"

namespace kestrine::http {

void Favicon::ServeHTTP(ResponseWriter& w, const HttpRequest& /*r*/) {
  w.SetHeader("Content-Type", "image/x-icon");
  w.Write(body_);
}

std::shared_ptr<Favicon> NewFavicon() { return std::make_shared<Favicon>(faviconBytes); }

}  // namespace kestrine::http
