// kestrine-check's checks, from files written on the spot: what each finds,
// on which line, and the exit status it adds up to.

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/command.hpp"
#include "check/config_check.hpp"
#include "check/nearest_key.hpp"
#include "check/volume_list_check.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::check {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the checks on YAML written to a temporary folder and judges the `Report` they fill by its
// exit status and part of its rendered text. Status 0 goes with no findings, 1 with warnings and 2
// with an error. Two tables of `Expected` rows drive `CheckVolumeList` and `CheckConfigFile`
// through parameterised tests that end in `expectFindings`. Separate tests take the cases a row
// cannot hold, such as a hung volume, an absent file or file permissions. The last tests cover key
// suggestions, argument parsing and the whole command with its summary line.
struct Expected {
  const char* name;
  const char* text;
  int status;
  const char* finding;  // a part of the rendered findings; "" for none at all
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Expected`. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.name; }

// With the default options the probes look at the real file system, so rows rely on `/` being
// there; the hung-volume test passes a replaced probe instead.
Report checkList(const std::string& path, VolumeListCheck options = {}) {
  Report report;
  CheckVolumeList(path, options, report);
  return report;
}

// The exit status, and `finding` among the findings; none at all when empty.
void expectFindings(const Report& report, int status, const std::string& finding) {
  const std::string rendered = report.Render();
  EXPECT_EQ(report.ExitStatus(), status) << rendered;
  // An empty `finding` needs its own branch: `HasSubstr("")` matches every text and would let a
  // row that expects silence pass with findings present.
  if (finding.empty()) {
    EXPECT_THAT(rendered, IsEmpty());
  } else {
    EXPECT_THAT(rendered, HasSubstr(finding)) << rendered;
  }
}

// Holds no state. The type ties a table to its test, so volume lists and configurations stay apart
// although both use `Expected` rows.
class VolumeListCheckTest : public ::testing::TestWithParam<Expected> {};

TEST_P(VolumeListCheckTest, FindsWhatTheServiceWouldSay) {
  support::TempDir dir;
  const Expected& e = GetParam();
  const std::string path = dir.Write("kestrine.yaml", e.text);
  // Rows leave out the path because the folder is only known at run time: "4: warning" becomes
  // "<path>:4: warning", which also keeps it from matching inside "14: warning". Findings without
  // a line start with a space, as in " error: no monitor_volumes". An empty finding must stay
  // empty, or rows without findings would look for the path in an empty report.
  expectFindings(checkList(path), e.status, *e.finding == '\0' ? "" : path + ":" + e.finding);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, VolumeListCheckTest,
    ::testing::Values(
        Expected{"Good", "monitor_volumes:\n  - name: root\n    path: /\n", 0, ""},
        Expected{"GoodBesideTheConfiguration",
                 "log:\n  level: info\naddress: 127.0.0.1\nport: 9\nscrape_uri: \"\"\nvolume_details: true\n"
                 "volume_timeout: 2s\nmonitor_volumes:\n  - name: root\n    path: /\n    mount_point: yes\n",
                 0, ""},
        Expected{"MountpointTypo", "monitor_volumes:\n  - name: root\n    path: /\n    mountpoint: true\n", 1,
                 "4: warning: unknown key \"mountpoint\" in monitor_volumes entry, ignored: did you mean "
                 "\"mount_point\"?"},
        Expected{"VolumeDetailTypo", "volume_detail: true\nmonitor_volumes:\n  - {name: root, path: /}\n", 1,
                 "1: warning: unknown key \"volume_detail\", ignored: did you mean \"volume_details\"?"},
        Expected{"NestedLogTypo", "log:\n  levle: info\nmonitor_volumes: [{name: root, path: /}]\n", 1,
                 "2: warning: unknown key \"levle\" in log, ignored: did you mean \"level\"?"},
        Expected{"UnknownWithoutNeighbour", "colour: blue\nmonitor_volumes: [{name: root, path: /}]\n", 1,
                 "1: warning: unknown key \"colour\", ignored\n"},
        Expected{"RepeatedEntry",
                 "monitor_volumes:\n  - name: root\n    path: /\n  - name: other\n    path: /\n"
                 "  - name: root\n    path: /\n",
                 2, "6: error: repeats the entry name=\"root\" path=\"/\" of line 2"},
        Expected{"EntryWithoutPath", "monitor_volumes:\n  - name: root\n", 1,
                 "2: warning: an entry without path: \"root\""},
        Expected{"EntryWithoutName", "monitor_volumes:\n  - path: /\n", 1, "2: warning: an entry without name"},
        Expected{"NoMonitorVolumes", "address: 127.0.0.1\n", 2, " error: no monitor_volumes"},
        Expected{"MonitorVolumesThroughAMergeKey", "base: &b\n  monitor_volumes: [{name: root, path: /}]\n<<: *b\n", 1,
                 "1: warning: unknown key \"base\", ignored"},
        Expected{"EmptyList", "monitor_volumes: []\n", 1, "1: warning: monitor_volumes lists no volume"},
        Expected{"EmptyFile", "# nothing yet\n", 2, " error: holds no document"},
        Expected{"DetailsNotABoolean", "volume_details: maybe\nmonitor_volumes: [{name: root, path: /}]\n", 2,
                 "1: error: cannot unmarshal !!str `maybe` into bool: kestrine does not start with it"},
        Expected{"ListNotASequence", "monitor_volumes: root\n", 2,
                 "1: error: cannot unmarshal !!str `root` into []config.VolumeEntry"},
        Expected{"BadYaml", "monitor_volumes:\n  - name: root\n   path: /\n", 2, "3: error: "},
        Expected{"MissingPath", "monitor_volumes:\n  - name: gone\n    path: /nonexistent/kestrine-check\n", 1,
                 "2: warning: path \"/nonexistent/kestrine-check\" of \"gone\": no such file or directory"},
        Expected{"AliasedEntryTypo",
                 "base: &b {name: root, path: /, mountpoint: true}\nmonitor_volumes:\n  - *b\n  - <<: *b\n"
                 "    name: again\n",
                 1, "1: warning: unknown key \"mountpoint\" in monitor_volumes entry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeListCheck, AMountPointPathWithNothingMountedWarns) {
  support::TempDir dir;
  const std::string path = dir.Write(
      "kestrine.yaml", "monitor_volumes:\n  - name: backup\n    path: " + dir.path() + "\n    mount_point: true\n");
  const Report report = checkList(path);
  EXPECT_EQ(report.ExitStatus(), 1);
  EXPECT_THAT(report.Render(), HasSubstr(":2: warning: path \"" + dir.path() + "\" of \"backup\": not a mount point"));
}

// `absent.yaml` is never written. A missing volume list is an error with status 2, whereas a
// missing main configuration is only a warning.
TEST(VolumeListCheck, AnUnreadableFileIsRefused) {
  support::TempDir dir;
  const Report report = checkList(dir / "absent.yaml");
  EXPECT_EQ(report.ExitStatus(), 2);
  EXPECT_THAT(report.Render(), HasSubstr("no such file or directory: kestrine does not start with it"));
}

TEST(VolumeListCheck, AHungVolumeIsReportedWithinTheLimit) {
  support::TempDir dir;
  const std::string path = dir.Write(
      "kestrine.yaml", "monitor_volumes:\n  - {name: dead, path: /mnt/dead}\n  - {name: after, path: /mnt/after}\n");
  // Held until the test ends, so the probing thread then finishes.
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied, so the probe captures its own copy by value, which keeps the
  // shared state alive even if the probing thread outlasts this test's locals.
  std::shared_future<void> released = release->get_future().share();
  VolumeListCheck options;
  options.probes.statfs = [released](const char*, struct statfs*) {
    released.wait();
    return 0;
  };
  // The message expected below spells this limit as "0.2 s"; the two have to change together.
  options.probeLimit = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  const Report report = checkList(path, options);
  const auto took = std::chrono::steady_clock::now() - start;
  // Has to come after `checkList` returns: released earlier, the probe could answer within the
  // limit and there would be no hang to report.
  release->set_value();
  EXPECT_EQ(report.ExitStatus(), 1);
  const std::string rendered = report.Render();
  EXPECT_THAT(rendered, HasSubstr(":2: warning: path \"/mnt/dead\" of \"dead\": did not answer within 0.2 s"));
  // After one volume hangs, the next is reported as not examined rather than left out, so the
  // report still accounts for it on its own line.
  EXPECT_THAT(rendered, HasSubstr(":3: warning: path \"/mnt/after\" of \"after\": not examined"));
  // A check that waited for the probe itself would never get here, since the release comes after
  // it. This bound catches waits far beyond the 200 ms limit and leaves room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(5));
}

class ConfigCheckTest : public ::testing::TestWithParam<Expected> {};

TEST_P(ConfigCheckTest, FindsWhatTheServiceWouldSay) {
  support::TempDir dir;
  const Expected& e = GetParam();
  dir.Write("web-unknown.yml", "tls_server_config:\n  cert_fle: x\n");
  dir.Write("web-rate.yml", "rate_limit:\n  interval: 1s\n  burst: 0\n");
  std::string text = e.text;
  // Replaces each `@DIR@` mark, five characters long, until none is left. The search restarts from
  // the beginning, so the folder's path must not contain the mark itself.
  for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir.path());
  const std::string path = dir.Write("config.yaml", text);
  Report report;
  CheckConfigFile(path, report);
  // No path is put in front here, because a finding may lie in the web configuration instead of
  // `config.yaml`; rows bring their own ":1:" or "web-unknown.yml:2:".
  expectFindings(report, e.status, e.finding);
}

// Status 1 marks values the service can pass over, status 2 those it refuses to start with: `port:
// abc` keeps the default, while 70000 is a number but no TCP port. A bare `log:` is null and
// leaves `max_size` empty, which is refused. Missing writes an empty file, which gives no finding,
// unlike a file that is absent.
INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigCheckTest,
    ::testing::Values(
        Expected{"Good", "log:\n  level: INFO\n  max_size: 10MiB\nport: 9100\nmetricsPath: /m\ninsecure: true\n", 0,
                 ""},
        Expected{"BadMaxSize", "log:\n  max_size: 10XB\n", 2,
                 ":2: error: max_size \"10XB\": unhandled size name: xb: kestrine does not start with it"},
        Expected{"NullLogClearsMaxSize", "log:\n", 2, "error: max_size \"\""},
        Expected{"PortNotANumber", "port: abc\n", 1,
                 ":1: warning: cannot unmarshal !!str `abc` into int: the key keeps its default"},
        Expected{"InsecureQuoted", "insecure: \"true\"\n", 1, ":1: warning: cannot unmarshal !!str `true` into bool"},
        Expected{"UnknownLevel", "log:\n  level: verbose\n", 1, ":2: warning: unknown log level \"verbose\""},
        Expected{"MetricsPathTaken", "metricsPath: /healthz\n", 2,
                 ":1: error: metrics path \"/healthz\" is taken by a built-in route"},
        Expected{"PortOutOfRange", "port: 70000\n", 2, ":1: error: port 70000 is not a TCP port"},
        Expected{"MetricsPathNotRooted", "metricsPath: metrics\n", 2,
                 ":1: error: metrics path \"metrics\" does not start with \"/\""},
        Expected{"MetricsPathEmpty", "metricsPath: \"\"\n", 2, ":1: error: metrics path \"\" does not start"},
        Expected{"CamelCaseTypo", "metricspath: /m\n", 1, "did you mean \"metricsPath\"?"},
        Expected{"WebConfigNotAPath", "web_config_file: [a]\n", 2,
                 ":1: error: cannot unmarshal !!seq into string: kestrine does not start with it"},
        Expected{"WebConfigMissing", "web_config_file: @DIR@/none.yml\n", 2,
                 "none.yml: no such file or directory"},
        Expected{"WebConfigUnknownKey", "web_config_file: @DIR@/web-unknown.yml\n", 2,
                 "web-unknown.yml:2: error: unknown key \"cert_fle\""},
        Expected{"WebConfigRateLimit", "web_config_file: @DIR@/web-rate.yml\n", 2, "web-rate.yml"},
        Expected{"SyntaxError", "port: [\n", 1, "warning: "},
        Expected{"Missing", "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCheck, AnAbsentFileMeansTheDefaults) {
  support::TempDir dir;
  Report report;
  CheckConfigFile(dir / "absent.yaml", report);
  EXPECT_EQ(report.ExitStatus(), 1);
  EXPECT_THAT(report.Render(), HasSubstr("kestrine starts on the built-in defaults"));
}

TEST(ConfigCheck, AWorldReadableWebConfigurationWarns) {
  support::TempDir dir;
  const std::string web = dir.Write("web.yml", "basic_auth_users: {}\n");
  // Sets the mode outright, so the result does not depend on the umask. The file lists no users,
  // so the warning does not need an actual password to be present.
  ASSERT_EQ(::chmod(web.c_str(), 0644), 0);
  Report report;
  CheckWebConfig(web, ::geteuid(), report);
  EXPECT_EQ(report.ExitStatus(), 1);
  EXPECT_THAT(report.Render(), HasSubstr(web + ": warning: holds secrets and can be read by other accounts"));
}

// An empty `nearest` means no suggestion. "mountpoint" is one insertion away from "mount_point",
// while "volumes" needs seven to become "volume_details" and gets none.
TEST(NearestKey, NamesOnlyCloseKeys) {
  const std::vector<std::string> known{"name", "path", "mount_point", "volume_details", "metricsPath", "log_path"};
  struct Case {
    const char* key;
    const char* nearest;
  };
  for (const Case& c : {Case{"mountpoint", "mount_point"}, Case{"mount-point", "mount_point"},
                        Case{"volume_detail", "volume_details"}, Case{"metricspath", "metricsPath"},
                        Case{"MetricsPath", "metricsPath"}, Case{"nmae", "name"}, Case{"logpath", "log_path"},
                        Case{"colour", ""}, Case{"x", ""}, Case{"volumes", ""}}) {
    EXPECT_EQ(NearestKey(c.key, known), c.nearest) << c.key;
  }
  // Swapping two neighbouring letters counts as one edit, not two substitutions, which puts "nmae"
  // at distance 1 from "name".
  EXPECT_EQ(EditDistance("ab", "ba"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
}

TEST(CheckArgs, Parses) {
  // The `--` ends the options, so "-b.yaml" is taken as a volume list despite its dash.
  Result<CheckArgs> a = ParseCheckArgs({"-c", "/x.yaml", "--allow-warnings", "a.yaml", "--", "-b.yaml"});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->configPath, "/x.yaml");
  EXPECT_TRUE(a->allowWarnings);
  EXPECT_EQ(a->volumeLists, (std::vector<std::string>{"a.yaml", "-b.yaml"}));

  Result<CheckArgs> d = ParseCheckArgs({"--config=/y.yaml", "-q"});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->configPath, "/y.yaml");
  EXPECT_TRUE(d->quiet);
  // With no file named, the list falls back to the default path instead of staying empty.
  EXPECT_EQ(d->volumeLists, (std::vector<std::string>{"/etc/tarsk-exporter/kestrine.yaml"}));

  EXPECT_EQ(ParseCheckArgs({"--verbose"}).error().Message(), "unknown option --verbose");
  EXPECT_EQ(ParseCheckArgs({"-c"}).error().Message(), "-c needs a file");
}

TEST(RunCheck, WarningsPassOnlyWhenAllowed) {
  support::TempDir dir;
  const std::string path = dir.Write("kestrine.yaml", "monitor_volumes:\n  - name: root\n    path: /\n    mountpoint: true\n");
  CheckArgs args;
  args.volumeLists = {path};
  std::string out, err;
  EXPECT_EQ(RunCheck(args, {}, out, err), 1);
  // The exact comparison also shows that `out` holds the summary alone, without the text of the
  // warning.
  EXPECT_EQ(out, path + ": kestrine would accept them, with 1 warning\n");
  args.allowWarnings = true;
  // Emptied so that later comparisons see only what the next run writes.
  out.clear();
  EXPECT_EQ(RunCheck(args, {}, out, err), 0);

  const std::string broken = dir.Write("broken.yaml", "volume_details: maybe\n");
  args.volumeLists = {broken};
  out.clear();
  // `allowWarnings` is still set, so this shows that it does not excuse errors. The file also
  // lacks `monitor_volumes`, yet the summary counts one error: the value of the wrong type is the
  // only one reported.
  EXPECT_EQ(RunCheck(args, {}, out, err), 2);
  EXPECT_THAT(out, HasSubstr("kestrine would refuse them: 1 error, 0 warnings"));
}

}  // namespace
}  // namespace kestrine::check
