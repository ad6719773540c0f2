#pragma once

// What the server needs of TLS: the context for a new connection. The web
// configuration implements it; this folder knows no more of it.

#include <memory>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace kestrine::http {

class TlsContextSource {
 public:
  virtual ~TlsContextSource() = default;
  // Asked on the event loop at each accept: hands over a context already
  // built (never null) and never touches a file. A session keeps what it got for its
  // whole life, as OpenSSL calls back into the context.
  virtual std::shared_ptr<boost::asio::ssl::context> Current() = 0;
};

}  // namespace kestrine::http
