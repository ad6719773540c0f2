/*
 * Tests how MetricsRegistry turns the samples of its collectors into sorted families and a list of
 * errors, and which collectors Register and Replace accept. The helpers rows and messages flatten
 * a GatherResult into strings, so one matcher checks content and order together. A fault found
 * while gathering ends up in the result's errors beside the samples that survive, whereas Register
 * and Replace hand their error straight back. Samples point to their descriptors, so the
 * descriptors declared here are static and outlive the results.
 */
#include "exposition/metrics_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "exposition/fixtures.hpp"
#include "exposition/text_encoder.hpp"

namespace kestrine::exposition {
namespace {

using testing::FakeVolume;
using testing::FuncCollector;
using ::testing::ElementsAre;

std::vector<std::string> messages(const GatherResult& g) {
  std::vector<std::string> out;
  for (const auto& e : g.errors) out.push_back(e.Message());
  return out;
}

// Each sample as "family label=value,... value", in gathered order.
std::vector<std::string> rows(const GatherResult& g) {
  std::vector<std::string> out;
  for (const GatheredFamily& f : g.families) {
    for (const Sample& s : g.Samples(f)) {
      std::string row = f.desc->name;
      // labelNames is sorted by name while a sample holds its values in declared order, so the
      // value has to come from LabelValue rather than from the sample by position k. For labels
      // declared as name, path, fstype, k = 0 is fstype, the third value of the sample.
      for (std::size_t k = 0; k < f.desc->labelNames.size(); ++k) {
        row += (k == 0 ? " " : ",") + f.desc->labelNames[k] + "=" + std::string(f.desc->LabelValue(s, k));
      }
      out.push_back(row + " " + std::to_string(static_cast<int>(s.value)));
    }
  }
  return out;
}

// The registry is gone when the caller sees the result. The collector declares no descriptors up
// front, so registration succeeds and faulty samples are met during Gather.
GatherResult gatherFrom(FuncCollector::Fill fill) {
  MetricsRegistry registry;
  // Register returns an error that tests true on failure, so false means the collector was
  // accepted.
  EXPECT_FALSE(registry.Register(std::make_shared<FuncCollector>(std::move(fill))));
  return registry.Gather();
}

TEST(RegistryGather, SortsFamiliesByNameAndSamplesByLabelValuesInNameOrder) {
  // Samples are compared by fstype first, then name, then path. The two ext4 samples tie on
  // fstype, so name puts a (value 3) before b (value 2), and xfs comes after both even though its
  // name is a.
  static const Desc kB{"ab", "h", {"name", "path", "fstype"}, MetricType::Gauge};
  // Family names compare by byte value: at the second character B is 0x42, _ is 0x5f and b is
  // 0x62, which gives aB, a_b, ab.
  static const Desc kUnderscore{"a_b", "h", {}, MetricType::Gauge};
  static const Desc kUpper{"aB", "h", {}, MetricType::Gauge};
  const GatherResult g = gatherFrom([](SampleSink& out) {
    out.push_back({&kB, {"a", "/z", "xfs"}, 1});
    out.push_back({&kB, {"b", "/a", "ext4"}, 2});
    out.push_back({&kB, {"a", "/b", "ext4"}, 3});
    out.push_back({&kB, {"a", "/b", "Zfs"}, 4});     // upper case sorts before lower case
    out.push_back({&kB, {"a", "/b", "\xc3\xa9"}, 5});  // bytes past ASCII sort last
    out.push_back({&kUnderscore, {}, 6});
    out.push_back({&kUpper, {}, 7});
  });
  EXPECT_TRUE(g.errors.empty());
  EXPECT_THAT(rows(g), ElementsAre("aB 7", "a_b 6",  //
                                   "ab fstype=Zfs,name=a,path=/b 4", "ab fstype=ext4,name=a,path=/b 3",
                                   "ab fstype=ext4,name=b,path=/a 2", "ab fstype=xfs,name=a,path=/z 1",
                                   "ab fstype=\xc3\xa9,name=a,path=/b 5"));
}

TEST(RegistryGather, RepeatedVolumeGivesOneErrorPerRepeatedSample) {
  std::vector<FakeVolume> volumes = testing::TwoVolumes();
  volumes.push_back(volumes[1]);  // root again
  const GatherResult g = testing::RegistryWith(volumes)->Gather();

  const std::string labels =
      R"(label:{name:"fstype" value:"ext4"} label:{name:"name" value:"root"} label:{name:"path" value:"/"})";
  // One repeated volume repeats one sample in each of seven metrics, hence seven messages. The
  // byte total is 100 * 2^30 = 107374182400, printed as 1.073741824e+11, and half of it is
  // 5.36870912e+10.
  auto msg = [&](const char* family, const char* value) {
    return std::string("collected metric \"") + family + "\" { " + labels + " gauge:{value:" + value +
           "}} was collected before with the same name and label values";
  };
  // In the order the collector wrote them, not the sorted order.
  EXPECT_THAT(messages(g), ElementsAre(msg("volume_bytes_total", "1.073741824e+11"),
                                       msg("volume_bytes_used", "5.36870912e+10"),
                                       msg("volume_bytes_free", "5.36870912e+10"),
                                       msg("volume_percent_used", "0.5"), msg("volume_gigabytes_total", "100"),
                                       msg("volume_gigabytes_used", "50"), msg("volume_gigabytes_free", "50")));
  // The first of the repeated samples is kept.
  ASSERT_EQ(g.families.size(), 7u);
  for (const auto& f : g.families) EXPECT_EQ(f.count, 2u) << f.desc->name;
}

TEST(RegistryGather, RepeatCountsAndEntriesThatDifferInOneLabel) {
  const FakeVolume root{"root", "/", "ext4", 10, 5, 5};
  FakeVolume samePathOtherName = root, sameNameOtherPath = root;
  samePathOtherName.name = "other";
  sameNameOtherPath.path = "/srv";
  // Each volume yields seven samples, and each further occurrence of the same volume costs seven
  // errors, so three roots give 2 * 7 = 14. In the third case the two roots are apart in the list
  // and are still matched. A volume that differs only in name or only in path is not a repeat.
  const struct {
    std::vector<FakeVolume> volumes;
    std::size_t errors;
  } cases[] = {
      {{root, root}, 7},
      {{root, root, root}, 14},
      {{root, samePathOtherName, root, sameNameOtherPath}, 7},
      {{root, samePathOtherName, sameNameOtherPath}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::RegistryWith(c.volumes)->Gather().errors.size(), c.errors) << c.volumes.size();
  }
}

TEST(RegistryGather, FaultySamplesAreLeftOutAndReported) {
  static const Desc kGood{"m", "help", {"a", "b"}, MetricType::Gauge};
  // Differs from kGood in the help text alone. That is enough for a clash, because samples of one
  // name must share one description.
  static const Desc kOtherHelp{"m", "other help", {"a", "b"}, MetricType::Gauge};
  static const Desc kBadName{"1bad", "h", {}, MetricType::Gauge};
  static const Desc kReservedLabel{"m2", "h", {"__x"}, MetricType::Gauge};
  static const Desc kRepeatedLabel{"m2", "h", {"a", "a"}, MetricType::Gauge};
  // Nine names, one over the limit. Its sample carries no values at all, yet the expected message
  // is about the descriptor, so the descriptor is judged before the values are counted.
  static const Desc kTooManyLabels{"m2", "h", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, MetricType::Gauge};
  const struct {
    const char* what;
    Sample faulty;
    std::string message;
  } cases[] = {
      {"no descriptor", {nullptr, {}, 1}, "collected metric has no descriptor"},
      {"too few label values", {&kGood, {"x"}, 1}, R"(collected metric "m" has 1 label values but 2 label names)"},
      {"invalid UTF-8", {&kGood, {"x", "\xff"}, 1}, R"(label "b" of collected metric "m" has the invalid UTF-8 value "\xff")"},
      {"invalid metric name", {&kBadName, {}, 1}, R"("1bad" is not a valid metric name)"},
      {"reserved label name", {&kReservedLabel, {"x"}, 1}, R"(descriptor "m2": "__x" is not a valid label name)"},
      {"repeated label name", {&kRepeatedLabel, {"x", "y"}, 1}, R"(descriptor "m2": label name "a" is repeated)"},
      {"too many labels", {&kTooManyLabels, {}, 1}, R"(descriptor "m2" has 9 variable labels, at most 8 are supported)"},
      {"other help, same name",
       {&kOtherHelp, {"x", "z"}, 2},
       R"(collected metric "m" { label:{name:"a" value:"x"} label:{name:"b" value:"z"} gauge:{value:2}} )"
       "is described differently from other metrics of the same name"},
  };
  for (const auto& c : cases) {
    const Sample faulty = c.faulty;
    const GatherResult g = gatherFrom([&](SampleSink& out) {
      // The good sample goes first so that it sets the description of m; in the case with other
      // help, the later sample is then the one refused.
      out.push_back({&kGood, {"x", "y"}, 1});
      out.push_back(faulty);
    });
    EXPECT_THAT(messages(g), ElementsAre(c.message)) << c.what;
    EXPECT_THAT(rows(g), ElementsAre("m a=x,b=y 1")) << c.what;
  }
}

TEST(RegistryGather, CollectorExceptionBecomesAnError) {
  static const Desc kDesc{"kept", "h", {}, MetricType::Gauge};
  MetricsRegistry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<FuncCollector>([](SampleSink& out) {
    out.push_back({&kDesc, {}, 1});
  })));
  ASSERT_FALSE(registry.Register(std::make_shared<FuncCollector>([](SampleSink&) {
    throw std::runtime_error("boom");
  })));
  const GatherResult g = registry.Gather();
  EXPECT_THAT(messages(g), ElementsAre("collector failed: boom"));
  EXPECT_THAT(rows(g), ElementsAre("kept 1"));
}

TEST(RegistryGather, EmptyRegistryAndEmptyCollectorGiveNoFamilies) {
  MetricsRegistry empty;
  const GatherResult a = empty.Gather();
  EXPECT_TRUE(a.families.empty());
  EXPECT_TRUE(a.errors.empty());
  const GatherResult b = testing::RegistryWith({})->Gather();
  EXPECT_TRUE(b.families.empty());
  EXPECT_TRUE(b.errors.empty());
}

TEST(RegistryGather, ResultOutlivesTheRegistry) {
  // Declared outside the block so that it is encoded after the registry has gone; what the
  // families and samples refer to must therefore not depend on the registry.
  GatherResult g;
  {
    auto registry = testing::RegistryWith(testing::TwoVolumes());
    g = registry->Gather();
  }
  std::string out;
  EncodeText(g, out);
  EXPECT_EQ(out, testing::kTwoVolumesText);
}

TEST(RegistryGather, ConcurrentGatheringsEachSeeEverything) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  constexpr int kThreads = 4, kRounds = 100;
  // One counter per thread, each written by its own thread alone, so no lock is needed. The vector
  // is sized up front and does not reallocate while the threads run.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string out;
        EncodeText(registry->Gather(), out);
        if (out != testing::kTwoVolumesText) ++mismatches[t];
      }
    });
  }
  // The counters may be read only after the joins, which order the threads' writes before the
  // check.
  for (auto& th : threads) th.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

TEST(RegistryRegister, RefusesWhatCannotBeGathered) {
  // kSameAgain has the same content as kDesc at another address and is still refused, so
  // descriptors are matched by what they say. kDifferent shares the name but has other help and
  // another type, which gets its own message.
  static const Desc kDesc{"m", "h", {"a"}, MetricType::Gauge};
  static const Desc kSameAgain{"m", "h", {"a"}, MetricType::Gauge};
  static const Desc kDifferent{"m", "other", {"a"}, MetricType::Counter};
  static const Desc kInvalid{"bad-name", "h", {}, MetricType::Gauge};
  auto describing = [](std::vector<const Desc*> descs) {
    return std::make_shared<FuncCollector>([](SampleSink&) {}, std::move(descs));
  };

  MetricsRegistry registry;
  EXPECT_EQ(registry.Register(nullptr).Message(), "cannot register a null collector");
  auto first = describing({&kDesc});
  EXPECT_FALSE(registry.Register(first));
  EXPECT_EQ(registry.Register(first).Message(), "collector is already registered");
  EXPECT_EQ(registry.Register(describing({&kSameAgain})).Message(),
            R"(metric "m" is already described by a registered collector)");
  EXPECT_EQ(registry.Register(describing({&kDifferent})).Message(),
            R"(metric "m" is already described differently by a registered collector)");
  EXPECT_EQ(registry.Register(describing({&kInvalid})).Message(), R"("bad-name" is not a valid metric name)");
  EXPECT_EQ(registry.Register(describing({nullptr})).Message(), "collector described a null descriptor");
  // Collectors that declare nothing are only checked when gathered.
  EXPECT_FALSE(registry.Register(describing({})));
  EXPECT_FALSE(registry.Register(describing({})));
}

TEST(RegistryReplace, SwapsOneCollectorCheckedAgainstTheOthers) {
  static const Desc kKept{"kept", "h", {}, MetricType::Gauge};
  static const Desc kOld{"old", "h", {}, MetricType::Gauge};
  static const Desc kNew{"new", "h", {}, MetricType::Gauge};
  // Declares the descriptor it emits, so clashes can be found before anything is gathered. The
  // lambda copies the pointer d, which stays valid because the descriptors are static.
  auto emitting = [](const Desc* d) {
    return std::make_shared<FuncCollector>([d](SampleSink& out) { out.push_back({d, {}, 1}); },
                                           std::vector<const Desc*>{d});
  };
  MetricsRegistry registry;
  auto kept = emitting(&kKept);
  auto old = emitting(&kOld);
  ASSERT_FALSE(registry.Register(kept));
  ASSERT_FALSE(registry.Register(old));
  GatherResult during = registry.Gather();

  // A replacement that clashes with another collector changes nothing.
  EXPECT_EQ(registry.Replace(old, emitting(&kKept)).Message(),
            R"(metric "kept" is already described by a registered collector)");
  EXPECT_EQ(registry.Replace(emitting(&kNew), emitting(&kNew)).Message(), "collector to replace is not registered");
  EXPECT_EQ(registry.Replace(old, kept).Message(), "collector is already registered");
  auto next = emitting(&kNew);
  // Works only if the three refused calls above left old registered.
  ASSERT_FALSE(registry.Replace(old, next));

  auto names = [](const GatherResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.families) out.push_back(std::string(f.desc->name));
    return out;
  };
  EXPECT_EQ(names(registry.Gather()), (std::vector<std::string>{"kept", "new"}));
  // A gathering made before the swap keeps what it gathered.
  EXPECT_EQ(names(during), (std::vector<std::string>{"kept", "old"}));
  // The old collector's names are free again; the new one's are taken.
  EXPECT_FALSE(registry.Register(emitting(&kOld)));
  EXPECT_TRUE(registry.Register(emitting(&kNew)));
}

}  // namespace
}  // namespace kestrine::exposition
