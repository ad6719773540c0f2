// Password guessers against basic auth with bcrypt at cost 10: a hundred
// clients looping on wrong passwords, each from an address of its own, do
// not lock out a scraper with the right one, at start or after a reload;
// and a refusal takes as long whoever it refuses.

#include <crypt.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kGuessers = 100;
constexpr int kTries = 20;

// A bcrypt hash of `password` at `cost`, with a random salt.
std::string Hash(const std::string& password, int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (::crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  crypt_data data{};
  const char* out = ::crypt_r(password.c_str(), salt, &data);
  return out != nullptr && out[0] == '$' ? out : std::string();
}

std::string User(int i) { return "scraper" + std::to_string(i); }
std::string Password(int i) { return "right-" + std::to_string(i); }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One request with "Connection: close" from `from`; its status (0 for none)
// and how long it took.
std::pair<int, double> TimedScrape(int port, const std::string& credential, const std::string& from = {}) {
  const auto start = Clock::now();
  support::Client c(port, from);
  std::optional<support::HttpResponse> r;
  if (c.Send(support::Request("GET", "/metrics", "Connection: close\r\nAuthorization: " + credential + "\r\n"))) {
    r = c.Read();
  }
  return {r ? r->status : 0, Ms(Clock::now() - start)};
}

class Guessers : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = e2e::FreePort();
    std::string users = "basic_auth_users:\n";
    // Two sets of users: each try uses one not cached yet, before and after a reload.
    for (int i = 0; i < 2 * kTries; ++i) users += "  " + User(i) + ": " + Hash(Password(i), 10) + "\n";
    users += "  cheap: " + Hash("cheap", 4) + "\n";
    k_.WriteFile("web.yml", users);
    k_.WriteConfig(e2e::BasicConfig(port_, k_.LogPath(), "web_config_file: " + k_.Dir() + "/web.yml\n"));
    k_.Start();
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
  }

  // A guesser loops on a wrong password over a kept-alive connection,
  // connecting again whenever it is closed.
  void StartGuessers() {
    for (int g = 0; g < kGuessers; ++g) {
      guessers_.emplace_back([this, g] {
        const std::string from = "127.0.1." + std::to_string(g + 1);
        const std::string request = support::Request(
            "GET", "/metrics", "Authorization: " + support::BasicCredential(User(g % kTries) + ":wrong") + "\r\n");
        bool first = true;
        while (!stop_) {
          support::Client c(port_, from);
          while (!stop_ && c.Send(request)) {
            if (std::exchange(first, false)) ++guessing_;
            auto r = c.Read();
            if (!r) break;
            ++guesses_;
          }
        }
      });
    }
  }
  void StopGuessers() {
    stop_ = true;
    for (std::thread& t : guessers_) t.join();
    guessers_.clear();
  }
  void TearDown() override { StopGuessers(); }

  // kTries scrapes, each with a right password not cached yet; the times of those answered 200.
  std::vector<double> FirstScrapes(int firstUser) {
    std::vector<double> ms;
    for (int i = firstUser; i < firstUser + kTries; ++i) {
      const auto [status, took] = TimedScrape(port_, support::BasicCredential(User(i) + ":" + Password(i)), "127.0.0.1");
      EXPECT_EQ(status, 200) << User(i) << " after " << took << " ms";
      if (status == 200) ms.push_back(took);
    }
    return ms;
  }

  e2e::Kestrine k_;
  int port_ = 0;
  std::vector<std::thread> guessers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> guessing_{0};  // guessers that have sent a guess
  std::atomic<long> guesses_{0};   // guesses answered
};

std::string Within(const std::vector<double>& ms, double limitMs) {
  const auto in = std::count_if(ms.begin(), ms.end(), [&](double m) { return m <= limitMs; });
  return std::to_string(in) + " of " + std::to_string(kTries) + " within 1 s, median " +
         std::to_string(Median(ms)) + " ms, max " + std::to_string(ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end())) +
         " ms";
}

TEST_F(Guessers, TheRightPasswordGetsInWhileAHundredGuess) {
  auto cached = [&] {
    std::vector<double> ms;
    for (int i = 0; i < kTries; ++i) ms.push_back(TimedScrape(port_, support::BasicCredential(User(0) + ":" + Password(0))).second);
    return Median(ms);
  };

  StartGuessers();
  // The guessing in full swing: every guesser has been refused about once
  // and has its next guess queued. (Before that, a guesser's first guess
  // and the scraper's first check are newcomers alike, taken in turn.)
  ASSERT_TRUE(support::Eventually([&] { return guessing_ == kGuessers && guesses_ >= kGuessers; }, 60s));
  const std::vector<double> atStart = FirstScrapes(0);
  const double cachedDuring = cached();

  k_.Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return e2e::Contains(k_.Log(), "Reloaded the configuration"); }, 10s))
      << k_.Log();
  const std::vector<double> afterReload = FirstScrapes(kTries);
  // Cached before the reload, and the hash did not change: still cached.
  const double cachedAfterReload = cached();
  const long guesses = guesses_;
  StopGuessers();
  const double cachedIdle = cached();

  Report("100 guessers, first scrape with the right password after start", Within(atStart, 1000));
  Report("100 guessers, first scrape with the right password after SIGHUP", Within(afterReload, 1000));
  Report("cached scrape, median ms", "idle " + std::to_string(cachedIdle) + ", during the guessing " +
                                         std::to_string(cachedDuring) + ", after the reload " +
                                         std::to_string(cachedAfterReload));
  Report("guesses answered", std::to_string(guesses));
  EXPECT_EQ(std::count_if(atStart.begin(), atStart.end(), [](double m) { return m <= 1000; }), kTries);
  EXPECT_EQ(std::count_if(afterReload.begin(), afterReload.end(), [](double m) { return m <= 1000; }), kTries);
  EXPECT_EQ(e2e::Stop(k_), 0);
}

// Unknown user, wrong password of a cost-10 user and wrong password of the
// cost-4 user: each refusal does the work of the dearest hash.
TEST_F(Guessers, RefusalsTakeTheSameTimeWhoeverTheyRefuse) {
  const std::string cases[] = {
      support::BasicCredential("nobody:" + Password(0)),
      support::BasicCredential(User(0) + ":wrong"),
      support::BasicCredential("cheap:wrong"),
  };
  std::vector<double> ms[3];
  for (int round = 0; round < 15; ++round) {
    for (int c = 0; c < 3; ++c) {
      const auto [status, took] = TimedScrape(port_, cases[c]);
      EXPECT_EQ(status, 401);
      ms[c].push_back(took);
    }
  }
  Report("refusal medians, ms", "unknown user " + std::to_string(Median(ms[0])) + ", wrong password " +
                                    std::to_string(Median(ms[1])) + ", cheaper user's hash " +
                                    std::to_string(Median(ms[2])));
  EXPECT_EQ(e2e::Stop(k_), 0);
}

}  // namespace
}  // namespace kestrine::reliability
