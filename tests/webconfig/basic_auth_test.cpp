/*
 * Holds the bcrypt matcher, the Basic credential check built on it and the cache of earlier
 * successes to tables of input and result. The hashes at the top go straight into BcryptMatches
 * and BcryptCost first, then serve as the users of a BasicAuth. There a header value meets Quick,
 * which answers Deny, Allow or Verify without bcrypt, and Check, which gives the final yes or no
 * and caches a success. The later cases cover the cache's bound, its keys, its handover to a
 * second BasicAuth and its use from several threads.
 */
#include "webconfig/basic_auth.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/text.hpp"
#include "webconfig/bcrypt.hpp"

namespace kestrine::webconfig {
namespace {

// Made with Python's crypt module (an independent bcrypt) at cost 04.
constexpr const char* kS3cret = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";
constexpr const char* kUmlauts = "$2b$04$jU9/dAUumowS75kB3JMm4ucdhrphgIGwsJNCYohOcJghQKvSgG8km";  // "pässwörd"
constexpr const char* kEmpty = "$2b$04$311Hx70/4.vVAq2ezfpaZOaCcvLxx.jmsCRF9NYMiLk7dJQbJKtiG";

// Swaps the version tag and keeps cost, salt and digest: substr(4) drops "$2b$", so "$2a$" turns
// "$2b$04$ZH..." into "$2a$04$ZH...". The prefix has to bring its own closing dollar sign.
std::string withPrefix(const char* hash, const char* prefix) { return prefix + std::string(hash).substr(4); }

TEST(BcryptTest, MatchesTheThreePrefixes) {
  struct Case {
    // A std::string rather than a C string, so that the row with a NUL inside keeps all 11 bytes:
    // 6 of s3cret, the NUL and 4 of tail.
    std::string password, hash;
    bool match;
  };
  const Case cases[] = {
      {"s3cret", kS3cret, true},
      {"s3cret", withPrefix(kS3cret, "$2a$"), true},
      {"s3cret", withPrefix(kS3cret, "$2y$"), true},
      {"s3cret ", kS3cret, false},
      {"S3cret", kS3cret, false},
      {"", kS3cret, false},
      {"pässwörd", kUmlauts, true},
      {"", kEmpty, true},
      {"x", kEmpty, false},
      // From the crypt_blowfish test vectors.
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", true},
      // A NUL would cut the password short at "s3cret".
      {std::string("s3cret\0tail", 11), kS3cret, false},
      // $2x$ (the old sign bug) and malformed hashes never match.
      {"s3cret", withPrefix(kS3cret, "$2x$"), false},
      {"s3cret", std::string(kS3cret).substr(0, 59), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + " " + c.hash);
    EXPECT_EQ(BcryptMatches(c.password, c.hash), c.match);
  }
}

TEST(BcryptTest, HashShape) {
  struct Case {
    std::string hash;
    int cost;  // 0: malformed
  };
  // The 53 characters after "$2b$04$": 22 of salt and 31 of digest. body.substr(1) is one short;
  // the row that adds "!" to it is back at 53, so only the character outside the alphabet is wrong
  // there.
  const std::string body = std::string(kS3cret).substr(7);
  const Case cases[] = {
      {kS3cret, 4},
      {"$2a$10$" + body, 10},
      {"$2y$31$" + body, 31},
      {"$2b$03$" + body, 0},
      {"$2b$32$" + body, 0},
      {"$2x$10$" + body, 0},
      {"$2$10$" + body, 0},
      {"$2b$1a$" + body, 0},
      {"$2b$10$" + body.substr(1), 0},
      {"$2b$10$" + body + "A", 0},
      {"$2b$10$" + body.substr(1) + "!", 0},
      {"$6$rounds=5000$salt$hash", 0},
      {"", 0},
      {"plaintext", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::optional<int> got = BcryptCost(c.hash);
    EXPECT_EQ(got.value_or(0), c.cost);
  }
  for (int cost : {4, 10, 12}) {
    const std::string dummy = DummyBcryptHash(cost);
    EXPECT_EQ(BcryptCost(dummy).value_or(0), cost) << dummy;
    EXPECT_NE(dummy, DummyBcryptHash(cost));  // a random salt each time
  }
  // crypt_r takes the dummy's salt: a real check that fails.
  EXPECT_FALSE(BcryptMatches("", DummyBcryptHash(4)));
}

// Gives the whole header value. Callers cut its first six characters, "Basic ", to put the same
// base64 behind another spelling or scheme.
std::string basic(const std::string& userColonPassword) { return support::BasicCredential(userColonPassword); }

class BasicAuthTest : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so each one starts with an empty cache; the
  // counts of CachedEntries below rely on it.
  BasicAuth auth_{{{"prometheus", kS3cret}, {"emptypw", kEmpty}, {"umlaut", kUmlauts}}};
};

TEST_F(BasicAuthTest, AuthorizationValues) {
  struct Case {
    const char* name;
    std::string header;
    bool allowed;
  };
  // All rows share one auth_, so the wrong password is tried while a success of the same user is
  // already cached. The password with a colon must not pass on the s3cret before it. The bad
  // base64 row is the right credential without its closing "=", and the next one has "!" in place
  // of a Z.
  const Case cases[] = {
      {"right", basic("prometheus:s3cret"), true},
      {"scheme in any case", "bAsIc " + basic("prometheus:s3cret").substr(6), true},
      {"blanks around", "  Basic   " + basic("prometheus:s3cret").substr(6) + " ", true},
      {"colon in the password", basic("prometheus:s3cret:x"), false},
      {"empty password where it is the hash's", basic("emptypw:"), true},
      {"utf-8 password", basic("umlaut:pässwörd"), true},
      {"wrong password", basic("prometheus:wrong"), false},
      {"unknown user", basic("nobody:s3cret"), false},
      {"user in another case", basic("Prometheus:s3cret"), false},
      {"no colon", basic("prometheus"), false},
      {"missing", "", false},
      {"scheme only", "Basic", false},
      {"scheme without blank", "Basic" + basic("prometheus:s3cret").substr(6), false},
      {"other scheme", "Bearer " + basic("prometheus:s3cret").substr(6), false},
      {"bad base64", "Basic cHJvbWV0aGV1czpzM2NyZXQ", false},
      {"base64 with a character outside", "Basic cHJvbWV0aGV1czpzM2Ny!XQ=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auth_.Check(c.header), c.allowed) << c.header;
  }
}

TEST_F(BasicAuthTest, QuickAnswersWithoutBcryptAndCachesOnlySuccess) {
  const std::string right = basic("prometheus:s3cret");
  const std::string wrong = basic("prometheus:wrong");
  EXPECT_EQ(auth_.Quick(""), BasicAuth::Decision::Deny);
  EXPECT_EQ(auth_.Quick("Basic !!!!"), BasicAuth::Decision::Deny);
  // Deny needs only the header's form; a well-formed credential that is not yet proven gets
  // Verify, right or wrong.
  EXPECT_EQ(auth_.Quick(right), BasicAuth::Decision::Verify);
  // An unknown user looks like a known one until bcrypt has run.
  EXPECT_EQ(auth_.Quick(basic("nobody:x")), BasicAuth::Decision::Verify);

  EXPECT_FALSE(auth_.Check(wrong));
  EXPECT_FALSE(auth_.Check(basic("nobody:x")));
  EXPECT_EQ(auth_.CachedEntries(), 0U);
  EXPECT_EQ(auth_.Quick(wrong), BasicAuth::Decision::Verify);

  EXPECT_TRUE(auth_.Check(right));
  EXPECT_EQ(auth_.CachedEntries(), 1U);
  EXPECT_EQ(auth_.Quick(right), BasicAuth::Decision::Allow);
  EXPECT_TRUE(auth_.Check(right));
  EXPECT_EQ(auth_.CachedEntries(), 1U);
  // A cached success says nothing about another password of the same user.
  EXPECT_EQ(auth_.Quick(wrong), BasicAuth::Decision::Verify);
  EXPECT_FALSE(auth_.Check(wrong));
}

TEST(BasicAuthCacheTest, BoundedAndKeyedByUserHashAndPassword) {
  AuthCache cache(2);
  const auto k1 = cache.Key("u", "h", "p1");
  const auto k2 = cache.Key("u", "h", "p2");
  const auto k3 = cache.Key("u", "h", "p3");
  ASSERT_TRUE(k1 && k2 && k3);
  // Field boundaries count: ("ab","c") is not ("a","bc").
  EXPECT_NE(*cache.Key("ab", "c", "p"), *cache.Key("a", "bc", "p"));
  // The hash is part of the key: a changed hash then finds no entry made under the old one.
  EXPECT_NE(*cache.Key("u", "h1", "p"), *cache.Key("u", "h2", "p"));
  EXPECT_EQ(*cache.Key("u", "h", "p1"), *k1);
  // A second cache salts differently: its digests do not carry over.
  AuthCache other(2);
  EXPECT_NE(*other.Key("u", "h", "p1"), *k1);

  cache.Add(*k1);
  cache.Add(*k2);
  // A repeated key takes no slot of its own: the size stays 2, and k3 then pushes out k1 and not
  // k2.
  cache.Add(*k2);
  EXPECT_EQ(cache.Size(), 2U);
  cache.Add(*k3);  // the oldest goes
  EXPECT_EQ(cache.Size(), 2U);
  EXPECT_FALSE(cache.Contains(*k1));
  EXPECT_TRUE(cache.Contains(*k2));
  EXPECT_TRUE(cache.Contains(*k3));
}

TEST(BasicAuthCacheTest, ManyUsersStayWithinTheBound) {
  std::vector<BasicAuthUser> users;
  for (int i = 0; i < 5; ++i) users.push_back({"u" + std::to_string(i), kEmpty});
  BasicAuth auth(users, 3);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(auth.Check(basic("u" + std::to_string(i) + ":")));
  // Five successes against a bound of 3 leave u2, u3 and u4. The users share a hash and a
  // password, so a key without the user name would give one entry here.
  EXPECT_EQ(auth.CachedEntries(), 3U);
  EXPECT_EQ(auth.Quick(basic("u4:")), BasicAuth::Decision::Allow);
  EXPECT_EQ(auth.Quick(basic("u0:")), BasicAuth::Decision::Verify);
}

// A reload shares the cache: a credential stays good while its user's
// hash is unchanged, and goes with a new hash or a removed user.
TEST(BasicAuthCacheTest, SharedAcrossAReloadForUnchangedHashes) {
  const std::vector<BasicAuthUser> users = {{"prometheus", kS3cret}, {"grafana", kEmpty}};
  BasicAuth before(users);
  ASSERT_TRUE(before.Check(basic("prometheus:s3cret")));
  ASSERT_TRUE(before.Check(basic("grafana:")));

  BasicAuth same(users, before.Cache());
  EXPECT_EQ(same.Quick(basic("prometheus:s3cret")), BasicAuth::Decision::Allow);
  EXPECT_EQ(same.Quick(basic("grafana:")), BasicAuth::Decision::Allow);

  // grafana's hash changed, prometheus was removed.
  BasicAuth changed({{"grafana", withPrefix(kEmpty, "$2a$")}}, before.Cache());
  // The new hash still fits the same password, as the Check below shows, but its text differs and
  // so does its key.
  EXPECT_EQ(changed.Quick(basic("grafana:")), BasicAuth::Decision::Verify);
  EXPECT_EQ(changed.Quick(basic("prometheus:s3cret")), BasicAuth::Decision::Verify);
  EXPECT_FALSE(changed.Check(basic("prometheus:s3cret")));
  EXPECT_TRUE(changed.Check(basic("grafana:")));
}

// A refusal does the rounds of the dearest hash whatever the user's own
// cost: 2^spent plus the padding's is 2^dearest.
TEST(BcryptPaddingTest, MakesUpTheDearestCost) {
  struct Case {
    int spent, dearest;
    std::vector<int> padding;
  };
  // First row: 2^4 = 16 rounds are spent and the padding adds 16 + 32 + 64 + 128 + 256 + 512 =
  // 1008, which makes 1024 = 2^10.
  const Case cases[] = {
      {4, 10, {4, 5, 6, 7, 8, 9}},
      {9, 10, {9}},
      {10, 10, {}},
      {12, 10, {}},
  };
  for (const Case& c : cases) {
    const std::vector<int> got = PaddingCosts(c.spent, c.dearest);
    EXPECT_EQ(got, c.padding) << c.spent << " " << c.dearest;
    // With 4096 rounds spent against 1024 there is nothing to make up, and the sum below could not
    // hold.
    if (c.spent > c.dearest) continue;
    long long rounds = 1LL << c.spent;
    for (int cost : got) rounds += 1LL << cost;
    EXPECT_EQ(rounds, 1LL << c.dearest) << c.spent << " " << c.dearest;
  }
}

TEST(BasicAuthCacheTest, ConcurrentChecks) {
  BasicAuth auth({{"prometheus", kS3cret}}, 4);
  const std::string right = basic("prometheus:s3cret");
  const std::string wrong = basic("prometheus:nope");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!auth.Check(right)) ++failures;
        if ((i + t) % 5 == 0 && auth.Check(wrong)) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Threads may prove the same credential at once before any of them has cached it; it still makes
  // one entry, though the bound leaves room for 4.
  EXPECT_EQ(auth.CachedEntries(), 1U);
}

}  // namespace
}  // namespace kestrine::webconfig
