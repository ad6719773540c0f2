/*
 * Ties a request, its writer and the handler list together by reference, so all three must outlive
 * the Request, and sends a refusal.
 */
#include "http/middleware.hpp"

namespace kestrine::http {

Request NewRequest(ResponseWriter& w, const HttpRequest& r, const std::vector<HandlerFunc>& handlers) {
  return Request{r, w, kestrine::Error(), handlers, false};
}

void Request::Fail(int status) {
  if (!error || replied_) return;
  replied_ = true;
  responseWriter.SetHeader("Content-Type", "text/html");
  responseWriter.WriteHeader(status);
  responseWriter.Write(error.Message());
}

}  // namespace kestrine::http
