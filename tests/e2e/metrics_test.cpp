// Scrapes of the real binary: values against statfs, formats, compression,
// gathering errors, and a volume list that cannot be read.

#include <signal.h>
#include <sys/statfs.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Gunzip(const std::string& in) {
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

std::string Unzstd(const std::string& in) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  ZSTD_initDStream(ds);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  std::string out;
  char buf[16384];
  size_t rc = 1;
  while (ib.pos < ib.size) {
    ZSTD_outBuffer ob{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(ds, &ob, &ib);
    if (ZSTD_isError(rc)) break;
    out.append(buf, ob.pos);
  }
  ZSTD_freeDStream(ds);
  return rc == 0 ? out : "<bad zstd>";
}

// The body as Python's gzip module reads it, checked by Python's zlib to be
// exactly one gzip member; "<bad gzip>" otherwise. Debian's interpreter, as
// the ecosystem tests use: a version manager's shim on the PATH takes
// seconds per start.
std::string PythonGunzip(Kestrine& k, const std::string& body) {
  k.WriteFile("body.gz", body);
  const std::string cmd = "/usr/bin/python3 -c '"
                          "import gzip, sys, zlib\n"
                          "b = open(sys.argv[1], \"rb\").read()\n"
                          "d = zlib.decompressobj(31)\n"
                          "out = d.decompress(b)\n"
                          "assert d.eof and not d.unused_data\n"
                          "assert gzip.decompress(b) == out\n"
                          "sys.stdout.buffer.write(out)' " +
                          k.Dir() + "/body.gz";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<bad gzip>";
  std::string out;
  char buf[16384];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return pclose(p) == 0 ? out : "<bad gzip>";
}

// Reads the family names out of a varint-delimited stream of MetricFamily
// messages (field 1 is the name).
bool ReadVarint(const std::string& s, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; pos < s.size() && shift < 64; shift += 7) {
    auto b = static_cast<uint8_t>(s[pos++]);
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}
std::vector<std::string> DelimitedFamilyNames(const std::string& body) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < body.size()) {
    uint64_t len;
    if (!ReadVarint(body, pos, len) || pos + len > body.size()) return {"<bad framing>"};
    std::string msg = body.substr(pos, len);
    pos += len;
    size_t p = 0;
    uint64_t key, n;
    if (!ReadVarint(msg, p, key) || key != ((1 << 3) | 2) || !ReadVarint(msg, p, n)) return {"<no name>"};
    names.push_back(msg.substr(p, n));
  }
  return names;
}

class Scrape : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = FreePort();
    // A 4 MiB tmpfs with exactly 1 MiB written gives values known in advance.
    k_ = StartListening(port_,
                        "log:\n  log_path: /var/log/scrape.log\nport: " + std::to_string(port_) +
                            "\nmonitor_volumes:\n"
                            "  - name: root\n    path: /\n"
                            "  - name: scratch\n    path: /var/log/vol\n"
                            "  - name: gone\n    path: /no/such/path\n",
                        "mkdir -p /var/log/vol && mount -t tmpfs -o size=4m tmpfs /var/log/vol && "
                        "dd if=/dev/zero of=/var/log/vol/fill bs=1M count=1 status=none || exit 98");
  }
  static void TearDownTestSuite() {
    Stop(*k_);
    k_.reset();
  }
  static std::unique_ptr<Kestrine> k_;
  static int port_;
};
std::unique_ptr<Kestrine> Scrape::k_;
int Scrape::port_ = 0;

TEST_F(Scrape, ValuesMatchStatfs) {
  HttpResponse r = Get(port_, "/metrics");
  ASSERT_EQ(r.status, 200);
  auto s = Samples(r.body);
  EXPECT_EQ(s.size(), 21u) << r.body;

  const std::string scratch = "{fstype=\"tmpfs\",name=\"scratch\",path=\"/var/log/vol\"}";
  EXPECT_EQ(s["volume_bytes_total" + scratch], "4.194304e+06");
  EXPECT_EQ(s["volume_bytes_used" + scratch], "1.048576e+06");
  EXPECT_EQ(s["volume_bytes_free" + scratch], "3.145728e+06");
  EXPECT_EQ(s["volume_gigabytes_total" + scratch], "0.00390625");
  EXPECT_EQ(s["volume_percent_used" + scratch], "0.25");

  const std::string gone = "{fstype=\"unknown\",name=\"gone\",path=\"/no/such/path\"}";
  EXPECT_EQ(s["volume_bytes_total" + gone], "0");
  EXPECT_EQ(s["volume_gigabytes_free" + gone], "0");
  EXPECT_EQ(s["volume_percent_used" + gone], "NaN");

  // The root file system may change a little between two looks; its size may not.
  struct statfs st {};
  ASSERT_EQ(statfs("/", &st), 0);
  double total = double(uint64_t(st.f_blocks) * uint64_t(st.f_bsize));
  std::string rootKey;
  for (const auto& [k, v] : s) {
    if (k.rfind("volume_bytes_total{", 0) == 0 && k.find("name=\"root\"") != std::string::npos) rootKey = k;
  }
  ASSERT_FALSE(rootKey.empty());
  EXPECT_DOUBLE_EQ(std::stod(s[rootKey]), total);
}

TEST_F(Scrape, FamiliesAreSortedWithHelpAndType) {
  HttpResponse r = Get(port_, "/metrics");
  std::vector<std::string> types;
  for (const auto& line : Lines(r.body)) {
    if (line.rfind("# TYPE ", 0) == 0) types.push_back(line);
  }
  EXPECT_EQ(types, (std::vector<std::string>{
                       "# TYPE volume_bytes_free gauge", "# TYPE volume_bytes_total gauge",
                       "# TYPE volume_bytes_used gauge", "# TYPE volume_gigabytes_free gauge",
                       "# TYPE volume_gigabytes_total gauge", "# TYPE volume_gigabytes_used gauge",
                       "# TYPE volume_percent_used gauge"}));
  EXPECT_THAT(r.body, HasSubstr("# HELP volume_percent_used Percentage of volume used\n"));
}

TEST_F(Scrape, CompressedBodiesDecodeToTheSameSamples) {
  struct Case {
    const char* acceptEncoding;
    const char* contentEncoding;
  } cases[] = {{"gzip", "gzip"}, {"zstd", "zstd"}, {"gzip;q=0.5, zstd", "zstd"}, {"gzip;q=0", ""}};
  auto plain = Samples(Get(port_, "/metrics").body);
  for (const auto& c : cases) {
    HttpResponse r = Get(port_, "/metrics", {{"Accept-Encoding", c.acceptEncoding}});
    ASSERT_EQ(r.status, 200) << c.acceptEncoding;
    EXPECT_EQ(r.Header("Content-Encoding"), c.contentEncoding) << c.acceptEncoding;
    std::string body = std::string(c.contentEncoding) == "gzip"   ? Gunzip(r.body)
                       : std::string(c.contentEncoding) == "zstd" ? Unzstd(r.body)
                                                                  : r.body;
    auto got = Samples(body);
    // Byte counts of "/" may move between scrapes; compare the set of series.
    ASSERT_EQ(got.size(), plain.size()) << c.acceptEncoding;
    for (auto a = got.begin(), b = plain.begin(); a != got.end(); ++a, ++b) EXPECT_EQ(a->first, b->first);
  }
}

// A list header sent on several lines is one list: the later line's choice
// must not be lost behind the first.
TEST_F(Scrape, ListHeadersOnSeveralLinesCountTogether) {
  HttpResponse z = Get(port_, "/metrics", {{"Accept-Encoding", "identity;q=0.1"}, {"Accept-Encoding", "gzip"}});
  ASSERT_EQ(z.status, 200);
  EXPECT_EQ(z.Header("Content-Encoding"), "gzip");
  EXPECT_FALSE(Samples(Gunzip(z.body)).empty());

  HttpResponse p = Get(port_, "/metrics",
                       {{"Accept", "text/plain;version=0.0.4;q=0.3"},
                        {"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                                   "encoding=delimited;q=0.7"}});
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.Header("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
            "escaping=underscores");
}

TEST_F(Scrape, ProtobufDelimitedWhenAsked) {
  HttpResponse r = Get(port_, "/metrics",
                       {{"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                                   "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
            "escaping=underscores");
  EXPECT_EQ(DelimitedFamilyNames(r.body),
            (std::vector<std::string>{"volume_bytes_free", "volume_bytes_total", "volume_bytes_used",
                                      "volume_gigabytes_free", "volume_gigabytes_total", "volume_gigabytes_used",
                                      "volume_percent_used"}));
}

TEST(ScrapeErrors, RepeatedVolumeFailsEveryScrape) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath(), "  - name: root\n    path: /\n"));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  for (int i = 0; i < 2; ++i) {
    HttpResponse r = Get(port, "/metrics", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.HasHeader("Content-Encoding"));
    EXPECT_THAT(r.body, StartsWith("An error has occurred while serving metrics:\n\n7 error(s) occurred:\n* "));
    EXPECT_THAT(r.body, HasSubstr("was collected before with the same name and label values"));
  }
  EXPECT_EQ(Get(port, "/healthz").status, 200);
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
  // Named at start, once, before any scrape.
  EXPECT_EQ(Count(k.Log(), "The volume list repeats the entry name=\"root\" path=\"/\": every scrape fails with "
                           "status 500 until it is listed once\n"),
            1u);
}

// Off by default, so the metrics stay the volumes' alone; on, the process's
// own figures and the build's version are served beside them.
TEST(ProcessMetrics, OnlyWhenAsked) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    Kestrine k;
    int port = FreePort();
    k.WriteConfig(BasicConfig(port, k.LogPath(), on ? "process_metrics: true\n" : ""));
    k.Start();
    ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
    HttpResponse r = Get(port, "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("volume_bytes_total{"));
    if (on) {
      for (const char* family : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                                 "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
                                 "process_start_time_seconds"}) {
        EXPECT_THAT(r.body, HasSubstr(std::string("\n") + family + " ")) << family;
      }
      EXPECT_THAT(r.body, HasSubstr("# TYPE process_cpu_seconds_total counter\n"));
      EXPECT_THAT(r.body, HasSubstr("\nkestrine_build_info{version=\"1.0.0\"} 1\n"));
    } else {
      EXPECT_THAT(r.body, Not(HasSubstr("process_")));
      EXPECT_THAT(r.body, Not(HasSubstr("kestrine_build_info")));
    }
    EXPECT_EQ(Stop(k), 0);
  }
}

// Replies of every size, the empty one included, are one gzip member that
// Python's decoder reads back to the plain body.
TEST(GzipClients, PythonReadsEveryReplySize) {
  for (int volumes : {0, 3, 60, 1000}) {
    Kestrine k;
    int port = FreePort();
    std::string config = "log:\n  log_path: " + k.LogPath() + "\nport: " + std::to_string(port) + "\n";
    if (volumes) config += "monitor_volumes:\n";
    for (int i = 0; i < volumes; ++i) config += "  - {name: v" + std::to_string(i) + ", path: /}\n";
    k.WriteConfig(config);
    k.Start();
    ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
    HttpResponse plain = Get(port, "/metrics");
    HttpResponse z = Get(port, "/metrics", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(z.status, 200) << volumes;
    EXPECT_EQ(z.Header("Content-Encoding"), "gzip") << volumes;
    const std::string body = PythonGunzip(k, z.body);
    ASSERT_NE(body, "<bad gzip>") << volumes;
    // The free bytes of "/" may move between the two scrapes: compare the series.
    auto got = Samples(body), want = Samples(plain.body);
    ASSERT_EQ(got.size(), want.size()) << volumes;
    for (auto a = got.begin(), b = want.begin(); a != got.end(); ++a, ++b) EXPECT_EQ(a->first, b->first);
    if (volumes == 0) {
      EXPECT_EQ(body, "");
    }
    k.Signal(SIGTERM);
    EXPECT_EQ(k.Wait(), 0);
  }
}

TEST(ScrapeErrors, EmptyVolumeListGivesAnEmptyBody) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig("log:\n  log_path: " + k.LogPath() + "\nport: " + std::to_string(port) + "\n");
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  HttpResponse r = Get(port, "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  HttpResponse z = Get(port, "/metrics", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(z.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(z.body), "");
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

TEST(VolumeList, UnreadableOrMalformedListExitsWithTwo) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file at all
    std::vector<std::string> args;
    const char* stderrHas;
  } cases[] = {
      {"missing", std::nullopt, {}, "no such file or directory"},
      {"missing, even for help", std::nullopt, {"-h"}, "no such file or directory"},
      {"malformed", std::string("monitor_volumes: [a, b\n"), {}, "yaml: "},
      {"wrong shape", std::string("monitor_volumes: 12\n"), {"--help"}, "cannot unmarshal"},
  };
  for (const auto& c : cases) {
    Kestrine k;
    if (c.content) k.WriteConfig(*c.content);
    EXPECT_EQ(k.Run(c.args), 2) << c.name;
    EXPECT_THAT(k.Stderr(), HasSubstr(c.stderrHas)) << c.name;
    EXPECT_EQ(k.Stdout(), "") << c.name;
  }
}

}  // namespace
}  // namespace kestrine::e2e
