#pragma once

// The web-configuration file as plain data: TLS, extra reply headers and
// basic-auth users, in the format the Prometheus exporters share.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/duration.hpp"

namespace kestrine::webconfig {

enum class ClientAuth : std::uint8_t {
  NoClientCert,
  RequestClientCert,
  RequireAnyClientCert,
  VerifyClientCertIfGiven,
  RequireAndVerifyClientCert,
};

enum class TlsVersion : std::uint8_t { Tls12, Tls13 };

// `tls_server_config`. Paths are absolute: relative ones are taken from the
// web-configuration file's folder. A PEM text given inline (`cert`, `key`,
// `client_ca`) stands in for its file.
struct TlsServerConfig {
  std::string certFile, keyFile, clientCaFile;
  std::string cert, key, clientCa;
  ClientAuth clientAuth = ClientAuth::NoClientCert;
  std::vector<std::string> clientAllowedSans;
  TlsVersion minVersion = TlsVersion::Tls12;
  TlsVersion maxVersion = TlsVersion::Tls13;
  std::vector<std::string> cipherSuites;  // names as the file writes them, checked
  bool preferServerCipherSuites = true;
  std::vector<std::string> curvePreferences;  // names as the file writes them, checked
};

struct Header {
  std::string name, value;
  bool operator==(const Header&) const = default;
};

struct BasicAuthUser {
  std::string name, hash;  // hash: a bcrypt hash, checked
};

// `rate_limit`: a token bucket over every request; off when `interval` is 0.
struct RateLimit {
  util::Duration interval{};
  std::int64_t burst = 0;
};

struct WebConfig {
  bool tls = false;  // `tls_server_config` holds a certificate
  TlsServerConfig tlsServer;
  bool http2 = true;           // `http_server_config.http2`; this server speaks HTTP/1.1 only
  std::vector<Header> headers;  // non-empty values only, in the order of kAllowedHeaders
  std::vector<BasicAuthUser> users;  // in file order
  RateLimit rateLimit;
};

}  // namespace kestrine::webconfig
