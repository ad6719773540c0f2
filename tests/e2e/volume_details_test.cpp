// The details of a volume against real mounts: inodes of a tmpfs with a
// small inode table, read-only mounts, why a volume failed, and a path that
// must be a mount point before and after something is mounted there.

#include <signal.h>
#include <sys/statfs.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;

std::string Labels(const std::string& fstype, const std::string& name, const std::string& path) {
  return "{fstype=\"" + fstype + "\",name=\"" + name + "\",path=\"" + path + "\"}";
}

std::string ErrorSeries(const std::string& error, const std::string& fstype, const std::string& name,
                        const std::string& path) {
  return "volume_error{error=\"" + error + "\",fstype=\"" + fstype + "\",name=\"" + name + "\",path=\"" + path +
         "\"}";
}

class VolumeDetails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = FreePort();
    const std::string list =
        "volume_details: true\n"
        "log:\n  log_path: /var/log/exporter.log\nport: " + std::to_string(port_) +
        "\nmonitor_volumes:\n"
        "  - {name: inodes, path: /var/log/inodes}\n"
        "  - {name: ro, path: /var/log/ro}\n"
        "  - {name: robind, path: /var/log/robind}\n"
        "  - {name: rw, path: /var/log/rw}\n"
        "  - {name: backup, path: /var/log/backup, mount_point: true}\n"
        "  - {name: mounted, path: /var/log/rw, mount_point: true}\n"
        "  - {name: gone, path: /no/such/path}\n"
        "  - {name: locked, path: /var/log/locked/inner}\n"
        "  - {name: nul, path: \"/var/log/rw\\0/x\"}\n";
    // The service runs without the capabilities that let root past file
    // modes, so that a locked directory refuses it as it would refuse a user.
    const std::string setup =
        "mkdir -p /var/log/inodes /var/log/ro /var/log/rosrc /var/log/robind /var/log/rw /var/log/backup "
        "/var/log/locked/inner && chmod 000 /var/log/locked && "
        "mount -t tmpfs -o size=4m,nr_inodes=100 tmpfs /var/log/inodes && "
        "mkdir /var/log/inodes/a /var/log/inodes/b && touch /var/log/inodes/c && "
        "mount -t tmpfs -o size=1m tmpfs /var/log/ro && mount -o remount,ro /var/log/ro && "
        "mount -t tmpfs -o size=1m tmpfs /var/log/rosrc && mount --bind /var/log/rosrc /var/log/robind && "
        "mount -o remount,bind,ro /var/log/robind && "
        "mount -t tmpfs -o size=2m tmpfs /var/log/rw || exit 98\n"
        "bin=$3; shift 3; exec setpriv --bounding-set=-dac_override,-dac_read_search \"$bin\" \"$@\"";
    k_ = StartListening(port_, list, setup);
  }
  static void TearDownTestSuite() {
    Stop(*k_);
    k_.reset();
  }
  // Runs `command` in the service's mount namespace.
  static int InService(const std::string& command) {
    return std::system(("nsenter -t " + std::to_string(k_->Pid()) + " -m sh -c '" + command + "'").c_str());
  }
  static std::string Log() { return ReadFile(k_->DefaultLogPath()); }
  static std::unique_ptr<Kestrine> k_;
  static int port_;
};
std::unique_ptr<Kestrine> VolumeDetails::k_;
int VolumeDetails::port_ = 0;

TEST_F(VolumeDetails, InodesAndReadOnlyFromRealMounts) {
  HttpResponse r = Get(port_, "/metrics");
  ASSERT_EQ(r.status, 200) << k_->Stderr();
  auto s = Samples(r.body);
  // A tmpfs with nr_inodes=100 holding two directories and a file; its root
  // takes one inode too.
  const std::string inodes = Labels("tmpfs", "inodes", "/var/log/inodes");
  EXPECT_EQ(s["volume_inodes_total" + inodes], "100") << r.body;
  EXPECT_EQ(s["volume_inodes_free" + inodes], "96");
  EXPECT_EQ(s["volume_inodes_used" + inodes], "4");
  EXPECT_EQ(s["volume_readonly" + inodes], "0");
  EXPECT_EQ(s[ErrorSeries("", "tmpfs", "inodes", "/var/log/inodes")], "0");

  for (const char* name : {"ro", "robind"}) {
    const std::string path = std::string("/var/log/") + name;
    EXPECT_EQ(s["volume_readonly" + Labels("tmpfs", name, path)], "1") << name;
    EXPECT_EQ(s[ErrorSeries("", "tmpfs", name, path)], "0") << name;
  }
  EXPECT_EQ(s["volume_readonly" + Labels("tmpfs", "rw", "/var/log/rw")], "0");
  EXPECT_EQ(s[ErrorSeries("", "tmpfs", "mounted", "/var/log/rw")], "0");
  EXPECT_EQ(s["volume_bytes_total" + Labels("tmpfs", "mounted", "/var/log/rw")], "2.097152e+06");
}

TEST_F(VolumeDetails, FailedVolumesSayWhy) {
  auto s = Samples(Get(port_, "/metrics").body);
  const struct {
    const char* name;
    std::string path;
    const char* error;
  } cases[] = {
      {"gone", "/no/such/path", "no such file or directory"},
      {"locked", "/var/log/locked/inner", "permission denied"},
      {"nul", std::string("/var/log/rw\0/x", 14), "invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s[ErrorSeries(c.error, "unknown", c.name, c.path)], "1");
    EXPECT_EQ(s["volume_bytes_total" + Labels("unknown", c.name, c.path)], "0");
    EXPECT_EQ(s["volume_percent_used" + Labels("unknown", c.name, c.path)], "NaN");
    EXPECT_EQ(s["volume_inodes_total" + Labels("unknown", c.name, c.path)], "0");
  }
}

// The backup volume reports nothing of the file system under it until its
// own is mounted, and the log says so once each way.
TEST_F(VolumeDetails, AnUnmountedMountPointFailsUntilMounted) {
  const std::string backup = Labels("unknown", "backup", "/var/log/backup");
  auto s = Samples(Get(port_, "/metrics").body);
  EXPECT_EQ(s[ErrorSeries("not a mount point", "unknown", "backup", "/var/log/backup")], "1");
  EXPECT_EQ(s["volume_bytes_total" + backup], "0");
  EXPECT_EQ(s["volume_percent_used" + backup], "NaN");
  Get(port_, "/metrics");
  EXPECT_EQ(Count(Log(), "volume backup (/var/log/backup) is not a mount point"), 1u) << Log();

  ASSERT_EQ(InService("mount -t tmpfs -o size=3m,nr_inodes=50 tmpfs /var/log/backup"), 0);
  s = Samples(Get(port_, "/metrics").body);
  const std::string mounted = Labels("tmpfs", "backup", "/var/log/backup");
  EXPECT_EQ(s[ErrorSeries("", "tmpfs", "backup", "/var/log/backup")], "0");
  EXPECT_EQ(s["volume_bytes_total" + mounted], "3.145728e+06");
  EXPECT_EQ(s["volume_inodes_total" + mounted], "50");
  EXPECT_EQ(s.count("volume_bytes_total" + backup), 0u);
  EXPECT_EQ(Count(Log(), "volume backup (/var/log/backup) is a mount point again"), 1u) << Log();

  ASSERT_EQ(InService("umount /var/log/backup"), 0);
  s = Samples(Get(port_, "/metrics").body);
  EXPECT_EQ(s[ErrorSeries("not a mount point", "unknown", "backup", "/var/log/backup")], "1");
  EXPECT_EQ(Count(Log(), "volume backup (/var/log/backup) is not a mount point"), 2u) << Log();
}

// Without the key the reply has the seven families only, whatever else the
// entries ask.
TEST(VolumeDetailsOff, SevenFamiliesAsBefore) {
  Kestrine k;
  const int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath(), "  - {name: gone, path: /no/such/path}\n"));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  HttpResponse r = Get(port, "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", "10"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Samples(r.body).size(), 14u) << r.body;
  EXPECT_THAT(r.body, ::testing::Not(HasSubstr("volume_error")));
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

}  // namespace
}  // namespace kestrine::e2e
