#include "webconfig/tls_context_provider.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tls_fixture.hpp"

namespace kestrine::webconfig {
namespace {

using testing::Credentials;
using testing::Handshake;
using testing::MakeCredentials;
using testing::TempDir;

class TlsContextProviderTest : public ::testing::Test {
 protected:
  TlsServerConfig files() const {
    TlsServerConfig c;
    c.certFile = dir_ / "server.crt";
    c.keyFile = dir_ / "server.key";
    return c;
  }
  void install(const Credentials& c) const {
    dir_.Replace("server.crt", c.certPem);
    dir_.Replace("server.key", c.keyPem);
  }
  // The CN a client is shown by a new connection.
  std::string served(TlsContextProvider& p, const Credentials& trust) const {
    TlsContextPtr ctx = p.Current();
    return Handshake(NativeHandle(*ctx), {.trust = &trust}).presentedCn;
  }

  // A provider made from the files, which hold `c`.
  std::shared_ptr<TlsContextProvider> serving(const Credentials& c) const {
    install(c);
    Result<std::shared_ptr<TlsContextProvider>> p = TlsContextProvider::New(files());
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p.ok() ? *p : nullptr;
  }

  support::CapturedLog log_;
  TempDir dir_;
};

TEST_F(TlsContextProviderTest, ARenewedPairIsServedWithoutARestart) {
  const Credentials first = MakeCredentials("first");
  const Credentials second = MakeCredentials("second");
  const std::shared_ptr<TlsContextProvider> p = serving(first);
  ASSERT_TRUE(p);
  TlsContextProvider& provider = *p;

  const TlsContextPtr before = provider.Current();
  EXPECT_EQ(provider.Current(), before);  // nothing changed: the same context
  EXPECT_EQ(served(provider, first), "first");

  install(second);
  provider.Refresh();
  EXPECT_EQ(served(provider, second), "second");
  EXPECT_EQ(provider.Reloads(), 1);
  // A connection made before keeps its own context alive and unchanged.
  EXPECT_EQ(Handshake(NativeHandle(*before), {.trust = &first}).presentedCn, "first");
  EXPECT_NE(log_->Text().find("TLS certificate reloaded from " + (dir_ / "server.crt")), std::string::npos)
      << log_->Text();
}

TEST_F(TlsContextProviderTest, AFailedRenewalKeepsTheOldPairAndSaysWhy) {
  const Credentials first = MakeCredentials("first");
  const Credentials second = MakeCredentials("second");
  const std::shared_ptr<TlsContextProvider> p = serving(first);
  ASSERT_TRUE(p);
  TlsContextProvider& provider = *p;
  const TlsContextPtr original = provider.Current();

  // Half a renewal: the new certificate, the old key.
  dir_.Replace("server.crt", second.certPem);
  provider.Refresh();
  EXPECT_EQ(provider.Current(), original);
  EXPECT_EQ(served(provider, first), "first");
  EXPECT_EQ(provider.FailedReloads(), 1);
  EXPECT_NE(log_->Text().find("TLS certificate reload failed, keeping the previous certificate: "
                                "tls_server_config: key_file " +
                                (dir_ / "server.key") + " does not match cert_file " + (dir_ / "server.crt")),
            std::string::npos)
      << log_->Text();
  // Not tried again until a file changes.
  provider.Refresh();
  EXPECT_EQ(provider.FailedReloads(), 1);

  // The key arrives: the renewal completes.
  dir_.Replace("server.key", second.keyPem);
  provider.Refresh();
  EXPECT_EQ(served(provider, second), "second");
  EXPECT_EQ(provider.Reloads(), 1);

  // A file that goes away is a failed renewal too, not an empty context.
  std::filesystem::remove(dir_ / "server.key");
  provider.Refresh();
  EXPECT_EQ(served(provider, second), "second");
  EXPECT_EQ(provider.FailedReloads(), 2);
  EXPECT_NE(log_->Text().find("no such file or directory"), std::string::npos) << log_->Text();
}

TEST_F(TlsContextProviderTest, HandshakesDuringRenewals) {
  const Credentials a = MakeCredentials("a");
  const Credentials b = MakeCredentials("b");
  const std::shared_ptr<TlsContextProvider> p = serving(a);
  ASSERT_TRUE(p);
  TlsContextProvider& provider = *p;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        // Mid-renewal a context may still hold the old pair: either is fine,
        // a missing context or a mixed pair is not.
        TlsContextPtr ctx = provider.Current();
        const std::string cn = ctx == nullptr ? "" : Handshake(NativeHandle(*ctx), {}).presentedCn;
        if (cn != "a" && cn != "b") ++bad;
      }
    });
  }
  for (int i = 0; i < 10; ++i) {
    install(i % 2 == 0 ? b : a);
    provider.Refresh();
  }
  stop = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(served(provider, a), "a");
}

// Handshakes alone pick a renewal up, from the check they wake on the
// provider's own thread; they never wait for it, not even for a file that
// blocks whoever opens it.
TEST_F(TlsContextProviderTest, HandshakesWakeTheCheckAndNeverWaitForAFile) {
  const Credentials first = MakeCredentials("first");
  const Credentials second = MakeCredentials("second");
  const std::shared_ptr<TlsContextProvider> p = serving(first);
  ASSERT_TRUE(p);
  TlsContextProvider& provider = *p;

  install(second);
  const auto until = std::chrono::steady_clock::now() + 10 * TlsContextProvider::kCheckEvery;
  while (provider.Reloads() == 0 && std::chrono::steady_clock::now() < until) {
    provider.Current();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(provider.Reloads(), 1);
  EXPECT_EQ(served(provider, second), "second");

  // A FIFO in the certificate's place: nobody ever writes to it.
  std::filesystem::remove(dir_ / "server.crt");
  ASSERT_EQ(::mkfifo((dir_ / "server.crt").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  while (provider.FailedReloads() == 0 && std::chrono::steady_clock::now() < start + 10 * TlsContextProvider::kCheckEvery) {
    EXPECT_EQ(served(provider, second), "second");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(provider.FailedReloads(), 1);
  EXPECT_NE(log_->Text().find("cert_file " + (dir_ / "server.crt") + ": not a regular file"), std::string::npos)
      << log_->Text();
}

TEST_F(TlsContextProviderTest, AFileThatIsNotARegularOneIsRefusedUnread) {
  const Credentials first = MakeCredentials("first");
  install(first);
  std::filesystem::remove(dir_ / "server.key");
  ASSERT_EQ(::mkfifo((dir_ / "server.key").c_str(), 0600), 0);
  Result<std::shared_ptr<TlsContextProvider>> p = TlsContextProvider::New(files());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "tls_server_config: key_file " + (dir_ / "server.key") + ": not a regular file");
}

TEST_F(TlsContextProviderTest, AnUnusablePairAtStartIsAnError) {
  Result<std::shared_ptr<TlsContextProvider>> p = TlsContextProvider::New(files());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "tls_server_config: cert_file " + (dir_ / "server.crt") + ": open " +
                                     (dir_ / "server.crt") + ": no such file or directory");
}

}  // namespace
}  // namespace kestrine::webconfig
