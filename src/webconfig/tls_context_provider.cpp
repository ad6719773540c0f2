#include "webconfig/tls_context_provider.hpp"

#include <sys/stat.h>

#include <string>

#include "logging/log.hpp"

namespace kestrine::webconfig {

bool TlsContextProvider::Stamp::operator==(const Stamp& o) const {
  return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

Result<std::shared_ptr<TlsContextProvider>> TlsContextProvider::New(TlsServerConfig config) {
  std::shared_ptr<TlsContextProvider> p(new TlsContextProvider(std::move(config)));
  // Stamps first: a file that changes while it is read is read again at the
  // next handshake rather than never.
  p->seen_ = p->stamps();
  Result<TlsContextPtr> context = BuildTlsContext(p->config_);
  if (!context) return context.error();
  p->current_ = std::move(*context);
  return p;
}

std::vector<TlsContextProvider::Stamp> TlsContextProvider::stamps() const {
  std::vector<Stamp> out;
  for (const std::string* path : {&config_.certFile, &config_.keyFile, &config_.clientCaFile}) {
    Stamp s;
    struct stat st {};
    // Inline PEM texts have no file and never change.
    if (!path->empty() && ::stat(path->c_str(), &st) == 0) {
      s.present = true;
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      s.size = st.st_size;
      s.mtime = st.st_mtim;
      s.ctime = st.st_ctim;
    }
    out.push_back(s);
  }
  return out;
}

TlsContextPtr TlsContextProvider::Current() {
  std::vector<Stamp> now = stamps();
  std::lock_guard lock(mu_);
  if (now == seen_) return current_;
  seen_ = std::move(now);
  Result<TlsContextPtr> context = BuildTlsContext(config_);
  if (!context) {
    ++failedReloads_;
    logging::Errorf("TLS certificate reload failed, keeping the previous certificate: {}", context.error());
    return current_;
  }
  ++reloads_;
  current_ = std::move(*context);
  logging::Infof("TLS certificate reloaded from {}", config_.certFile.empty() ? "inline PEM" : config_.certFile);
  return current_;
}

int TlsContextProvider::Reloads() const {
  std::lock_guard lock(mu_);
  return reloads_;
}

int TlsContextProvider::FailedReloads() const {
  std::lock_guard lock(mu_);
  return failedReloads_;
}

}  // namespace kestrine::webconfig
