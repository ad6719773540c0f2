#include "volume/registry.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrine::volume {
namespace {

using exposition::SampleSink;

// Writes one sample carrying its id.
class IdMetric : public Metric {
 public:
  explicit IdMetric(double id) : id_(id) {}
  void Collect(SampleSink& out, const exposition::ScrapeContext&) const override { out.push_back({nullptr, {}, id_}); }

 private:
  double id_;
};

std::vector<double> Values(const SampleSink& sink) {
  std::vector<double> v;
  for (const auto& s : sink) v.push_back(s.value);
  return v;
}

TEST(Registry, CollectsInRegistrationOrderIntoTheSameSink) {
  auto reg = NewRegistry();
  EXPECT_TRUE(reg->GetMetrics()->empty());
  auto twice = std::make_shared<IdMetric>(2);
  reg->Register(std::make_shared<IdMetric>(1));
  reg->Register(twice);
  reg->Register(std::make_shared<IdMetric>(3));
  reg->Register(twice);  // no duplicate check

  SampleSink sink{{nullptr, {}, 0}};
  reg->Collect(sink);
  EXPECT_EQ(Values(sink), (std::vector<double>{0, 1, 2, 3, 2}));

  std::vector<const exposition::Desc*> descs;
  reg->Describe(descs);
  EXPECT_TRUE(descs.empty());
}

TEST(Registry, SnapshotIsUnaffectedByLaterRegistration) {
  auto reg = NewRegistry();
  reg->Register(std::make_shared<IdMetric>(1));
  auto before = reg->GetMetrics();
  reg->Register(std::make_shared<IdMetric>(2));
  EXPECT_EQ(before->size(), 1u);
  EXPECT_EQ(reg->GetMetrics()->size(), 2u);
}

TEST(Registry, CollectWhileRegisteringSeesAnOrderedPrefix) {
  auto reg = NewRegistry();
  constexpr int kMetrics = 200;
  std::atomic<bool> done{false};
  std::atomic<bool> ok{true};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        SampleSink sink;
        reg->Collect(sink);
        for (std::size_t i = 0; i < sink.size(); ++i) {
          if (sink[i].value != static_cast<double>(i)) ok = false;
        }
      }
    });
  }
  for (int i = 0; i < kMetrics; ++i) reg->Register(std::make_shared<IdMetric>(i));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(reg->GetMetrics()->size(), static_cast<std::size_t>(kMetrics));
}

TEST(DefaultRegistry, RegisterAppendsToTheProcessWideInstance) {
  InitDefaultRegistry();
  auto reg = defaultRegistry;
  ASSERT_NE(reg, nullptr);
  InitDefaultRegistry();  // a second call keeps the instance
  EXPECT_EQ(defaultRegistry, reg);

  const auto before = reg->GetMetrics()->size();
  auto m = std::make_shared<IdMetric>(7);
  Register(m);
  auto after = reg->GetMetrics();
  ASSERT_EQ(after->size(), before + 1);
  EXPECT_EQ(after->back(), m);
}

}  // namespace
}  // namespace kestrine::volume
