/*
 * Reads the YAML text of a web configuration into a WebConfig, or into an error that names the
 * path and the first problem. ParseWebConfig parses the text and gives the document to a Walker,
 * whose root passes each top-level section to its own method; those go through mappings with
 * forEachKey and read values with small typed helpers. Failures are not returned: fail records the
 * first in error_, the key loops stop on it, and ParseWebConfig looks there before giving out the
 * result. Rules that join several settings run after their keys are read, as keys come in any
 * order.
 */
#include "webconfig/web_config_reader.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "config/yaml/node_tree.hpp"
#include "config/yaml/scalar.hpp"
#include "webconfig/bcrypt.hpp"
#include "webconfig/response_headers.hpp"
#include "webconfig/tls_names.hpp"

namespace kestrine::webconfig {

namespace {

namespace yaml = config::yaml;
using yaml::Node;
using yaml::NodeId;
using yaml::NodeKind;
using yaml::ScalarKind;

// Keeps a reference to the document, which must outlive it. It serves one document only, as error_
// is never reset.
class Walker {
 public:
  Walker(const yaml::Document& doc, std::string folder) : doc_(doc), folder_(std::move(folder)) {}

  WebConfig root() {
    WebConfig out;
    const Node& n = node(doc_.root);
    // A document that is just null leaves every setting at its default.
    if (isNull(n)) return out;
    bool tlsGiven = false;
    forEachKey(doc_.root, "the file", [&](std::string_view key, NodeId value) {
      if (key == "tls_server_config") {
        tlsGiven = tlsServer(value, out.tlsServer);
      } else if (key == "http_server_config") {
        httpServer(value, out);
      } else if (key == "basic_auth_users") {
        users(value, out.users);
      } else if (key == "rate_limit") {
        rateLimit(value, out.rateLimit);
      } else {
        unknown(key, "the file");
      }
    });
    // checkTls uses looked-up suites without a null test, so it may run only when no unknown name
    // was recorded.
    if (tlsGiven && !error_) checkTls(out.tlsServer);
    out.tls = tlsGiven;
    return out;
  }

  // The first problem found, "line N: ..." where a line is known.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Follows an alias to the node it points to, so an aliased value is handled like one written in
  // place. A message about it gives the line of that node, not of the alias.
  const Node& node(NodeId id) const {
    const Node& n = doc_.at(id);
    return n.kind == NodeKind::Alias ? doc_.at(n.target) : n;
  }

  // A key with nothing after it counts as null, which the sections read as not given.
  static bool isNull(const Node& n) {
    return n.kind == NodeKind::Scalar && yaml::resolveScalar(n).kind == ScalarKind::Null;
  }

  // Keeps the first problem; the walk stops at the next check of error_.
  void fail(int line, const std::string& message) { fail(fmt::format("line {}: {}", line, message)); }
  // Later problems are dropped, so a method may carry on with an empty value after a failure
  // without hiding the cause.
  void fail(const std::string& message) {
    if (!error_) error_ = message;
  }

  // Children alternate between key and value, so four of them are two pairs, at i = 0 and i = 2. A
  // key is checked before `fn` sees it, and a failure inside `fn` ends the loop before the next
  // pair.
  template <class Fn>
  void forEachKey(NodeId id, std::string_view where, Fn&& fn) {
    const Node& n = node(id);
    if (n.kind != NodeKind::Mapping) return fail(n.line, fmt::format("{} must be a mapping", where));
    std::set<std::string> seen;
    for (std::size_t i = 0; i + 1 < n.children.size() && !error_; i += 2) {
      const Node& k = node(n.children[i]);
      if (k.kind != NodeKind::Scalar) return fail(k.line, fmt::format("a key in {} is not a text", where));
      // Only a plain << asks for a merge; a quoted one is an ordinary key.
      if (k.plain && k.value == "<<") return fail(k.line, fmt::format("merge keys are not supported in {}", where));
      // Without this a second value would replace the first one, or be added to it, without a
      // word.
      if (!seen.insert(k.value).second) {
        return fail(k.line, fmt::format("key \"{}\" is given twice in {}", k.value, where));
      }
      // Set before `fn` runs, because unknown() is given only the key's text and takes the line
      // from here.
      keyLine_ = k.line;
      fn(std::string_view(k.value), n.children[i + 1]);
    }
  }

  void unknown(std::string_view key, std::string_view where) {
    fail(keyLine_, fmt::format("unknown key \"{}\" in {}", key, where));
  }

  // A null gives an empty text, which callers mostly take as not given. Other scalars come back as
  // written, so an unquoted 123 reads as "123". The text is empty after a failure too, and only
  // error_ tells the cases apart.
  std::string text(NodeId id, std::string_view key) {
    const Node& n = node(id);
    if (n.kind != NodeKind::Scalar) {
      fail(n.line, fmt::format("{} must be a text", key));
      return {};
    }
    yaml::Scalar s = yaml::resolveScalar(n);
    switch (s.kind) {
      case ScalarKind::Null: return {};
      case ScalarKind::Binary: return std::move(s.bytes);
      case ScalarKind::Invalid: fail(n.line, fmt::format("{}: the value does not fit its tag", key)); return {};
      default: return n.value;
    }
  }

  // Empty for a null, so the caller keeps its default: `prefer_server_cipher_suites:` with no
  // value stays true. Also empty after a failure.
  std::optional<bool> boolean(NodeId id, std::string_view key) {
    const Node& n = node(id);
    if (isNull(n)) return std::nullopt;
    // Only a scalar may be resolved. A list or mapping gets a blank Scalar instead, and the test
    // below looks at the node's kind again so that the blank one never decides.
    yaml::Scalar s = n.kind == NodeKind::Scalar ? yaml::resolveScalar(n) : yaml::Scalar{};
    if (n.kind != NodeKind::Scalar || s.kind != ScalarKind::Bool) {
      fail(n.line, fmt::format("{} must be true or false", key));
      return std::nullopt;
    }
    return s.boolean;
  }

  std::vector<std::string> texts(NodeId id, std::string_view key) {
    const Node& n = node(id);
    std::vector<std::string> out;
    if (isNull(n)) return out;
    if (n.kind != NodeKind::Sequence) {
      fail(n.line, fmt::format("{} must be a list", key));
      return out;
    }
    // A failing entry adds an empty text and the loop goes on; the recorded error discards the
    // whole list later.
    for (NodeId c : n.children) out.push_back(text(c, key));
    return out;
  }

  std::string path(NodeId id, std::string_view key) {
    std::string p = text(id, key);
    // An empty path must stay empty: joined to the folder it would look like a file that was
    // given.
    if (p.empty() || p.front() == '/') return p;
    // With the folder /etc/k, "../c.pem" becomes /etc/c.pem.
    return (std::filesystem::path(folder_) / p).lexically_normal().string();
  }

  // A null or empty value gives `byDefault`, which is TLS12 for min_version and TLS13 for
  // max_version. What is returned after a failure is a filler, since the recorded error refuses
  // the file.
  TlsVersion version(NodeId id, std::string_view key, TlsVersion byDefault) {
    const Node& n = node(id);
    const std::string v = text(id, key);
    if (v.empty()) return byDefault;
    // Asked before ParseTlsVersion, which would otherwise make TLS10 an unknown version instead of
    // an unsupported one.
    if (IsRefusedTlsVersion(v)) {
      fail(n.line, fmt::format("{} {} is not supported: use TLS12 or TLS13", key, v));
      return TlsVersion::Tls12;
    }
    std::optional<TlsVersion> parsed = ParseTlsVersion(v);
    if (!parsed) {
      fail(n.line, fmt::format("unknown TLS version \"{}\" in {}: use TLS12 or TLS13", v, key));
      return TlsVersion::Tls12;
    }
    return *parsed;
  }

  // True when the section is there at all (a mapping, even an empty one).
  bool tlsServer(NodeId id, TlsServerConfig& t) {
    // `tls_server_config:` alone leaves TLS off, while `tls_server_config: {}` counts as given and
    // then fails in checkTls for want of cert_file.
    if (isNull(node(id))) return false;
    forEachKey(id, "tls_server_config", [&](std::string_view key, NodeId v) {
      // The line of the value, as the checks below judge values; unknown() reports the line of the
      // key.
      const int line = node(v).line;
      if (key == "cert_file") {
        t.certFile = path(v, key);
      } else if (key == "key_file") {
        t.keyFile = path(v, key);
      } else if (key == "client_ca_file") {
        t.clientCaFile = path(v, key);
      } else if (key == "cert") {
        t.cert = text(v, key);
      } else if (key == "key") {
        t.key = text(v, key);
      } else if (key == "client_ca") {
        t.clientCa = text(v, key);
      } else if (key == "client_auth_type") {
        const std::string name = text(v, key);
        if (name.empty()) return;  // the default
        std::optional<ClientAuth> a = ParseClientAuth(name);
        if (!a) {
          return fail(line, fmt::format("unknown client_auth_type \"{}\": use NoClientCert, RequestClientCert, "
                                        "RequireAnyClientCert, VerifyClientCertIfGiven or "
                                        "RequireAndVerifyClientCert",
                                        name));
        }
        t.clientAuth = *a;
      } else if (key == "client_allowed_sans") {
        t.clientAllowedSans = texts(v, key);
      } else if (key == "min_version") {
        t.minVersion = version(v, key, TlsVersion::Tls12);
      } else if (key == "max_version") {
        t.maxVersion = version(v, key, TlsVersion::Tls13);
      } else if (key == "cipher_suites") {
        t.cipherSuites = texts(v, key);
        // Checked here while the line is still known. The names are stored as written, and the
        // OpenSSL ones are looked up when the context is built.
        for (const std::string& c : t.cipherSuites) {
          if (FindCipherSuite(c) == nullptr) return fail(line, fmt::format("unknown cipher suite \"{}\"", c));
        }
      } else if (key == "prefer_server_cipher_suites") {
        if (std::optional<bool> b = boolean(v, key)) t.preferServerCipherSuites = *b;
      } else if (key == "curve_preferences") {
        t.curvePreferences = texts(v, key);
        for (const std::string& c : t.curvePreferences) {
          if (FindCurve(c) == nullptr) {
            return fail(line, fmt::format("unknown curve \"{}\": use CurveP256, CurveP384, CurveP521 or X25519", c));
          }
        }
      } else {
        unknown(key, "tls_server_config");
      }
    });
    return true;
  }

  // Compares settings with each other once all are read. The messages carry no line, as the
  // trouble lies between keys. Only the first failure is kept, so the order sets what the user
  // sees: with neither certificate nor key given, cert_file is the one reported.
  void checkTls(const TlsServerConfig& t) {
    const std::string_view where = "tls_server_config: ";
    // Refused because the context builder would read the file and ignore the inline text.
    if (!t.cert.empty() && !t.certFile.empty()) fail(fmt::format("{}cert and cert_file are both given", where));
    if (!t.key.empty() && !t.keyFile.empty()) fail(fmt::format("{}key and key_file are both given", where));
    if (!t.clientCa.empty() && !t.clientCaFile.empty()) {
      fail(fmt::format("{}client_ca and client_ca_file are both given", where));
    }
    // Settings without a certificate would leave the port in plain HTTP
    // while the file reads as if it were protected.
    if (t.cert.empty() && t.certFile.empty()) fail(fmt::format("{}cert_file is missing", where));
    if (t.key.empty() && t.keyFile.empty()) fail(fmt::format("{}key_file is missing", where));
    const bool ca = !t.clientCa.empty() || !t.clientCaFile.empty();
    // RequestClientCert and RequireAnyClientCert pass without a CA, as they take a certificate
    // from any issuer.
    if (VerifiesClientCert(t.clientAuth) && !ca) {
      fail(fmt::format("{}client_auth_type {} needs client_ca_file", where, ClientAuthName(t.clientAuth)));
    }
    if (ca && t.clientAuth == ClientAuth::NoClientCert) {
      fail(fmt::format("{}client_ca_file is given but client_auth_type NoClientCert never asks for a "
                       "client certificate: use RequireAndVerifyClientCert",
                       where));
    }
    // A SAN read off a certificate nobody verified proves nothing.
    if (!t.clientAllowedSans.empty() && t.clientAuth != ClientAuth::RequireAndVerifyClientCert) {
      // VerifyClientCertIfGiven is refused as well: a client that sends no certificate never
      // reaches the check of its names.
      fail(fmt::format("{}client_allowed_sans needs client_auth_type RequireAndVerifyClientCert", where));
    }
    // Relies on the enum listing the versions in rising order. Equal values pass and pin the
    // server to one version.
    if (t.minVersion > t.maxVersion) fail(fmt::format("{}min_version is above max_version", where));
    // True when every named suite is a TLS 1.3 one, for instance TLS_AES_128_GCM_SHA256 alone. The
    // test for an empty list is needed, because none_of is true of an empty list, and that means
    // the default suites.
    if (!t.cipherSuites.empty() && t.maxVersion == TlsVersion::Tls12 &&
        std::none_of(t.cipherSuites.begin(), t.cipherSuites.end(),
                     [](const std::string& c) { return !FindCipherSuite(c)->tls13; })) {
      fail(fmt::format("{}cipher_suites names no TLS 1.2 suite, and max_version TLS12 rules out TLS 1.3", where));
    }
  }

  void httpServer(NodeId id, WebConfig& out) {
    if (isNull(node(id))) return;
    forEachKey(id, "http_server_config", [&](std::string_view key, NodeId v) {
      if (key == "http2") {
        if (std::optional<bool> b = boolean(v, key)) out.http2 = *b;
      } else if (key == "headers") {
        headers(v, out.headers);
      } else {
        unknown(key, "http_server_config");
      }
    });
  }

  void headers(NodeId id, std::vector<Header>& out) {
    if (isNull(node(id))) return;
    // Gathered in the order of the file first; OrderedHeaders then makes the list the
    // configuration keeps.
    std::vector<Header> given;
    forEachKey(id, "headers", [&](std::string_view key, NodeId v) {
      const int line = node(v).line;
      if (!IsAllowedHeader(key)) {
        return fail(line, fmt::format("header \"{}\" is not one that can be set: use Strict-Transport-Security, "
                               "Content-Security-Policy, X-Frame-Options, X-Content-Type-Options or "
                               "X-XSS-Protection",
                               key));
      }
      std::string value = text(v, key);
      // Checked before the value is moved into the list, so a refused one is never stored.
      if (Error err = CheckHeaderValue(key, value)) return fail(line, err.Message());
      given.push_back({std::string(key), std::move(value)});
    });
    out = OrderedHeaders(given);
  }

  void users(NodeId id, std::vector<BasicAuthUser>& out) {
    if (isNull(node(id))) return;
    forEachKey(id, "basic_auth_users", [&](std::string_view user, NodeId v) {
      const int line = node(v).line;
      // Basic auth sends name and password joined by a colon and split at the first one: user
      // "a:b" with password "c" would arrive as user "a" with password "b:c".
      if (user.find(':') != std::string_view::npos) {
        return fail(line, fmt::format("user \"{}\" in basic_auth_users holds a colon, which basic auth cannot send", user));
      }
      // The user's name stands in for the key, so a list given in place of a hash is reported
      // under that name.
      const std::string hash = text(v, user);
      // The hash is not shown: it is still a secret worth keeping out of logs.
      if (!BcryptCost(hash)) {
        return fail(line, fmt::format("the password hash of user \"{}\" is not a bcrypt hash ($2a$, $2b$ or $2y$, "
                               "cost 04 to 31, 60 characters)",
                               user));
      }
      out.push_back({std::string(user), hash});
    });
  }

  void rateLimit(NodeId id, RateLimit& out) {
    if (isNull(node(id))) return;
    forEachKey(id, "rate_limit", [&](std::string_view key, NodeId v) {
      const Node& n = node(v);
      if (key == "interval") {
        const yaml::Scalar s = n.kind == NodeKind::Scalar ? yaml::resolveScalar(n) : yaml::Scalar{};
        // A bare whole number 0 has no unit, so it is taken here before the duration parser sees
        // it. It turns the limit off.
        if (n.kind == NodeKind::Scalar && s.kind == ScalarKind::Int && s.integer == 0) {
          out.interval = {};
          return;
        }
        Result<util::Duration> d = util::ParseDuration(text(v, key));
        // If text() has already failed, its message was recorded first and this one is dropped.
        if (!d || d->ns < 0) return fail(n.line, "rate_limit interval must be a duration such as 1s or 100ms");
        out.interval = *d;
      } else if (key == "burst") {
        const yaml::Scalar s = n.kind == NodeKind::Scalar ? yaml::resolveScalar(n) : yaml::Scalar{};
        // Zero passes at this point, because whether it is enough depends on the interval, which
        // may come later in the file.
        if (n.kind != NodeKind::Scalar || s.kind != ScalarKind::Int || s.integer < 0) {
          return fail(n.line, "rate_limit burst must be a whole number of 0 or more");
        }
        out.burst = s.integer;
      } else {
        unknown(key, "rate_limit");
      }
    });
    // Runs after the loop so that either key may come first. An interval of 1s with no burst
    // leaves burst at 0 and fails, while an interval of 0 accepts any burst that was read.
    if (!error_ && out.interval.ns > 0 && out.burst < 1) fail("rate_limit: an interval above 0 needs a burst of 1 or more");
  }

  const yaml::Document& doc_;
  std::string folder_;
  std::optional<std::string> error_;
  int keyLine_ = 0;  // the line of the key being handled, for unknown()
};

}  // namespace

Result<WebConfig> ParseWebConfig(std::string_view text, const std::string& path) {
  Result<std::optional<yaml::Document>> parsed = yaml::parseFirstDocument(text);
  if (!parsed) return Error::New(fmt::format("{}: {}", path, parsed.error().Message()));
  // No document at all is not an error: it means the defaults, with no TLS, users or rate limit.
  if (!parsed->has_value()) return WebConfig{};
  // The folder of the configuration file is the base for relative paths: for /etc/k/web.yml, a
  // cert_file of c.pem becomes /etc/k/c.pem.
  Walker walker(**parsed, std::filesystem::path(path).parent_path().string());
  WebConfig out = walker.root();
  if (walker.error()) return Error::New(fmt::format("{}: {}", path, *walker.error()));
  return out;
}

}  // namespace kestrine::webconfig
