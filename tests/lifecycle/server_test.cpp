#include "lifecycle/server.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/parse.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/socket.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

namespace kestrine::lifecycle {
namespace {

using namespace std::chrono_literals;

// The option declarations that main's initialisers make, once per process.
void declareOptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    cli::InitScrapeOptions();
    cli::InitConfigOption();
    cli::InitRateLimitOptions();
  });
}

std::string readFile(const std::string& path) { return support::ReadFile(path).value_or(""); }

// Runs `SetUp` on a fresh server with a configuration file of `yaml` (after
// the log settings) and `args` after the --config option.
class SetUpTest : public ::testing::Test {
 protected:
  void SetUp() override { declareOptions(); }

  std::unique_ptr<Server> setUp(const std::string& yaml, std::vector<std::string> args) {
    const std::string config = dir_ / "kestrine.yaml";
    std::ofstream(config) << "log:\n  log_path: " << (dir_ / "exporter.log") << "\naddress: 127.0.0.1\nport: 0\n"
                          << yaml;
    std::vector<std::string> words = {"kestrine", "--config=" + config};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    cli::options() = cli::Options{};  // a process parses once; each case here starts afresh
    auto s = NewServer("kestrine", "1.2.3");
    kestrine::Error err = s->SetUp(static_cast<int>(words.size()), argv.data());
    EXPECT_FALSE(err) << err.Message();
    return s;
  }

  support::LoggerReset reset_;
  support::TempDir dir_;
};

TEST(NewServerTest, StartsFromTheDefaultsAndAnEmptyVersionBecomesTheDefaultOne) {
  auto unversioned = NewServer("kestrine", "");
  EXPECT_EQ(unversioned->Version, "1.0.0");
  auto versioned = NewServer("kestrine", "2.5.0");
  EXPECT_EQ(versioned->Name, "kestrine");
  EXPECT_EQ(versioned->Version, "2.5.0");
  EXPECT_EQ(versioned->CommonConfig.Address, exporter::DefaultConfig.Address);
  EXPECT_EQ(versioned->CommonConfig.Port, exporter::DefaultConfig.Port);
  EXPECT_EQ(versioned->CommonConfig.MetricsPath, exporter::DefaultConfig.MetricsPath);
  ASSERT_NE(versioned->promReg, nullptr);
  EXPECT_NE(versioned->promReg, unversioned->promReg);
  EXPECT_TRUE(versioned->handlers.empty());
  EXPECT_FALSE(versioned->Error);
  EXPECT_FALSE(versioned->ExitSignal.Fired());
  EXPECT_EQ(versioned->ExporterConfig.ScrapeUri, "");
  EXPECT_FALSE(versioned->ExporterConfig.Insecure);
  EXPECT_EQ(versioned->server, nullptr);
}

// What SetUp leaves in the scrape settings: the file's, with only the scrape
// URI overridden from the command line, and only by a valid one.
TEST_F(SetUpTest, StoresTheScrapeSettings) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> args;
    std::string wantUri;
    bool wantInsecure;
  };
  const Case cases[] = {
      {"nothing anywhere", "", {}, "", false},
      {"from the file", "scrape_uri: http://file:9/x\ninsecure: true\n", {}, "http://file:9/x", true},
      {"the command line overrides the URI", "scrape_uri: http://file:9/x\n", {"--scrape_uri=HTTPS://cli:1/y"},
       "HTTPS://cli:1/y", false},
      {"--insecure leaves the setting alone (off)", "scrape_uri: http://file:9/x\n", {"--insecure"},
       "http://file:9/x", false},
      {"--insecure leaves the setting alone (on)", "insecure: true\n", {"--insecure"}, "", true},
      {"an invalid URI does not override", "scrape_uri: http://file:9/x\n", {"--scrape_uri=ftp://cli/y"},
       "http://file:9/x", false},
      {"a path is not a scrape URI", "", {"--scrape_uri=/metrics"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = setUp(c.yaml, c.args);
    ASSERT_NE(s->server, nullptr);
    EXPECT_EQ(s->ExporterConfig.ScrapeUri, c.wantUri);
    EXPECT_EQ(s->ExporterConfig.Insecure, c.wantInsecure);
  }
}

// A stop signal that comes while the listener fails: the stop request fires
// once, so the stop sequence runs once.
TEST_F(SetUpTest, ASignalTogetherWithAListenerFailureStopsOnce) {
  declareOptions();
  support::HeldPort held;
  ASSERT_GT(held.port, 0);
  const std::string log = dir_ / "exporter.log";
  const std::string config = dir_ / "busy.yaml";
  std::ofstream(config) << "log:\n  log_path: " << log << "\naddress: 127.0.0.1\nport: " << held.port << "\n";
  std::string arg0 = "kestrine";
  std::string arg1 = "--config=" + config;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  // The signal goes as soon as the watcher is armed, that is, when the
  // listener is about to bind and fail.
  std::thread signaller([&] {
    support::Eventually([&] { return support::Count(readFile(log), "Runing  kestrine") > 0; }, 5s, 1ms);
    ::kill(::getpid(), SIGTERM);
  });
  kestrine::Error err = lifecycle::Run("kestrine", "", 2, argv);
  signaller.join();
  // The signal, had it come late, has been handled once it is logged.
  EXPECT_TRUE(support::Eventually(
      [&] { return support::Count(readFile(log), "service received signal: terminated") > 0; }, 5s))
      << readFile(log);

  const std::string text = readFile(log);
  EXPECT_EQ(support::Count(text, "Stopping Server"), 1u) << text;
  EXPECT_EQ(support::Count(text, "Exit exporter server completed"), 1u) << text;
  // Which came first decides whether the listener failed at all (a stop
  // that comes before the bind leaves nothing to bind) and whether the run
  // ends with its error.
  EXPECT_LE(support::Count(text, "ListenAndServe Error: "), 1u) << text;
  if (err) {
    EXPECT_NE(err.Message().find("address already in use"), std::string::npos) << err.Message();
  }
}

}  // namespace
}  // namespace kestrine::lifecycle
