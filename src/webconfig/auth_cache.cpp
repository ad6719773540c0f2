/*
 * Remembers credentials that passed, as salted digests in a set of limited size. A caller first
 * makes a digest with Key, then looks it up with Contains or stores it with Add. The set answers
 * lookups while the deque keeps the order of insertion for eviction; both hold the same digests
 * and change together under the one mutex. Key takes no lock, as it reads only what the
 * constructor set.
 */
#include "webconfig/auth_cache.hpp"

#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kestrine::webconfig {

namespace {

// Each field with its length first, so "ab"+"c" and "a"+"bc" differ.
void update(EVP_MD_CTX* ctx, std::string_view field) {
  const std::uint64_t n = field.size();
  EVP_DigestUpdate(ctx, &n, sizeof(n));
  EVP_DigestUpdate(ctx, field.data(), field.size());
}

}  // namespace

AuthCache::AuthCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  // A salt unknown outside the process: a memory dump of the cache does not
  // give a fast way to try passwords.
  if (RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) != 1) salt_.fill(0);
  // If the fetch fails md_ stays null and Key gives nullopt, so BasicAuth falls back to running
  // bcrypt for each check.
  md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
}

AuthCache::~AuthCache() { EVP_MD_free(md_); }

std::optional<AuthCache::Digest> AuthCache::Key(std::string_view user, std::string_view hash,
                                                std::string_view password) const {
  if (md_ == nullptr) return std::nullopt;
  Digest out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md_, nullptr) == 1;
  if (ok) {
    EVP_DigestUpdate(ctx, salt_.data(), salt_.size());
    update(ctx, user);
    update(ctx, hash);
    update(ctx, password);
    ok = EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

std::size_t AuthCache::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h = 0;
  // SHA-256 output is evenly spread, so its leading bytes already make a good bucket hash.
  std::memcpy(&h, d.data(), sizeof(h));
  return h;
}

bool AuthCache::DigestEqual::operator()(const Digest& a, const Digest& b) const noexcept {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool AuthCache::Contains(const Digest& key) const {
  std::lock_guard lock(mu_);
  return set_.count(key) != 0;
}

void AuthCache::Add(const Digest& key) {
  std::lock_guard lock(mu_);
  // A repeated key keeps its place in the queue; pushing it twice would let the two containers
  // drift apart.
  if (!set_.insert(key).second) return;
  order_.push_back(key);
  // With capacity 2, adding A, B and C makes the queue three long, so A leaves both containers.
  while (order_.size() > capacity_) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t AuthCache::Size() const {
  std::lock_guard lock(mu_);
  return set_.size();
}

}  // namespace kestrine::webconfig
