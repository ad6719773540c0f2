#include "webconfig/bcrypt.hpp"

#include <crypt.h>

#include <cstring>
#include <memory>

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace kestrine::webconfig {

namespace {

constexpr std::size_t kHashLength = 60;
constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool inAlphabet(char c) { return kAlphabet.find(c) != std::string_view::npos; }

// crypt_r's scratch space is 32 KiB: one per thread, not one per call.
crypt_data& scratch() {
  thread_local std::unique_ptr<crypt_data> data = [] {
    auto d = std::make_unique<crypt_data>();
    std::memset(d.get(), 0, sizeof(crypt_data));
    return d;
  }();
  return *data;
}

}  // namespace

std::optional<int> BcryptCost(std::string_view hash) {
  if (hash.size() != kHashLength || hash[0] != '$' || hash[1] != '2') return std::nullopt;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return std::nullopt;
  if (hash[3] != '$' || hash[6] != '$') return std::nullopt;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return std::nullopt;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return std::nullopt;
  for (char c : hash.substr(7)) {
    if (!inAlphabet(c)) return std::nullopt;
  }
  return cost;
}

bool BcryptMatches(std::string_view password, const std::string& hash) {
  if (!BcryptCost(hash)) return false;
  // crypt_r reads a C string: a NUL inside would cut the password short.
  if (password.find('\0') != std::string_view::npos) return false;
  const std::string phrase(password);
  crypt_data& data = scratch();
  const char* out = ::crypt_r(phrase.c_str(), hash.c_str(), &data);
  const bool match = out != nullptr && out[0] != '*' && std::strlen(out) == hash.size() &&
                     CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.output, sizeof(data.output));
  return match;
}

std::string DummyBcryptHash(int cost) {
  unsigned char random[53];
  if (RAND_bytes(random, sizeof(random)) != 1) {
    // Without randomness the salt is merely fixed; the check still costs the same.
    std::memset(random, 0, sizeof(random));
  }
  std::string out = fmt::format("$2b${:02d}$", cost < 4 ? 4 : (cost > 31 ? 31 : cost));
  for (unsigned char r : random) out += kAlphabet[r % 64];
  // The last salt character carries only two bits; "." keeps the salt canonical.
  out[7 + 21] = '.';
  return out;
}

}  // namespace kestrine::webconfig
