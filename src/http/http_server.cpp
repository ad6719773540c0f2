/*
 * Passes each call of the public server class on to the Listener it owns, which holds the sockets,
 * the event loop and the connections.
 */
#include "http/http_server.hpp"

#include "http/listener.hpp"

namespace kestrine::http {

const kestrine::Error ErrServerClosed = kestrine::Error::New("http: Server closed");
const kestrine::Error ErrDeadlineExceeded = kestrine::Error::New("context deadline exceeded");

// Only stores the settings: no socket is opened until ListenAndServe, so an address that cannot be
// used is reported there.
HttpServer::HttpServer(std::string address, std::shared_ptr<Router> router, ServerLimits limits,
                       ServerSecurity security)
    : impl_(std::make_unique<Listener>(std::move(address), std::move(router), limits, std::move(security))) {}

// Defined here because unique_ptr needs the complete Listener type to delete it.
HttpServer::~HttpServer() = default;

void HttpServer::AdoptListener(int fd) { impl_->AdoptListener(fd); }

kestrine::Error HttpServer::ListenAndServe() { return impl_->ListenAndServe(); }

kestrine::Error HttpServer::Shutdown(util::Duration timeout) { return impl_->Shutdown(timeout); }

int HttpServer::Port() const { return impl_->Port(); }

void HttpServer::Post(std::function<void()> fn) { impl_->Post(std::move(fn)); }

void HttpServer::SetSecurity(ServerSecurity security) { impl_->SetSecurity(std::move(security)); }

std::shared_ptr<const ServerSecurity> HttpServer::Security() const { return impl_->Security(); }

}  // namespace kestrine::http
