#pragma once

// The server's TLS context, built from `tls_server_config` on OpenSSL
// through Boost.Asio. This header stays free of Asio and OpenSSL, so only
// the one unit that builds the context pays for their headers.

#include <memory>

#include "util/error.hpp"
#include "webconfig/web_config.hpp"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl
struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace kestrine::webconfig {

// A session holds its context for as long as its stream lives: the
// context owns the verify callback that OpenSSL calls during the handshake.
using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// Loads the certificate (with any chain after it), the key and the client
// CA, checks that key and certificate match, and sets versions, suites,
// curves and the client-certificate policy. Errors name the setting, the
// file and the cause, e.g. "tls_server_config: key_file /k.pem does not
// match cert_file /c.pem".
Result<TlsContextPtr> BuildTlsContext(const TlsServerConfig& config);

// The OpenSSL handle of a context, for code that drives OpenSSL directly.
::ssl_ctx_st* NativeHandle(boost::asio::ssl::context& context);

}  // namespace kestrine::webconfig
