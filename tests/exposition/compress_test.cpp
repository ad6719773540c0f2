/*
 * Checks Compress by decompressing what it appends to a caller's string and comparing that with
 * the input. Two generators supply the input: payload cuts repetitive text to an exact length, and
 * exposition builds a reply whose size follows from a number of volumes. On top of the round trip,
 * the tests look at output size against zlib, at allocations once a thread's state is warm, at
 * empty input and at several threads at once. Success is a result that tests false, hence
 * ASSERT_FALSE around the calls.
 */
#include "exposition/compress.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "exposition/decompress.hpp"
#include "support/allocation_counter.hpp"

namespace kestrine::exposition {
namespace {

// Appends whole lines until there are at least n bytes, then cuts to exactly n, so the last line
// is usually broken off. For n = 0 the loop never runs and the string is empty. Names repeat after
// 97 lines, which keeps the text easy to compress.
std::string payload(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "volume_bytes_total{name=\"v" + std::to_string(i % 97) + "\"} 1\n";
  s.resize(n);
  return s;
}

// A text exposition of `series` volumes: seven gauge families over the same
// label sets, the shape every reply of ours has.
std::string exposition(int series) {
  static const char* const families[] = {"volume_bytes_free",      "volume_bytes_total",    "volume_bytes_used",
                                         "volume_gigabytes_free",  "volume_gigabytes_total", "volume_gigabytes_used",
                                         "volume_percent_used"};
  std::string s;
  for (int f = 0; f < 7; ++f) {
    s += std::string("# HELP ") + families[f] + " Help text of the family.\n# TYPE " + families[f] + " gauge\n";
    for (int i = 0; i < series; ++i) {
      const std::string v = std::to_string(i);
      // The remainder is taken in int before the multiplication by 4096.0 makes it a double. For i
      // = 1, f = 0 it is 7919, and 7919 * 4096 is written as 32436224.000000.
      s += std::string(families[f]) + "{fstype=\"tmpfs\",name=\"vol" + v + "\",path=\"/srv/kestrine-data/vol" + v +
           "\"} " + std::to_string((i * 7919 + f * 104729) % 1000003 * 4096.0) + "\n";
    }
  }
  return s;
}

// Gives the yardstick for the size test: the length of the gzip stream zlib makes in a single
// deflate call. It returns 0 if the stream did not finish, and then the caller's upper bound is 0
// too, so the comparison fails instead of passing unnoticed.
std::size_t zlibDefaultSize(std::string_view in) {
  // The extra 32 bytes leave room for the gzip header and trailer, which are larger than the zlib
  // wrapper.
  uLongf n = compressBound(static_cast<uLong>(in.size())) + 32;
  std::string out(n, '\0');
  z_stream zs{};
  // Adding 16 to the window bits selects the gzip wrapper, so both sizes being compared include
  // the same kind of framing.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(n);
  const bool ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  const std::size_t size = zs.total_out;
  deflateEnd(&zs);
  return ok ? size : 0;
}

std::optional<std::string> decompress(Encoding e, std::string_view in) {
  return e == Encoding::Gzip ? testing::Gunzip(in) : testing::Unzstd(in);
}

// The per-thread compressor is reused; every reply must still be one whole
// stream of exactly its own input, including the empty one.
TEST(Compress, RoundTripsOneStreamPerCallWithReusedState) {
  for (Encoding e : {Encoding::Gzip, Encoding::Zstd}) {
    // The sizes go up and down and start and end with 0, so a small reply follows a large one on
    // the same thread and leftovers of the earlier one would show.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{6000}, std::size_t{300000}, std::size_t{20000},
                          std::size_t{8192}, std::size_t{262144}, std::size_t{0}}) {
      const std::string in = payload(n);
      // Text already in the buffer must survive, because Compress appends; substr(6) below skips
      // these six characters again.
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

// The compressor is chosen for speed, but no reply may come out much larger
// than zlib's default level makes it, whatever the number of volumes.
TEST(Compress, GzipStaysAsSmallAsZlibsDefaultLevel) {
  // The bound is 8 percent above zlib in integer arithmetic: a zlib size of 1000 allows 1080
  // bytes.
  for (int series : {1, 10, 12, 30, 100, 300, 500, 1000, 3000}) {
    const std::string in = exposition(series);
    std::string out;
    ASSERT_FALSE(Compress(Encoding::Gzip, in, out));
    ASSERT_EQ(testing::Gunzip(out), in) << series;
    const std::size_t zlib = zlibDefaultSize(in);
    EXPECT_LE(out.size(), zlib * 108 / 100) << series << " volumes: " << in.size() << " B, zlib " << zlib << " B";
  }
}

// Once a thread has compressed a reply of each kind, compressing another of
// the same size into a buffer that holds it allocates nothing.
TEST(Compress, ReusedStateAllocatesNothing) {
#if !KESTRINE_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are not counted under a sanitizer";
#else
  std::vector<std::string> bodies;
  for (int series : {10, 100, 1000}) bodies.push_back(exposition(series));
  // The first pass over the bodies warms up the state for this encoding and may allocate.
  std::string out;
  for (Encoding e : {Encoding::Gzip, Encoding::Zstd}) {
    for (const std::string& in : bodies) {
      out.clear();
      ASSERT_FALSE(Compress(e, in, out));
    }
    // Reserving the size of the largest body comes before the counter is read, so growing the
    // buffer is not counted. clear() keeps the capacity for the rounds that follow.
    out.reserve(bodies.back().size());
    const long before = support::allocations.load();
    for (int round = 0; round < 3; ++round) {
      for (const std::string& in : bodies) {
        out.clear();
        ASSERT_FALSE(Compress(e, in, out));
      }
    }
    EXPECT_EQ(support::allocations.load() - before, 0) << EncodingName(e);
  }
#endif
}

TEST(Compress, EmptyInputIsAValidNonEmptyStream) {
  for (Encoding e : {Encoding::Gzip, Encoding::Zstd}) {
    std::string out;
    ASSERT_FALSE(Compress(e, "", out));
    EXPECT_FALSE(out.empty()) << EncodingName(e);
    EXPECT_EQ(decompress(e, out), "") << EncodingName(e);
  }
  // Identity adds no framing, so here empty input gives empty output, unlike the two real
  // encodings.
  std::string copied;
  ASSERT_FALSE(Compress(Encoding::Identity, "", copied));
  EXPECT_EQ(copied, "");
}

TEST(Compress, ThreadsCompressIndependently) {
  constexpr int kThreads = 4, kRounds = 50;
  // Each thread writes only its own element and the vector never changes size, so no lock is
  // needed. The counts are read after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The encoding alternates by round and is shifted by thread: thread 0 begins with zstd
        // while thread 1 begins with gzip.
        const Encoding e = (i + t) % 2 ? Encoding::Gzip : Encoding::Zstd;
        const std::string in = payload(1000 + static_cast<std::size_t>(t * 100 + i));
        std::string out;
        // A stream that cannot be decompressed yields an empty optional, which differs from every
        // string and so counts as a failure as well.
        if (Compress(e, in, out) || decompress(e, out) != in) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace kestrine::exposition
