#include "exposition/compress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "exposition/decompress.hpp"

namespace kestrine::exposition {
namespace {

std::string payload(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "volume_bytes_total{name=\"v" + std::to_string(i % 97) + "\"} 1\n";
  s.resize(n);
  return s;
}

std::optional<std::string> decompress(Encoding e, std::string_view in) {
  return e == Encoding::Gzip ? testing::Gunzip(in) : testing::Unzstd(in);
}

// The per-thread compressor is reused; every reply must still be one whole
// stream of exactly its own input, including the empty one.
TEST(Compress, RoundTripsOneStreamPerCallWithReusedState) {
  for (Encoding e : {Encoding::Gzip, Encoding::Zstd}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{6000}, std::size_t{300000}, std::size_t{0}}) {
      const std::string in = payload(n);
      std::string out = "prefix";
      ASSERT_FALSE(Compress(e, in, out)) << EncodingName(e);
      ASSERT_TRUE(out.starts_with("prefix"));
      EXPECT_EQ(decompress(e, std::string_view(out).substr(6)), in) << EncodingName(e) << " " << n;
      if (n == 6000) {
        EXPECT_LT(out.size(), n / 4) << "not compressed";
      }
    }
  }
}

TEST(Compress, EmptyInputIsAValidNonEmptyStream) {
  for (Encoding e : {Encoding::Gzip, Encoding::Zstd}) {
    std::string out;
    ASSERT_FALSE(Compress(e, "", out));
    EXPECT_FALSE(out.empty()) << EncodingName(e);
    EXPECT_EQ(decompress(e, out), "") << EncodingName(e);
  }
  std::string copied;
  ASSERT_FALSE(Compress(Encoding::Identity, "", copied));
  EXPECT_EQ(copied, "");
}

TEST(Compress, ThreadsCompressIndependently) {
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const Encoding e = (i + t) % 2 ? Encoding::Gzip : Encoding::Zstd;
        const std::string in = payload(1000 + static_cast<std::size_t>(t * 100 + i));
        std::string out;
        if (Compress(e, in, out) || decompress(e, out) != in) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace kestrine::exposition
