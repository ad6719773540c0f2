// The prepared frame against the registry's own gathering: for every volume
// list, statfs reading, format and compression, a scrape through the frame
// must give the reply that checking, sorting and encoding the samples gives.

#include "volume/volume_frame.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exposition/const_collector.hpp"
#include "exposition/metrics_registry.hpp"
#include "exposition/scrape.hpp"
#include "fake_statfs.hpp"
#include "volume/registry.hpp"
#include "volume/volume_collector.hpp"

namespace kestrine::volume {
namespace {

using testing::FakeFs;
using testing::FakeStatfs;

// The same collector without its frame: the registry gathers it sample by sample.
class WithoutFrame : public exposition::Collector {
 public:
  // The wrapped registry is shared, not copied: the pair built below keeps it alive through this
  // pointer as well as through its framed side.
  explicit WithoutFrame(std::shared_ptr<Registry> r) : r_(std::move(r)) {}
  // Describe and Collect are the two calls passed on. Nothing else of the wrapped registry shows
  // through, so its frame stays hidden and the outer registry has to check, sort and encode the
  // samples itself.
  void Describe(std::vector<const exposition::Desc*>& out) const override { r_->Describe(out); }
  void Collect(exposition::SampleSink& out) const override { r_->Collect(out); }

 private:
  std::shared_ptr<Registry> r_;
};

// Two outer registries over the same volumes: `framed` holds them directly, `plain` through
// WithoutFrame. The plain one is the reference that the framed one's replies are held against.
struct Pair {
  std::unique_ptr<exposition::MetricsRegistry> framed = std::make_unique<exposition::MetricsRegistry>();
  std::unique_ptr<exposition::MetricsRegistry> plain = std::make_unique<exposition::MetricsRegistry>();
};

// Builds one collector and registers it on both sides. The probes are therefore shared too: a fake
// that counts its calls or changes its answers sees the scrapes of both registries in one
// sequence.
Pair registries(const std::vector<VolumeOption>& list, VolumeProbes probes, bool details = false) {
  VolumeOpts opts;
  for (const auto& v : list) opts.Volume.push_back(std::make_shared<VolumeOption>(v));
  opts.Details = details;
  auto volumes = NewRegistry();
  volumes->Register(NewVolumeCollector(std::move(opts), std::move(probes)));
  Pair p;
  // Register returns something that reads as true when it refuses a collector, so false is the
  // good outcome on both sides.
  EXPECT_FALSE(p.framed->Register(volumes));
  EXPECT_FALSE(p.plain->Register(std::make_shared<WithoutFrame>(volumes)));
  return p;
}

// The prefix stops after "encoding=", and the entries below complete it. The empty string is an
// absent Accept header, which gets the plain text format.
constexpr const char* kProto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
const std::vector<std::string> kAccepts = {"", std::string(kProto) + "delimited", std::string(kProto) + "text",
                                           std::string(kProto) + "compact-text"};

// Scrapes both registries in every format and compression; returns the
// statuses of the plain text replies.
void expectSameReplies(const Pair& p, int wantStatus) {
  // Four formats times three encodings make twelve combinations, each scraped once per registry. A
  // fake used here thus has to give readings that come out alike in two scrapes made one after the
  // other.
  for (const std::string& accept : kAccepts) {
    for (const char* encoding : {"", "gzip", "zstd"}) {
      SCOPED_TRACE(accept + " / " + encoding);
      const exposition::ScrapeReply framed = exposition::Scrape(*p.framed, accept, encoding);
      const exposition::ScrapeReply plain = exposition::Scrape(*p.plain, accept, encoding);
      // The reference is checked against the expected status first. Without this, two replies that
      // failed in the same way would pass as equal.
      EXPECT_EQ(plain.status, wantStatus);
      EXPECT_EQ(framed.status, plain.status);
      EXPECT_EQ(framed.headers, plain.headers);
      // Bodies are compared as sent, compressed bytes included, so both sides must hand the
      // compressor the same input and get the same output from it.
      EXPECT_EQ(framed.body, plain.body);
    }
  }
}

// Every fstype of the table, one file system it does not know, and failure.
const FakeFs kTypes[] = {
    {0x01021994, 1024, 512, 256, 4096, 4096},          // tmpfs
    testing::kWorkedExt4,                              // ext4
    {0x52654973, 1, 1, 1, 512, 512},                   // reiserfs
    {0x5346544E, 7, 3, 3, 65536, 65536},               // ntfs
    testing::kHalfFullXfs,                             // xfs
    {0x9123683E, 123456789, 1000, 999, 4096, 4096},    // btrfs
    {0x61756673, 0, 0, 0, 4096, 4096},                 // aufs with no blocks: NaN
    {0x794C7630, 99, 98, 97, 1, 1},                    // overlayfs
    {0xF15F, ~0ull, 5, 3, 1 << 20, 1 << 20},           // ecryptfs, sizes that wrap
    {0x4d44, 1000, 10, 10, 512, 512},                  // vfat: "unknown" with sizes
    {0xEF53, 5, 6, 7, 4096, 4096},                     // more available than total
};

TEST(VolumeFrame, ScrapesMatchTheRegistrysGatheringForHandPickedLists) {
  FakeStatfs fake;
  // The number in the path is the index into kTypes, so in the cases below "/fs1" is the ext4
  // entry, "/fs4" the xfs one and "/fs0" the tmpfs one. "/gone" and the empty path are never set.
  for (std::size_t i = 0; i < std::size(kTypes); ++i) fake.Set("/fs" + std::to_string(i), kTypes[i]);
  std::vector<VolumeOption> all;
  for (std::size_t i = 0; i < std::size(kTypes); ++i) all.push_back({"v" + std::to_string(i), "/fs" + std::to_string(i)});

  // The status is 200 unless the samples themselves are invalid: a series that occurs twice or a
  // label that is not UTF-8 gives 500. A volume that merely fails is still a good scrape, with
  // type "unknown" and zeros.
  const struct {
    const char* name;
    std::vector<VolumeOption> list;
    int status;
  } cases[] = {
      {"empty list", {}, 200},
      {"one volume", {{"root", "/fs1"}}, 200},
      {"every type, listed against sorted order", {all.rbegin(), all.rend()}, 200},
      {"a path that fails, and an empty name and path", {{"lost", "/gone"}, {"", ""}, {"root", "/fs1"}}, 200},
      {"same name, other paths; same path, other names",
       {{"a", "/fs4"}, {"a", "/fs1"}, {"b", "/fs1"}, {"a", "/fs0"}}, 200},
      {"text that needs escaping in every format",
       {{"quote\"back\\slash\nnew\tline\x01", "/fs2"}, {"caf\xc3\xa9 \xe2\x82\xac", "/fs3"}, {"'", "/fs5"}}, 200},
      {"names that sort by byte, not by character", {{"\xc3\xa9", "/fs0"}, {"z", "/fs0"}, {"Z", "/fs0"}}, 200},
      {"a repeated entry", {{"root", "/fs1"}, {"data", "/fs4"}, {"root", "/fs1"}}, 500},
      {"a repeated failing entry", {{"x", "/gone"}, {"x", "/gone"}, {"x", "/gone"}}, 500},
      {"a name that is not UTF-8", {{"ok", "/fs1"}, {"bad\xff", "/fs4"}}, 500},
      {"a path that is not UTF-8, repeated", {{"n", "/fs1\xc3"}, {"n", "/fs1\xc3"}}, 500},
  };
  for (const auto& c : cases) {
    // The details add metrics but must not change the outcome, so one expected status serves both
    // runs.
    for (bool details : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (details ? ", with the details" : ""));
      expectSameReplies(registries(c.list, fake.Func(), details), c.status);
    }
  }
}

// Rows with equal labels repeat a series only when statfs also reports the
// same type for both; a path whose file system changes between two looks
// within one scrape does not.
TEST(VolumeFrame, EqualEntriesWithDifferentTypesAreDistinctSeries) {
  // Held by shared pointer because the function object is copied on its way into the probes; every
  // copy has to advance the same counter.
  auto calls = std::make_shared<int>(0);
  // Even calls report xfs and odd ones ext4, so two looks in a row differ whichever comes first.
  // The rows sort by fstype before name and path, so the reply is the same in either order.
  StatfsFunc flipping = [calls](const char*, struct statfs* out) {
    *out = testing::ToStatfs((*calls)++ % 2 ? testing::kWorkedExt4 : testing::kHalfFullXfs);
    return 0;
  };
  expectSameReplies(registries({{"m", "/mnt"}, {"m", "/mnt"}}, flipping), 200);
}

// A thread keeps the text of the numbers it wrote last; a volume whose
// statistics change between two scrapes must show the new ones.
TEST(VolumeFrame, NumbersFollowTheStatisticsFromScrapeToScrape) {
  // The test's clock: the loop below moves it and the fake reads it through the shared pointer, so
  // the framed and the plain scrape of one round see the same figures.
  auto tick = std::make_shared<std::uint64_t>(0);
  StatfsFunc growing = [tick](const char* path, struct statfs* out) {
    FakeFs fs = testing::kWorkedExt4;
    // path[1] is the volume's letter, which sets the three volumes one block apart: before the
    // remainder "/a" (97) gives 97 at tick 0 and 134 at tick 1, "/b" one more each time. The
    // remainder is taken before the total grows, which keeps the available blocks below the total.
    fs.bavail = (*tick * 37 + path[1]) % fs.blocks;
    // Adds 0, 1, 2, 0 and so on, so the total also shrinks: from tick 2 to tick 3 it loses two
    // blocks.
    fs.blocks += *tick % 3;  // the total moves now and then too
    *out = testing::ToStatfs(fs);
    return 0;
  };
  const Pair p = registries({{"a", "/a"}, {"b", "/b"}, {"c", "/c"}}, growing);
  std::string previous;
  for (*tick = 0; *tick < 12; ++*tick) {
    const exposition::ScrapeReply framed = exposition::Scrape(*p.framed, "", "");
    EXPECT_EQ(framed.body, exposition::Scrape(*p.plain, "", "").body) << *tick;
    // Guards the test itself: if the fake stood still, kept numbers would match the plain reply
    // unnoticed. In the first round `previous` is empty, which differs from any reply with volumes
    // in it.
    EXPECT_NE(framed.body, previous);
    previous = framed.body;
  }
}

// Random lists from a small alphabet, so that names and paths collide, sort
// in every way and sometimes repeat.
TEST(VolumeFrame, ScrapesMatchTheRegistrysGatheringForRandomLists) {
  FakeStatfs fake;
  for (std::size_t i = 0; i < std::size(kTypes); ++i) fake.Set("/" + std::to_string(i), kTypes[i]);
  // A fixed seed, and remainders instead of the library's distributions, whose results vary
  // between implementations: a failing round can be repeated by its number.
  std::mt19937 rng(17);
  // The accented letter is one piece of two bytes, so words are always valid UTF-8 and a 500 in
  // this test comes from repeated series alone. Quote, backslash and newline need escaping.
  const std::string alphabet[] = {"a", "b", "\"", "\\", "\n", "\xc3\xa9", "/", "0"};
  // Joins 0 to max pieces: with max 2, rng() % 3 gives none, one or two. Empty names are part of
  // the test.
  auto word = [&](std::size_t max) {
    std::string w;
    for (std::size_t n = rng() % (max + 1); n > 0; --n) w += alphabet[rng() % std::size(alphabet)];
    return w;
  };
  int failing = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<VolumeOption> list;
    // The first 30 rounds take 0 to 11 entries with short names; the last 10 take up to 199 with
    // longer ones.
    const std::size_t n = rng() % (round < 30 ? 12 : 200);
    for (std::size_t i = 0; i < n; ++i) {
      // Paths from the fake's table or unknown to it.
      const std::size_t fs = rng() % (std::size(kTypes) + 2);
      // The number runs from 0 to 12 while the fake knows 0 to 10, so "/11" and "/12" fail. Failed
      // entries all carry the type "unknown", and equal names on such a path repeat a series like
      // any others.
      list.push_back({word(round < 30 ? 2 : 4), "/" + std::to_string(fs)});
    }
    const Pair p = registries(list, fake.Func(), round % 2 == 1);
    // Whether a random list repeats a series is not known beforehand, so the plain registry
    // decides. The fake's answers do not change, so the scrapes that follow must agree with this
    // status.
    const int status = exposition::Scrape(*p.plain, "", "").status;
    failing += status == 500;
    SCOPED_TRACE(round);
    expectSameReplies(p, status);
  }
  // Both outcomes must have been tried.
  EXPECT_GT(failing, 0);
  EXPECT_LT(failing, 40);
}

// Scrapes on several threads at once, the protocol-buffer text forms asked
// for the first time among them: each thread keeps its own buffers and
// numbers, and the rows rendered on first use are rendered once.
TEST(VolumeFrame, ConcurrentScrapesEachGetTheWholeReply) {
  // Read-only, so that threads may share it: "/fsN" is kTypes[N], anything else fails.
  StatfsFunc byIndex = [](const char* path, struct statfs* out) {
    // "/fs12" gives 12, which lies past the table and fails. Paths of three characters or fewer
    // get the table's size and fail the same way; longer ones must have a digit after the third
    // character, or stoul throws.
    const std::string p = path;
    const std::size_t i = p.size() > 3 ? std::stoul(p.substr(3)) : std::size(kTypes);
    if (i >= std::size(kTypes)) return -1;
    *out = testing::ToStatfs(kTypes[i]);
    return 0;
  };
  std::vector<VolumeOption> list;
  // 7 and 13 share no factor, so a pair of name and path comes back only after 91 entries. With 60
  // no series repeats and the scrapes succeed, although names and paths each occur several times.
  for (int i = 0; i < 60; ++i) list.push_back({"v" + std::to_string(i % 7), "/fs" + std::to_string(i % 13)});
  const Pair p = registries(list, byIndex);
  std::vector<std::string> want;
  // The expected bodies come from the plain registry, before any thread starts. Scraping the
  // framed one here would render its rows early and leave no first use for the threads to meet at
  // once.
  for (const std::string& accept : kAccepts) want.push_back(exposition::Scrape(*p.plain, accept, "").body);

  constexpr int kThreads = 4, kRounds = 40;
  // One counter per thread: each thread writes its own element, and they are read after the joins,
  // so no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; what is captured by reference
    // lives until the joins.
    threads.emplace_back([&, t] {
      // Kept across the rounds, so each scrape also writes over a reply in another format.
      exposition::ScrapeReply reply;
      for (int i = 0; i < kRounds; ++i) {
        // Each thread starts with a different format: threads 0, 1, 2 and 3 begin at 0, 3, 2 and
        // 1, then all step forward together. Counting down from kThreads keeps the sum positive,
        // so the cast cannot wrap.
        const std::size_t f = static_cast<std::size_t>(kThreads - t + i) % kAccepts.size();
        exposition::Scrape(*p.framed, kAccepts[f], "", reply);
        if (reply.body != want[f]) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// The details: inodes, read-only and every reason a volume can fail, through
// the frame as through the registry.
TEST(VolumeFrame, TheDetailsMatchTheRegistrysGathering) {
  StatfsFunc fn = [](const char* path, struct statfs* out) {
    const std::string p = path;
    // The comma sets errno first and then returns -1, as a failing statfs does.
    if (p == "/denied") return errno = EACCES, -1;
    if (p == "/stale") return errno = ESTALE, -1;
    // A failure that leaves no error number behind: a reason must still be found for it, the same
    // on both sides.
    if (p == "/odd") return errno = 0, -1;
    // Past this line the path starts with "/fs". stoul stops at the first character that is no
    // digit, so "/fs1/mnt" reads as 1.
    if (p.rfind("/fs", 0) != 0) return errno = ENOENT, -1;
    const std::size_t i = std::stoul(p.substr(3));
    *out = testing::ToStatfs(kTypes[i % std::size(kTypes)]);
    // The inodes follow the full index while the type wraps around the table: "/fs13" is of type 2
    // with 13000 inodes, 3900 of them free. "/fs0" has none at all.
    out->f_files = i * 1000;
    out->f_ffree = i * 300;
    out->f_flags = i % 3 == 0 ? ST_RDONLY : 0;
    return 0;
  };
  // Any path containing "/mnt" is not a mount point. This matters for the entries that ask for one
  // with `true` as their third field.
  MountRootFunc mountRoot = [](const char* path) { return std::string(path).find("/mnt") == std::string::npos ? 1 : 0; };
  std::vector<VolumeOption> list;
  for (int i = 0; i < 14; ++i) list.push_back({"v" + std::to_string(i), "/fs" + std::to_string(i)});
  // p + 1 skips the slash, so "/denied" is named "denied".
  for (const char* p : {"/denied", "/stale", "/odd", "/gone", "/mnt"}) list.push_back({p + 1, p});
  // statfs would answer for this path, but the mount point check turns it down, so it reads as
  // "unknown". The next entry passes the same check.
  list.push_back({"backup", "/fs1/mnt", true});
  list.push_back({"mounted", "/fs2", true});
  // The explicit length keeps the NUL and the "x" after it in the path; without it the string
  // would end at "/fs3".
  list.push_back({"nul", std::string("/fs3\0x", 6)});
  list.push_back({"backup", "/fs1/mnt", false});  // same labels, other fstype: distinct
  expectSameReplies(registries(list, VolumeProbes(fn, mountRoot), true), 200);
  // Both fail for the same reason and so have equal labels throughout, the error included: a
  // repeated series, hence 500.
  std::vector<VolumeOption> repeated = {{"a", "/gone"}, {"a", "/gone"}};
  expectSameReplies(registries(repeated, VolumeProbes(fn, mountRoot), true), 500);
}

// What a scrape with the details reads, as the README shows it.
TEST(VolumeFrame, TheDetailsGolden) {
  FakeStatfs fake;
  fake.Set("/srv", testing::kWorkedExt4);
  // The mount check accepts "/srv" alone, so the backup entry, which requires a mount point, fails
  // with that reason.
  const Pair p = registries({{"data", "/srv"}, {"backup", "/mnt/backup", true}},
                            VolumeProbes(fake.Func(), [](const char* path) { return std::string(path) == "/srv" ? 1 : 0; }),
                            true);
  // Metrics come sorted by name and rows by fstype first, which puts data (ext4) ahead of backup
  // (unknown). A gigabyte is 2^30 bytes: 1024000 / 1073741824 = 0.00095367431640625. The failed
  // volume keeps its rows, with zeros and a NaN percentage.
  EXPECT_EQ(exposition::Scrape(*p.framed, "", "").body, R"(# HELP volume_bytes_free Number of bytes free in the volume
# TYPE volume_bytes_free gauge
volume_bytes_free{fstype="ext4",name="data",path="/srv"} 1.024e+06
volume_bytes_free{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_bytes_total Total number of bytes in the volume
# TYPE volume_bytes_total gauge
volume_bytes_total{fstype="ext4",name="data",path="/srv"} 4.096e+06
volume_bytes_total{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_bytes_used Number of bytes used in the volume
# TYPE volume_bytes_used gauge
volume_bytes_used{fstype="ext4",name="data",path="/srv"} 3.072e+06
volume_bytes_used{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_error Whether the volume could not be examined (1, with the reason) or could (0)
# TYPE volume_error gauge
volume_error{error="",fstype="ext4",name="data",path="/srv"} 0
volume_error{error="not a mount point",fstype="unknown",name="backup",path="/mnt/backup"} 1
# HELP volume_gigabytes_free Number of gigabytes free in the volume
# TYPE volume_gigabytes_free gauge
volume_gigabytes_free{fstype="ext4",name="data",path="/srv"} 0.00095367431640625
volume_gigabytes_free{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_gigabytes_total Total storage capacity in gigabytes
# TYPE volume_gigabytes_total gauge
volume_gigabytes_total{fstype="ext4",name="data",path="/srv"} 0.003814697265625
volume_gigabytes_total{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_gigabytes_used Number of gigabytes used in the volume
# TYPE volume_gigabytes_used gauge
volume_gigabytes_used{fstype="ext4",name="data",path="/srv"} 0.00286102294921875
volume_gigabytes_used{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_inodes_free Number of inodes free in the volume
# TYPE volume_inodes_free gauge
volume_inodes_free{fstype="ext4",name="data",path="/srv"} 0
volume_inodes_free{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_inodes_total Total number of inodes in the volume
# TYPE volume_inodes_total gauge
volume_inodes_total{fstype="ext4",name="data",path="/srv"} 0
volume_inodes_total{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_inodes_used Number of inodes used in the volume
# TYPE volume_inodes_used gauge
volume_inodes_used{fstype="ext4",name="data",path="/srv"} 0
volume_inodes_used{fstype="unknown",name="backup",path="/mnt/backup"} 0
# HELP volume_percent_used Percentage of volume used
# TYPE volume_percent_used gauge
volume_percent_used{fstype="ext4",name="data",path="/srv"} 0.75
volume_percent_used{fstype="unknown",name="backup",path="/mnt/backup"} NaN
# HELP volume_readonly Whether the volume is mounted read-only (1) or not (0)
# TYPE volume_readonly gauge
volume_readonly{fstype="ext4",name="data",path="/srv"} 0
volume_readonly{fstype="unknown",name="backup",path="/mnt/backup"} 0
)");
}

TEST(VolumeFrame, OneStatfsPerVolumePerScrapeAlsoWhenTheScrapeFails) {
  for (bool repeated : {false, true}) {
    FakeStatfs fake;
    fake.Set("/a", testing::kWorkedExt4);
    std::vector<VolumeOption> list = {{"a", "/a"}, {"b", "/b"}, {"a", repeated ? "/a" : "/c"}};
    const Pair p = registries(list, fake.Func());
    EXPECT_EQ(exposition::Scrape(*p.framed, "", "gzip").status, repeated ? 500 : 200);
    // One look per entry, in list order, even for a path listed twice. In the failing case the
    // frame declines and the registry reports the error, which must not cost a second round of
    // calls.
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"/a", "/b", repeated ? "/a" : "/c"}));
  }
}

TEST(VolumeFrame, ReusedReplyGivesTheSameBytesAsAFreshOne) {
  FakeStatfs fake;
  fake.Set("/a", testing::kWorkedExt4);
  const Pair p = registries({{"a", "/a"}, {"b", "/b"}}, fake.Func());
  // One reply for all twelve scrapes. The encodings alternate between compressed and not, so a
  // header or bytes left from the scrape before would show against the fresh reply.
  exposition::ScrapeReply reused;
  for (const std::string& accept : kAccepts) {
    for (const char* encoding : {"zstd", "", "gzip"}) {
      exposition::Scrape(*p.framed, accept, encoding, reused);
      const exposition::ScrapeReply fresh = exposition::Scrape(*p.framed, accept, encoding);
      EXPECT_EQ(reused.status, fresh.status);
      EXPECT_EQ(reused.headers, fresh.headers);
      EXPECT_EQ(reused.body, fresh.body) << accept << " / " << encoding;
    }
  }
}

}  // namespace
}  // namespace kestrine::volume

namespace kestrine::volume {
namespace {

// The frame itself renders (rather than leaving every scrape to the
// registry), and declines exactly the scrapes that have errors.
TEST(VolumeFrame, EncodesWithoutTheRegistryUnlessTheScrapeHasErrors) {
  std::vector<exposition::Desc> descs;
  // Neither sorted nor in output order: the frame has to arrange the metrics by name itself, as
  // the expected text shows.
  for (const char* n : {"volume_bytes_total", "volume_bytes_used", "volume_bytes_free", "volume_percent_used",
                        "volume_gigabytes_total", "volume_gigabytes_used", "volume_gigabytes_free"}) {
    descs.push_back({n, "help", {"name", "path", "fstype"}, exposition::MetricType::Gauge});
  }
  VolumeDescs d;
  // Pointers are taken in a second loop, once `descs` is complete: a push_back that reallocates
  // would leave earlier ones dangling.
  for (const exposition::Desc& desc : descs) d.push_back(&desc);
  const VolumeOption root{"root", "/"}, scratch{"scratch", "/mnt/scratch"};
  const VolumeStats rootStats = GetVolumeStats("/", FakeStatfs().Func());  // failed: unknown, zeros, NaN
  // 107374182400 bytes are 100 * 2^30, half of them used, so the gigabyte rows read 100, 50 and
  // 50.
  const VolumeStats xfs{"xfs", 107374182400.0, 53687091200.0, 53687091200.0, 0.5, 0, 0, 0, false, {}};

  // Encode must append: the text already in the string has to survive in front of the output.
  std::string out = "kept";
  // Readings are matched to volumes by position, xfs to scratch and the failed one to root. The
  // rows still come out with root first, since "unknown" sorts before "xfs".
  ASSERT_TRUE(VolumeFrame(d, nullptr, {&scratch, &root}).Encode(exposition::Format::Text, std::vector{xfs, rootStats}, out));
  EXPECT_EQ(out,
            "kept# HELP volume_bytes_free help\n# TYPE volume_bytes_free gauge\n"
            "volume_bytes_free{fstype=\"unknown\",name=\"root\",path=\"/\"} 0\n"
            "volume_bytes_free{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 5.36870912e+10\n"
            "# HELP volume_bytes_total help\n# TYPE volume_bytes_total gauge\n"
            "volume_bytes_total{fstype=\"unknown\",name=\"root\",path=\"/\"} 0\n"
            "volume_bytes_total{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 1.073741824e+11\n"
            "# HELP volume_bytes_used help\n# TYPE volume_bytes_used gauge\n"
            "volume_bytes_used{fstype=\"unknown\",name=\"root\",path=\"/\"} 0\n"
            "volume_bytes_used{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 5.36870912e+10\n"
            "# HELP volume_gigabytes_free help\n# TYPE volume_gigabytes_free gauge\n"
            "volume_gigabytes_free{fstype=\"unknown\",name=\"root\",path=\"/\"} 0\n"
            "volume_gigabytes_free{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 50\n"
            "# HELP volume_gigabytes_total help\n# TYPE volume_gigabytes_total gauge\n"
            "volume_gigabytes_total{fstype=\"unknown\",name=\"root\",path=\"/\"} 0\n"
            "volume_gigabytes_total{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 100\n"
            "# HELP volume_gigabytes_used help\n# TYPE volume_gigabytes_used gauge\n"
            "volume_gigabytes_used{fstype=\"unknown\",name=\"root\",path=\"/\"} 0\n"
            "volume_gigabytes_used{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 50\n"
            "# HELP volume_percent_used help\n# TYPE volume_percent_used gauge\n"
            "volume_percent_used{fstype=\"unknown\",name=\"root\",path=\"/\"} NaN\n"
            "volume_percent_used{fstype=\"xfs\",name=\"scratch\",path=\"/mnt/scratch\"} 0.5\n");

  for (exposition::Format f : {exposition::Format::Text, exposition::Format::ProtoDelimited,
                               exposition::Format::ProtoText, exposition::Format::ProtoCompactText}) {
    std::string body;
    // No volumes means success with nothing written, not even the help lines.
    EXPECT_TRUE(VolumeFrame(d, nullptr, {}).Encode(f, {}, body));
    EXPECT_EQ(body, "");
    EXPECT_TRUE(VolumeFrame(d, nullptr, {&root, &scratch}).Encode(f, std::vector{rootStats, xfs}, body));
    EXPECT_FALSE(body.empty());
    // A declined scrape must leave the string as it was, since another encoder may have to fill
    // it; the last check of the loop holds all three refusals to that.
    body = "kept";
    // Repeated entries, a type outside the table, a count that does not fit.
    EXPECT_FALSE(VolumeFrame(d, nullptr, {&root, &root}).Encode(f, std::vector{xfs, xfs}, body));
    EXPECT_FALSE(VolumeFrame(d, nullptr, {&root}).Encode(f, std::vector{VolumeStats{"vfat", 1, 1, 0, 1, 0, 0, 0, false, {}}}, body));
    EXPECT_FALSE(VolumeFrame(d, nullptr, {&root}).Encode(f, std::vector{xfs, xfs}, body));
    EXPECT_EQ(body, "kept");
  }
}

}  // namespace
}  // namespace kestrine::volume

namespace kestrine::volume {
namespace {

// A plain collector beside the volumes (the process figures, the build
// information): the registry gathers both, the volumes the same as without
// their frame, in every format.
TEST(VolumeFrame, BesideAPlainCollectorBothAreGathered) {
  FakeStatfs fake;
  fake.Set("/fs1", testing::kWorkedExt4);
  fake.Set("/fs4", testing::kHalfFullXfs);
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    std::vector<VolumeOption> list = {{"root", "/fs1"}, {"data", "/fs4"}};
    // Repeats the first entry, so the volumes' error must fail the whole scrape although the other
    // collector is sound.
    if (status == 500) list.push_back({"root", "/fs1"});
    Pair p = registries(list, fake.Func());
    // Both registries get the extra collector, each its own instance; otherwise their replies
    // could not be compared.
    for (auto* r : {p.framed.get(), p.plain.get()}) {
      EXPECT_FALSE(r->Register(std::make_shared<exposition::ConstCollector>(
          exposition::Desc{"kestrine_build_info", "Build.", {"version"}, exposition::MetricType::Gauge},
          std::vector<std::string>{"1.2.3"}, 1.0)));
    }
    expectSameReplies(p, status);
    const std::string body = exposition::Scrape(*p.framed, "", "").body;
    // The series are looked for in the good reply alone; for the 500 the comparison above is the
    // whole check.
    if (status == 200) {
      EXPECT_NE(body.find("kestrine_build_info{version=\"1.2.3\"} 1\n"), std::string::npos) << body;
      EXPECT_NE(body.find("volume_bytes_total{fstype=\"xfs\",name=\"data\",path=\"/fs4\"}"), std::string::npos) << body;
    }
  }
}

}  // namespace
}  // namespace kestrine::volume
