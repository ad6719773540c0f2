#pragma once

// A TLS client in the test process, on a blocking socket: the handshake,
// then a Client that sends raw bytes and parses the replies as over plain
// HTTP. For the tests that link OpenSSL.

#include <string>

#include "support/http_client.hpp"

namespace kestrine::support {

struct TlsOptions {
  // The server's certificate must chain to this file and name 127.0.0.1;
  // empty: anything is taken.
  std::string caFile{};
  // The client's certificate and key, if it sends one.
  std::string certFile{}, keyFile{};
  // TLS1_2_VERSION and the like; 0 leaves OpenSSL's defaults.
  int minVersion = 0, maxVersion = 0;
  // Lowers the client's own floor (security level 0), so that only the
  // server can refuse an old version or a weak suite.
  bool anything = false;
};

struct TlsConnection {
  Client client{nullptr};  // not connected when the handshake failed
  std::string error;       // why it failed
  std::string version;     // "TLSv1.3"
  std::string serverCn;    // the common name of the certificate the server sent
};

// Connects to 127.0.0.1:<port> and runs the handshake. Under TLS 1.3 a
// server that refuses the client's certificate says so only after the
// handshake: the first read then fails.
TlsConnection ConnectTls(int port, const TlsOptions& options = {});

}  // namespace kestrine::support
