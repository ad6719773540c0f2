#include "webconfig/basic_auth.hpp"

#include <algorithm>
#include <optional>

#include <openssl/crypto.h>

#include "util/base64.hpp"
#include "webconfig/bcrypt.hpp"

namespace kestrine::webconfig {

namespace {

// The decoded "user:password", wiped when it goes.
struct Credential {
  std::string text;
  std::size_t colon = 0;
  std::string_view user() const { return std::string_view(text).substr(0, colon); }
  std::string_view password() const { return std::string_view(text).substr(colon + 1); }
  Credential() = default;
  Credential(const Credential&) = delete;
  Credential& operator=(const Credential&) = delete;
  ~Credential() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "Basic <base64 of user:password>", the scheme in any case.
bool parse(std::string_view header, Credential& out) {
  while (!header.empty() && isBlank(header.front())) header.remove_prefix(1);
  while (!header.empty() && isBlank(header.back())) header.remove_suffix(1);
  constexpr std::string_view kScheme = "basic";
  if (header.size() <= kScheme.size() || !isBlank(header[kScheme.size()])) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  header.remove_prefix(kScheme.size());
  while (!header.empty() && isBlank(header.front())) header.remove_prefix(1);
  std::optional<std::string> decoded = util::DecodeBase64(header);
  if (!decoded) return false;
  out.text = std::move(*decoded);
  if (decoded->capacity() > 0) OPENSSL_cleanse(decoded->data(), decoded->capacity());
  const std::size_t colon = out.text.find(':');
  if (colon == std::string::npos) return false;
  out.colon = colon;
  return true;
}

// The dearest cost among the hashes, so that an unknown user costs no less
// than any known one and the time of a refusal tells nothing.
int highestCost(const std::vector<BasicAuthUser>& users) {
  int best = 0;
  for (const BasicAuthUser& u : users) {
    if (std::optional<int> c = BcryptCost(u.hash)) best = std::max(best, *c);
  }
  return best > 0 ? best : 10;
}

}  // namespace

BasicAuth::BasicAuth(const std::vector<BasicAuthUser>& users, std::size_t cacheCapacity)
    : BasicAuth(users, std::make_shared<AuthCache>(cacheCapacity)) {}

BasicAuth::BasicAuth(const std::vector<BasicAuthUser>& users, std::shared_ptr<AuthCache> cache)
    : dearest_(highestCost(users)),
      dummyHash_(DummyBcryptHash(dearest_)),
      cache_(cache ? std::move(cache) : std::make_shared<AuthCache>(kDefaultCacheCapacity)) {
  for (const BasicAuthUser& u : users) hashes_[u.name] = u.hash;
}

std::vector<int> PaddingCosts(int spent, int dearest) {
  std::vector<int> out;
  for (int c = spent; c < dearest; ++c) out.push_back(c);
  return out;
}

BasicAuth::Decision BasicAuth::Quick(std::string_view authorization) const {
  Credential c;
  if (!parse(authorization, c)) return Decision::Deny;
  auto it = hashes_.find(std::string(c.user()));
  // An unknown user gets Verify like a known one, so the answer's timing
  // tells nothing about which users exist.
  if (it == hashes_.end()) return Decision::Verify;
  std::optional<AuthCache::Digest> key = cache_->Key(c.user(), it->second, c.password());
  return key && cache_->Contains(*key) ? Decision::Allow : Decision::Verify;
}

bool BasicAuth::Check(std::string_view authorization) {
  Credential c;
  if (!parse(authorization, c)) return false;
  auto it = hashes_.find(std::string(c.user()));
  const bool known = it != hashes_.end();
  const std::string& hash = known ? it->second : dummyHash_;
  std::optional<AuthCache::Digest> key = cache_->Key(c.user(), hash, c.password());
  if (known && key && cache_->Contains(*key)) return true;
  if (BcryptMatches(c.password(), hash) && known) {
    if (key) cache_->Add(*key);
    return true;
  }
  // A user with a cheaper hash is refused no sooner than the others.
  for (int cost : PaddingCosts(BcryptCost(hash).value_or(dearest_), dearest_)) {
    BcryptMatches(c.password(), DummyBcryptHash(cost));
  }
  return false;
}

}  // namespace kestrine::webconfig
