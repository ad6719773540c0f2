// The files read whole at start (the configuration file, the volume list,
// argument files) are read whatever they are but a directory, and only up
// to 16 MiB; /dev/null reads as empty. Each of the three sends its error
// where its other read errors go.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::size_t kBound = std::size_t{16} << 20;
const std::string kFixedPath = "/etc/tarsk-exporter/kestrine.yaml";

// Writes `content` into the FIFO at `path` once a reader opens it; gives up
// after a while if none does.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string content) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    thread_ = std::thread([path, content = std::move(content)] {
      auto until = std::chrono::steady_clock::now() + 10s;
      int fd = -1;
      while (fd < 0 && std::chrono::steady_clock::now() < until) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(5ms);
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      (void)!::write(fd, content.data(), content.size());
      ::close(fd);
    });
  }
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The four kinds of input, put at `path`; a pipe is filled with `content`.
enum class Kind { kDevice, kNull, kDirectory, kOverBound, kPipe };
const char* Name(Kind k) {
  switch (k) {
    case Kind::kDevice: return "/dev/zero";
    case Kind::kNull: return "/dev/null";
    case Kind::kDirectory: return "a directory";
    case Kind::kOverBound: return "16 MiB and a byte";
    case Kind::kPipe: return "a pipe";
  }
  return "";
}
std::unique_ptr<FifoWriter> Put(Kind kind, const std::string& path, const std::string& content) {
  switch (kind) {
    case Kind::kDevice:
      EXPECT_EQ(::symlink("/dev/zero", path.c_str()), 0);
      break;
    case Kind::kNull:
      EXPECT_EQ(::symlink("/dev/null", path.c_str()), 0);
      break;
    case Kind::kDirectory:
      fs::create_directories(path);
      break;
    case Kind::kOverBound:
      // Empty lines, which a streaming decoder reads on through to the bound.
      WriteBytes(path, std::string(kBound + 1, '\n'));
      break;
    case Kind::kPipe:
      return std::make_unique<FifoWriter>(path, content);
  }
  return nullptr;
}
// The error text each kind gives, after "<op> <path>: " or the file's quote.
std::string Refusal(Kind kind, bool capital) {
  std::string s = kind == Kind::kDirectory ? "is a directory" : "larger than 16 MiB";
  if (capital) s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

const Kind kKinds[] = {Kind::kDevice, Kind::kNull, Kind::kDirectory, Kind::kOverBound, Kind::kPipe};

// The configuration file: a refused one is logged on standard error and
// the defaults apply; a pipe is read by both of its loaders; /dev/null is
// an empty file, so the defaults apply without a read error.
TEST(InputFiles, ConfigurationFile) {
  PrivateNetwork net;  // the defaults listen on 8080
  ASSERT_EQ(net.Error(), "");
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    Kestrine k;
    k.WriteConfig("monitor_volumes:\n  - name: root\n    path: /\n");
    const std::string path = k.Dir() + "/config.yaml";
    const int port = FreePort();
    auto writer = Put(kind, path,
                      "port: " + std::to_string(port) + "\naddress: 127.0.0.1\nscrape_uri: http://h/m\n");
    k.Start({"-c", path});
    const int listen = kind == Kind::kPipe ? port : 8080;
    ASSERT_TRUE(k.WaitListening(listen)) << k.Stderr();
    EXPECT_EQ(Stop(k), 0);
    if (kind == Kind::kPipe) {
      EXPECT_THAT(k.Stderr(), HasSubstr("Loaded config file from: " + path));
      EXPECT_THAT(ReadFile(k.DefaultLogPath()), Not(HasSubstr("Failed to unpack config")));
    } else if (kind == Kind::kNull) {
      EXPECT_THAT(k.Stderr(), HasSubstr("Loaded config file from: " + path));
      EXPECT_THAT(ReadFile(k.DefaultLogPath()), HasSubstr("Failed to unpack config: EOF"));
    } else {
      const std::string text = "Failed to read config file: read " + path + ": " + Refusal(kind, false);
      EXPECT_THAT(k.Stderr(), HasSubstr("level=error msg=\"" + text + "\"\nlevel=info msg=\"Use default config\"\n"));
      // The streaming decoder stops at the first zero byte of /dev/zero.
      EXPECT_THAT(ReadFile(k.DefaultLogPath()),
                  HasSubstr(kind == Kind::kDevice ? std::string("Failed to unpack config: yaml: control characters are not allowed")
                                                  : "Failed to unpack config: yaml: input error: read " + path + ": " +
                                                        Refusal(kind, false)));
    }
  }
}

// The volume list, at its fixed path: a refused one stops the start with
// status 2 and its error; a pipe is read; /dev/null is an empty list.
TEST(InputFiles, VolumeList) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    Kestrine k;
    const int port = FreePort();
    k.WriteFile("other.yaml", "port: " + std::to_string(port) + "\naddress: 127.0.0.1\n");
    auto writer = Put(kind, k.Dir() + "/etc/kestrine.yaml", "monitor_volumes:\n  - name: piped\n    path: /\n");
    if (kind != Kind::kPipe && kind != Kind::kNull) {
      EXPECT_EQ(k.Run({"-c", k.Dir() + "/other.yaml"}), 2);
      EXPECT_EQ(k.Stderr(), "read " + kFixedPath + ": " + Refusal(kind, false) + "\n");
      continue;
    }
    k.Start({"-c", k.Dir() + "/other.yaml"});
    ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
    const HttpResponse r = Get(port, "/metrics");
    EXPECT_EQ(r.status, 200);
    if (kind == Kind::kPipe) {
      EXPECT_THAT(r.body, HasSubstr("name=\"piped\""));
    } else {
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(Stop(k), 0);
  }
}

// An argument file: a refused one rejects the command line; a pipe is
// read; /dev/null holds no arguments.
TEST(InputFiles, ArgumentFile) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    Kestrine k;
    k.WriteConfig("monitor_volumes: []\n");
    const std::string path = k.Dir() + "/args";
    auto writer = Put(kind, path, "# help, from a pipe\n--help\n");
    // /dev/null adds nothing; the --help after it ends the run.
    std::vector<std::string> args = {"@" + path};
    if (kind == Kind::kNull) args.push_back("--help");
    const int status = k.Run(args, {"COLUMNS=80"});
    if (kind == Kind::kPipe || kind == Kind::kNull) {
      EXPECT_EQ(status, 0);
      EXPECT_THAT(k.Stderr(), HasSubstr("usage: kestrine [<flags>]\n"));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_THAT(k.Stderr(), HasSubstr("kestrine: error: failed to read arguments from \"" + path + "\": " +
                                        Refusal(kind, true) + ", try --help\n"));
    }
  }
}

}  // namespace
}  // namespace kestrine::e2e
