#include "volume/volume_collector.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exposition/metrics_registry.hpp"
#include "exposition/scrape.hpp"
#include "fake_statfs.hpp"
#include "volume/registry.hpp"

namespace kestrine::volume {
namespace {

using exposition::SampleSink;
using testing::FakeStatfs;

VolumeOpts Opts(std::initializer_list<VolumeOption> entries) {
  VolumeOpts opts;
  for (const auto& e : entries) opts.Volume.push_back(std::make_shared<VolumeOption>(e));
  return opts;
}

TEST(VolumeCollector, DescribesSevenGaugesInFieldOrder) {
  auto c = NewVolumeCollector({}, FakeStatfs().Func());
  std::vector<const exposition::Desc*> descs;
  c->Describe(descs);

  const struct {
    const char* name;
    const char* help;
  } want[] = {
      {"volume_bytes_total", "Total number of bytes in the volume"},
      {"volume_bytes_used", "Number of bytes used in the volume"},
      {"volume_bytes_free", "Number of bytes free in the volume"},
      {"volume_gigabytes_total", "Total storage capacity in gigabytes"},
      {"volume_gigabytes_used", "Number of gigabytes used in the volume"},
      {"volume_gigabytes_free", "Number of gigabytes free in the volume"},
      {"volume_percent_used", "Percentage of volume used"},
  };
  ASSERT_EQ(descs.size(), std::size(want));
  for (std::size_t i = 0; i < descs.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(descs[i]->fqName, want[i].name);
    EXPECT_EQ(descs[i]->help, want[i].help);
    EXPECT_EQ(descs[i]->variableLabels, (std::vector<std::string>{"name", "path", "fstype"}));
    EXPECT_EQ(descs[i]->type, exposition::MetricType::Gauge);
  }
}

struct WantSample {
  const char* family;
  const char* name;
  const char* path;
  const char* fstype;
  double value;
};

void ExpectSamples(const SampleSink& got, const std::vector<WantSample>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "sample " << i << " " << want[i].family);
    ASSERT_NE(got[i].desc, nullptr);
    EXPECT_EQ(got[i].desc->fqName, want[i].family);
    ASSERT_EQ(got[i].labelValues.size(), 3u);
    EXPECT_EQ(got[i].labelValues[0], want[i].name);
    EXPECT_EQ(got[i].labelValues[1], want[i].path);
    EXPECT_EQ(got[i].labelValues[2], want[i].fstype);
    if (std::isnan(want[i].value)) {
      EXPECT_TRUE(std::isnan(got[i].value)) << got[i].value;
    } else {
      EXPECT_EQ(got[i].value, want[i].value);
    }
  }
}

TEST(VolumeCollector, CollectsSevenSamplesPerVolumeInListOrder) {
  FakeStatfs fake;
  fake.Set("/", testing::kWorkedExt4);
  fake.Set("/srv", testing::kHalfFullXfs);
  // "/gone" is unknown to the fake: statfs fails for it.
  auto c = NewVolumeCollector(
      Opts({{"root", "/"}, {"lost", "/gone"}, {"data", "/srv"}, {"root", "/srv"}}), fake.Func());

  SampleSink sink;
  c->Collect(sink);

  const double nan = std::nan("");
  constexpr double kGiB = 1073741824.0;
  ExpectSamples(sink, {
      {"volume_bytes_total", "root", "/", "ext4", 4096000},
      {"volume_bytes_used", "root", "/", "ext4", 3072000},
      {"volume_bytes_free", "root", "/", "ext4", 1024000},
      {"volume_percent_used", "root", "/", "ext4", 0.75},
      {"volume_gigabytes_total", "root", "/", "ext4", 4096000 / kGiB},
      {"volume_gigabytes_used", "root", "/", "ext4", 3072000 / kGiB},
      {"volume_gigabytes_free", "root", "/", "ext4", 1024000 / kGiB},
      {"volume_bytes_total", "lost", "/gone", "unknown", 0},
      {"volume_bytes_used", "lost", "/gone", "unknown", 0},
      {"volume_bytes_free", "lost", "/gone", "unknown", 0},
      {"volume_percent_used", "lost", "/gone", "unknown", nan},
      {"volume_gigabytes_total", "lost", "/gone", "unknown", 0},
      {"volume_gigabytes_used", "lost", "/gone", "unknown", 0},
      {"volume_gigabytes_free", "lost", "/gone", "unknown", 0},
      {"volume_bytes_total", "data", "/srv", "xfs", 107374182400.0},
      {"volume_bytes_used", "data", "/srv", "xfs", 53687091200.0},
      {"volume_bytes_free", "data", "/srv", "xfs", 53687091200.0},
      {"volume_percent_used", "data", "/srv", "xfs", 0.5},
      {"volume_gigabytes_total", "data", "/srv", "xfs", 100},
      {"volume_gigabytes_used", "data", "/srv", "xfs", 50},
      {"volume_gigabytes_free", "data", "/srv", "xfs", 50},
      // Same name, other path: a distinct volume.
      {"volume_bytes_total", "root", "/srv", "xfs", 107374182400.0},
      {"volume_bytes_used", "root", "/srv", "xfs", 53687091200.0},
      {"volume_bytes_free", "root", "/srv", "xfs", 53687091200.0},
      {"volume_percent_used", "root", "/srv", "xfs", 0.5},
      {"volume_gigabytes_total", "root", "/srv", "xfs", 100},
      {"volume_gigabytes_used", "root", "/srv", "xfs", 50},
      {"volume_gigabytes_free", "root", "/srv", "xfs", 50},
  });
  // One statfs per volume per scrape, in list order; nothing cached.
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"/", "/gone", "/srv", "/srv"}));
  c->Collect(sink);
  EXPECT_EQ(fake.Calls().size(), 8u);
  EXPECT_EQ(sink.size(), 56u);
}

TEST(VolumeCollector, LabelValuesOutliveTheCallersOptions) {
  FakeStatfs fake;
  fake.Set("/mnt/a", testing::kWorkedExt4);
  std::shared_ptr<VolumeCollector> c;
  {
    // Built from temporaries that are gone before the scrape.
    std::string name(40, 'n');
    std::string path = "/mnt/a";
    VolumeOpts opts;
    opts.Volume.push_back(std::make_shared<VolumeOption>(VolumeOption{name, path}));
    c = NewVolumeCollector(std::move(opts), fake.Func());
  }
  SampleSink sink;
  c->Collect(sink);
  ASSERT_EQ(sink.size(), 7u);
  for (const auto& s : sink) {
    EXPECT_EQ(s.labelValues[0], std::string(40, 'n'));
    EXPECT_EQ(s.labelValues[1], "/mnt/a");
    EXPECT_EQ(s.labelValues[2], "ext4");
  }
}

TEST(VolumeCollector, EmptyListCollectsNothingAndAppendsToTheSink) {
  FakeStatfs fake;
  SampleSink sink(2);
  NewVolumeCollector({}, fake.Func())->Collect(sink);
  EXPECT_EQ(sink.size(), 2u);
  EXPECT_TRUE(fake.Calls().empty());
}

// The volumes' frame beside a collector without one: the registry gathers
// both through samples, and a late scrape reaches the volumes as well.
TEST(VolumeCollector, BesideAPlainCollectorALateScrapeStillApplies) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto hangs = std::make_shared<std::promise<void>>();
  StatfsFunc hanging = [released, hangs](const char* path, struct statfs* out) {
    if (std::string(path) == "/hung") {
      hangs->set_value();
      released.wait_for(std::chrono::seconds(20));
    }
    *out = testing::ToStatfs(testing::kWorkedExt4);
    return 0;
  };
  VolumeOpts opts = Opts({{"root", "/"}, {"nfs", "/hung"}});
  opts.Details = true;
  auto volumes = NewRegistry();
  volumes->Register(NewVolumeCollector(std::move(opts), hanging));
  static const exposition::Desc kUp{"process_up", "Whether the process is up", {}, exposition::MetricType::Gauge};
  struct Plain : exposition::Collector {
    void Describe(std::vector<const exposition::Desc*>&) const override {}
    void Collect(SampleSink& out) const override { out.push_back({&kUp, {}, 1}); }
  };
  exposition::MetricsRegistry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<Plain>()));
  ASSERT_FALSE(registry.Register(volumes));

  // The scrape's own thread is held by the hung call; at the deadline the
  // late scrape answers from what answered since it began.
  exposition::ScrapeContext scrape;
  scrape.since = exposition::ScrapeContext::Clock::now();
  scrape.deadline = scrape.since + std::chrono::milliseconds(200);
  auto stuck = std::async(std::launch::async, [&] { return exposition::Scrape(registry, "", "", scrape); });
  hangs->get_future().wait();
  exposition::ScrapeContext late = scrape;
  late.late = true;
  const exposition::ScrapeReply reply = exposition::Scrape(registry, "", "", late);
  release->set_value();
  stuck.wait();
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("process_up 1\n"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("volume_error{error=\"timeout\",fstype=\"unknown\",name=\"nfs\",path=\"/hung\"} 1\n"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("volume_bytes_total{fstype=\"ext4\",name=\"root\",path=\"/\"} 4.096e+06\n"),
            std::string::npos)
      << reply.body;
}

}  // namespace
}  // namespace kestrine::volume
