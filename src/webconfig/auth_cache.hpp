#pragma once

// A bounded set of credentials that passed bcrypt, so that a scraper asking
// every few seconds pays bcrypt's cost once. Entries are SHA-256 digests of a
// per-process salt, the user, the hash and the password: never the password.

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

struct evp_md_st;  // OpenSSL's EVP_MD

namespace kestrine::webconfig {

class AuthCache {
 public:
  using Digest = std::array<unsigned char, 32>;

  explicit AuthCache(std::size_t capacity);
  ~AuthCache();
  AuthCache(const AuthCache&) = delete;
  AuthCache& operator=(const AuthCache&) = delete;

  // nullopt when the digest cannot be made; such a credential is never cached.
  std::optional<Digest> Key(std::string_view user, std::string_view hash, std::string_view password) const;
  bool Contains(const Digest& key) const;
  // Adds a key; past the capacity the oldest entry goes.
  void Add(const Digest& key);
  std::size_t Size() const;

 private:
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };
  struct DigestEqual {
    bool operator()(const Digest& a, const Digest& b) const noexcept;
  };

  std::size_t capacity_;
  ::evp_md_st* md_ = nullptr;  // SHA-256, fetched once
  std::array<unsigned char, 32> salt_{};
  mutable std::mutex mu_;
  std::unordered_set<Digest, DigestHash, DigestEqual> set_;
  std::deque<Digest> order_;
};

}  // namespace kestrine::webconfig
