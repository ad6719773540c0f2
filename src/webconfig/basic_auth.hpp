#pragma once

// Basic authentication against bcrypt hashes, with a cache of the
// credentials that passed so that only a user's first request pays bcrypt.

#include <cstddef>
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

  // Answers without bcrypt, so it may run on an I/O thread: Allow for a
  // credential that passed before, Deny for a missing or malformed
  // Authorization value, Verify when only Check can tell.
  Decision Quick(std::string_view authorization) const;

  // Whether the Authorization value carries a user and password that match.
  // Costs one bcrypt unless cached, for an unknown user too; thread-safe.
  bool Check(std::string_view authorization);

  std::size_t CachedEntries() const { return cache_.Size(); }

 private:
  std::unordered_map<std::string, std::string> hashes_;  // user -> hash
  std::string dummyHash_;
  AuthCache cache_;
};

}  // namespace kestrine::webconfig
