/*
 * Checks how a YAML file becomes a VolumeConfig: the list entries, the timeout, the details and
 * mount-point flags, and whether the list key is present at all. The table-driven tests write a
 * case's text into a temporary directory, load it into a fresh config, then look at the returned
 * error and the decoded fields. A load can report an error and still fill in part of the config,
 * so several tables state the expected fields for failing input too. The last test covers paths
 * that cannot be opened or read.
 */
#include "volume/volume_list.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::volume {
namespace {


class VolumeListTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test goes on without its
  // directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // The file name is the same on every call, so the table loops rely on each write replacing the
  // text of the case before.
  std::string write(const std::string& content) { return dir_.Write("volumes.yaml", content); }

  support::TempDir dir_{"kestrine-volume-list"};
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattens the entries to pairs, which compare and print as plain containers. Order and repeats
// survive; MountPoint is dropped, so a comparison made this way does not cover it.
Entries entries(const VolumeConfig& c) {
  Entries out;
  for (const VolumeEntry& e : c.MonitorVolumes) out.emplace_back(e.Name, e.Path);
  return out;
}

TEST_F(VolumeListTest, DecodesEntriesLeniently) {
  struct Case {
    const char* name;
    const char* content;
    Entries want;
    const char* error;
  };
  // A value of the wrong type costs just that value: the scalar element is dropped while {a, /a}
  // after it is kept, and the sequence given as a name leaves the name empty but keeps the path
  // "/". A syntax error leaves no entries at all.
  const Case cases[] = {
      {"empty file", "", {}, ""},
      {"no key", "port: 9100\nlog: {level: info}\n", {}, ""},
      {"null value", "monitor_volumes:\n", {}, ""},
      {"empty sequence", "monitor_volumes: []\n", {}, ""},
      {"order and repeats kept, other keys ignored",
       "address: x\nmonitor_volumes:\n  - name: root\n    path: /\n    extra: 1\n"
       "  - name: root\n    path: /\n  - {path: /data}\n",
       {{"root", "/"}, {"root", "/"}, {"", "/data"}}, ""},
      {"other scalars give their source text, null gives empty",
       "monitor_volumes:\n  - name: 010\n    path: yes\n  - name: ~\n    path: 1.50\n",
       {{"010", "yes"}, {"", "1.50"}}, ""},
      {"a scalar where a sequence belongs", "monitor_volumes: /\n", {},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `/` into []config.VolumeEntry"},
      {"a scalar element", "monitor_volumes:\n  - /data\n  - {name: a, path: /a}\n", {{"a", "/a"}},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `/data` into config.VolumeEntry"},
      {"a sequence for a name", "monitor_volumes:\n  - name: [a]\n    path: /\n", {{"", "/"}},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"malformed YAML", "monitor_volumes:\n  - name: a\n   path: /\n", {},
       "yaml: line 3: did not find expected '-' indicator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeConfig got;
    Error err = LoadConfig(write(c.content), got);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(entries(got), c.want);
  }
}

// How long a scrape waits for each volume; absent or 0 waits as long as it takes.
TEST_F(VolumeListTest, DecodesTheVolumeTimeout) {
  struct Case {
    const char* content;
    std::int64_t wantNs;
    bool wantError;
  };
  // Durations are held in nanoseconds, so 1.5s is 1.5 x 1'000'000'000 = 1'500'000'000. A bare 0
  // needs no unit.
  const Case cases[] = {
      {"monitor_volumes: []\n", 0, false},
      {"volume_timeout: 1s\n", 1'000'000'000, false},
      {"volume_timeout: 1.5s\nmonitor_volumes: [{name: a, path: /}]\n", 1'500'000'000, false},
      {"volume_timeout: 250ms\n", 250'000'000, false},
      {"volume_timeout: 0\n", 0, false},
      {"volume_timeout: soon\n", 0, true},
      {"volume_timeout: [1s]\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    VolumeConfig got;
    Error err = LoadConfig(write(c.content), got);
    EXPECT_EQ(static_cast<bool>(err), c.wantError) << err.Message();
    // Checked after errors as well: a rejected timeout leaves 0, the same value as no limit, so
    // only the error tells the two apart.
    EXPECT_EQ(got.VolumeTimeout.ns, c.wantNs);
  }
}

// The opt-in keys: volume_details at the top, mount_point per entry; a value
// of the wrong shape is a decoding error like volume_timeout's.
TEST_F(VolumeListTest, DecodesTheDetailsAndTheMountCheck) {
  struct Case {
    const char* content;
    bool details;
    std::vector<bool> mountPoints;
    bool wantError;
  };
  // An unquoted no is accepted as false, while other words are errors. In the last case the bad
  // flag does not remove its entry, which stays in the list with the flag false.
  const Case cases[] = {
      {"monitor_volumes: [{name: a, path: /}]\n", false, {false}, false},
      {"volume_details: true\nmonitor_volumes: [{name: a, path: /, mount_point: true}, {name: b, path: /b}]\n",
       true, {true, false}, false},
      {"volume_details: false\nmonitor_volumes: [{name: a, path: /, mount_point: no}]\n", false, {false}, false},
      {"volume_details: maybe\n", false, {}, true},
      {"volume_details: [true]\n", false, {}, true},
      {"monitor_volumes: [{name: a, path: /, mount_point: sometimes}]\n", false, {false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    VolumeConfig got;
    Error err = LoadConfig(write(c.content), got);
    EXPECT_EQ(static_cast<bool>(err), c.wantError) << err.Message();
    EXPECT_EQ(got.VolumeDetails, c.details);
    std::vector<bool> mountPoints;
    // One flag is copied per entry, so comparing the vectors also checks how many entries were
    // decoded.
    for (const VolumeEntry& e : got.MonitorVolumes) mountPoints.push_back(e.MountPoint);
    EXPECT_EQ(mountPoints, c.mountPoints);
  }
}

// Whether the file names monitor_volumes at all, which a reload insists on.
TEST_F(VolumeListTest, SaysWhetherTheListIsNamed) {
  struct Case {
    const char* content;
    Listing want;
  };
  // Only a key at the top level counts, whatever its value: null and [] are both listed, but the
  // same key nested under log is not. A merge key lifts the aliased mapping's keys to the top
  // level, so a list that arrives that way counts as well.
  const Case cases[] = {
      {"", Listing::kNoDocument},
      {"# only a comment\n\n", Listing::kNoDocument},
      {"port: 9100\n", Listing::kNoKey},
      {"monitor_volume: [{name: a, path: /}]\n", Listing::kNoKey},
      {"log: {monitor_volumes: []}\n", Listing::kNoKey},
      {"monitor_volumes: []\n", Listing::kListed},
      {"monitor_volumes:\n", Listing::kListed},
      {"monitor_volumes: [{name: a, path: /}]\n", Listing::kListed},
      {"base: &b {monitor_volumes: [{name: a, path: /}]}\n<<: *b\n", Listing::kListed},
      {"base: &b {monitor_volumes: []}\n<<: [*b]\n", Listing::kListed},
      {"base: &b {monitor_volumes: []}\n!!merge <<: *b\n", Listing::kListed},
      // Quoted, it is an ordinary key the decoder skips: the list stays empty.
      {"base: &b {monitor_volumes: [{name: a, path: /}]}\n\"<<\": *b\n", Listing::kNoKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    VolumeConfig got;
    // Files without the key, even empty ones, load without error, so Listed is what tells them
    // from a file with an empty list.
    ASSERT_FALSE(LoadConfig(write(c.content), got));
    EXPECT_EQ(got.Listed, c.want);
  }
}

TEST_F(VolumeListTest, ReadErrorsNameThePath) {
  VolumeConfig got;
  const std::string missing = dir_ / "absent.yaml";
  EXPECT_EQ(LoadConfig(missing, got).Message(), "open " + missing + ": no such file or directory");
  // A directory can be opened for reading and fails only at the read, hence "read" here and "open"
  // for the absent file.
  EXPECT_EQ(LoadConfig(dir_.path(), got).Message(), "read " + dir_.path() + ": is a directory");
  EXPECT_TRUE(got.MonitorVolumes.empty());
}

}  // namespace
}  // namespace kestrine::volume
