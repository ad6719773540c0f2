#pragma once

// bcrypt through libcrypt's crypt_r: checking a password against a hash
// ($2a$, $2b$, $2y$) and the shape of such a hash.

#include <optional>
#include <string>
#include <string_view>

namespace kestrine::webconfig {

// The cost of a well-formed bcrypt hash: "$2a$", "$2b$" or "$2y$", a cost of
// two digits from 04 to 31, "$", then 53 characters of bcrypt's alphabet
// ("./A-Za-z0-9"). nullopt for anything else.
std::optional<int> BcryptCost(std::string_view hash);

// Whether `password` hashes to `hash`, compared in constant time. Takes
// bcrypt's full cost; false for a malformed hash or a password holding NUL.
bool BcryptMatches(std::string_view password, const std::string& hash);

// A well-formed hash of the given cost with a random salt that no password is
// known to match, to spend a check's full cost on an unknown user.
std::string DummyBcryptHash(int cost);

}  // namespace kestrine::webconfig
