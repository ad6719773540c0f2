/*
 * Writes small YAML files into a temporary directory, loads them through exporter::loadConfig or
 * config::Unpack, and compares the record field by field afterwards. Records start with
 * recognisable values, so a field that was left alone can be told from one that was reset or
 * overwritten. The two loaders report differently: loadConfig gives a false result even for a
 * missing, malformed or partly mismatched file, while Unpack hands back the error text. Descriptor
 * counts taken around a load show whether it left a file open.
 */
#include "config/load_config.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine {
namespace {

namespace fs = std::filesystem;

class LoadConfigTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no case works in a directory that
  // was not created.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  std::string write(const std::string& name, const std::string& content) { return dir_.Write(name, content); }

  // The iterator that walks the listing holds a descriptor of its own, so the result is one too
  // high. That cancels out because callers only compare two counts.
  static std::size_t openFiles() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  support::TempDir dir_{"kestrine-load-config"};
};

// Port 1 and address "keep" replace the defaults, while the log level stays at its default, which
// the cases expect to read "debug".
exporter::Config modified() {
  exporter::Config c = exporter::DefaultConfig;
  c.Port = 1;
  c.Address = "keep";
  return c;
}

TEST_F(LoadConfigTest, ExporterConfigFromFiles) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::int64_t port;
    const char* address;
    const char* level;
  };
  // An empty file holds no document and changes nothing, but a lone "---" is a document with a
  // null value and clears the record to 0 and "". In the mismatch case the quoted "8080" is text,
  // so the port stays 1 while the address still becomes 1.2.3.4.
  const Case cases[] = {
      {"missing file keeps the record", nullptr, 1, "keep", "debug"},
      {"empty file keeps the record", "", 1, "keep", "debug"},
      {"keys apply on top", "port: 9100\nlog: {level: info}\n", 9100, "keep", "info"},
      {"lone document marker resets", "---\n", 0, "", ""},
      {"mismatch keeps the keys that decoded", "port: \"8080\"\naddress: 1.2.3.4\n", 1, "1.2.3.4", "debug"},
      {"syntax error changes nothing", "address: x\nport: [1\n", 1, "keep", "debug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.content == nullptr ? dir_ / "absent.yaml" : write("c.yaml", c.content);
    exporter::Config got = modified();
    // Counted after the file has been written, so that only the load lies between the two counts.
    const std::size_t before = openFiles();
    EXPECT_FALSE(exporter::loadConfig(path, got));
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(got.Port, c.port);
    EXPECT_EQ(got.Address, c.address);
    EXPECT_EQ(got.Logging.Level, c.level);
  }

  exporter::Config got = modified();
  EXPECT_FALSE(exporter::loadConfig(dir_.path(), got));  // a directory cannot be read
  EXPECT_EQ(got.Port, 1);
}

// A web_config_file that does not decode must reach the caller apart from the
// other mismatches, since the keys that did decode (a wider address) apply.
TEST_F(LoadConfigTest, WebConfigFileMismatchIsRefused) {
  struct Case {
    const char* name;
    const char* content;
    const char* webConfigFile;  // value after loading
    const char* address;
    const char* refused;        // part of the refusal, nullptr: none
  };
  const Case cases[] = {
      {"a path applies", "web_config_file: /etc/web.yml\n", "/etc/web.yml", "keep", nullptr},
      {"absent keeps it empty", "port: 9\n", "", "keep", nullptr},
      {"null clears it", "web_config_file: /a\nweb_config_file: ~\n", "", "keep", nullptr},
      {"a mapping is refused while the address applies",
       "address: 0.0.0.0\nweb_config_file:\n  tls: x\n", "", "0.0.0.0",
       "web_config_file: line 3: cannot unmarshal !!map into string"},
      {"a sequence is refused", "web_config_file: [a, b]\n", "", "keep",
       "line 1: cannot unmarshal !!seq into string"},
      {"a later bad value is refused, the earlier one stays",
       "web_config_file: /w.yml\nweb_config_file: {a: 1}\n", "/w.yml", "keep", "line 2:"},
      {"through an alias", "x: &m {a: 1}\nweb_config_file: *m\n", "", "keep", "cannot unmarshal !!map"},
      {"another key's mismatch is not refused", "port: abc\nweb_config_file: /w\n", "/w", "keep", nullptr},
      {"syntax error changes nothing", "web_config_file: [1\n", "", "keep", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("c.yaml", c.content);
    exporter::Config got = modified();
    // Starts as a set error, so a load that leaves the argument untouched fails the cases that
    // expect no refusal.
    Error refused = Error::New("stale");
    // The result is false even when the value is refused; the third argument alone carries the
    // refusal.
    EXPECT_FALSE(exporter::loadConfig(path, got, refused));
    EXPECT_EQ(got.WebConfigFile, c.webConfigFile);
    EXPECT_EQ(got.Address, c.address);
    if (c.refused == nullptr) {
      EXPECT_FALSE(refused) << refused.Message();
    } else {
      ASSERT_TRUE(refused);
      EXPECT_NE(refused.Message().find(path), std::string::npos) << refused.Message();
      EXPECT_NE(refused.Message().find(c.refused), std::string::npos) << refused.Message();
    }
  }
}

TEST_F(LoadConfigTest, SettingsFromFiles) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* error;
    const char* scrapeUri;
    bool insecure;
  };
  // Unlike a missing file, an existing one without a document reports "EOF". The "keys apply" case
  // also holds port, which must pass without an error.
  const Case cases[] = {
      {"missing file is no error", nullptr, "", "keep", false},
      {"empty file", "", "EOF", "keep", false},
      {"comments only", "# nothing\n", "EOF", "keep", false},
      {"lone document marker resets", "---\n", "", "", false},
      {"keys apply", "scrape_uri: https://h:9/m\ninsecure: yes\nport: 1\n", "", "https://h:9/m", true},
      {"mismatch keeps the keys that decoded", "insecure: \"true\"\nscrape_uri: u\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `true` into bool", "u", false},
      {"syntax error changes nothing", "scrape_uri: u\na: b: c\n",
       "yaml: line 2: mapping values are not allowed in this context", "keep", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.content == nullptr ? dir_ / "absent.yaml" : write("s.yaml", c.content);
    config::Settings got{"keep", false};
    const std::size_t before = openFiles();
    // An empty expected text stands for success, since Message() is empty when there is no error.
    EXPECT_EQ(config::Unpack(path, got).Message(), c.error);
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(got.ScrapeUri, c.scrapeUri);
    EXPECT_EQ(got.Insecure, c.insecure);
  }
}

TEST_F(LoadConfigTest, SettingsReadAndOpenFailures) {
  config::Settings got{"keep", false};
  // A directory opens but fails at the read, so the message has the decoder's prefix; the socket
  // below fails at the open and has none.
  EXPECT_EQ(config::Unpack(dir_.path(), got).Message(),
            "yaml: input error: read " + dir_.path() + ": is a directory");

  // A socket has a status but cannot be opened, even by root.
  const std::string socketPath = dir_ / "sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminating null, which the copy of size() + 1 bytes
  // includes.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Binding creates the socket's entry in the file system; nothing has to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Taken while fd is still open, so the test's own socket is in both counts.
  const std::size_t before = openFiles();
  EXPECT_EQ(config::Unpack(socketPath, got).Message(),
            "open " + socketPath + ": no such device or address");
  EXPECT_EQ(openFiles(), before);
  ::close(fd);
  EXPECT_EQ(got.ScrapeUri, "keep");
}

}  // namespace
}  // namespace kestrine
