#pragma once

// Basic authentication against bcrypt hashes, with a cache of the
// credentials that passed so that only a user's first request pays bcrypt.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webconfig/auth_cache.hpp"
#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

class BasicAuth {
 public:
  // The value of WWW-Authenticate on a 401 reply.
  static constexpr std::string_view kChallenge = "Basic";
  static constexpr std::size_t kDefaultCacheCapacity = 1024;

  enum class Decision { Allow, Deny, Verify };

  // `users` hold well-formed bcrypt hashes (the reader checks them).
  explicit BasicAuth(const std::vector<BasicAuthUser>& users,
                     std::size_t cacheCapacity = kDefaultCacheCapacity);
  // Shares `cache` with the BasicAuth it replaces on a reload: a cached
  // credential stays good while its user's hash is unchanged, as the hash
  // is part of its key.
  BasicAuth(const std::vector<BasicAuthUser>& users, std::shared_ptr<AuthCache> cache);

  // Answers without bcrypt, so it may run on an I/O thread: Allow for a
  // credential that passed before, Deny for a missing or malformed
  // Authorization value, Verify when only Check can tell.
  Decision Quick(std::string_view authorization) const;

  // Whether the Authorization value carries a user and password that match.
  // Costs one bcrypt unless cached. A refusal, of an unknown user or of a
  // wrong password, costs what the dearest configured hash costs, so its
  // time tells nothing. Thread-safe.
  bool Check(std::string_view authorization);

  std::size_t CachedEntries() const { return cache_->Size(); }
  const std::shared_ptr<AuthCache>& Cache() const { return cache_; }

 private:
  std::unordered_map<std::string, std::string> hashes_;  // user -> hash
  int dearest_;                                           // the highest cost among the hashes
  std::string dummyHash_;                                 // of that cost
  std::shared_ptr<AuthCache> cache_;
};

// The costs of the dummy checks that bring a refusal at `spent` up to the
// work of one at `dearest`: spent, spent+1, ..., dearest-1, as
// 2^spent + 2^spent + ... + 2^(dearest-1) = 2^dearest.
std::vector<int> PaddingCosts(int spent, int dearest);

}  // namespace kestrine::webconfig
