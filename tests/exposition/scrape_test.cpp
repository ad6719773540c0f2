/*
 * Feeds Scrape a registry and the raw Accept and Accept-Encoding texts and checks status, headers
 * and body of the reply; ScrapeDeadline is checked separately on timeout header texts. Expected
 * bodies are the fixture's golden text or a second gathering of the same registry run through
 * Encode, and compressed bodies are unpacked before comparing. If gathering reports errors, the
 * cases expect a 500 reply in plain text without compression, even when another format or encoding
 * was asked for.
 */
#include "exposition/scrape.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "exposition/decompress.hpp"
#include "exposition/fixtures.hpp"
#include "exposition/format.hpp"

namespace kestrine::exposition {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
constexpr const char* kProtoPrefix = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";

TEST(Scrape, NoHeadersGiveUncompressedText) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  const ScrapeReply reply = Scrape(*registry, "", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.headers, ElementsAre(Pair("Content-Type", kTextType)));
  EXPECT_EQ(reply.body, testing::kTwoVolumesText);
}

TEST(Scrape, BodyFollowsTheNegotiatedFormat) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  // The first Accept prefers OpenMetrics, whose missing q counts as 1, but the text format at 0.5
  // is what has to be chosen.
  const struct {
    std::string accept;
    Format format;
  } cases[] = {
      {"application/openmetrics-text; version=1.0.0,text/plain;version=0.0.4;q=0.5", Format::Text},
      {std::string(kProtoPrefix) + "delimited", Format::ProtoDelimited},
      {std::string(kProtoPrefix) + "text", Format::ProtoText},
      {std::string(kProtoPrefix) + "compact-text;escaping=dots", Format::ProtoCompactText},
  };
  for (const auto& c : cases) {
    const ScrapeReply reply = Scrape(*registry, c.accept, "");
    std::string expected;
    Encode(c.format, registry->Gather(), expected);
    EXPECT_EQ(reply.status, 200);
    // The body is checked against the format named in the table, the header against what
    // NegotiateFormat makes of the same Accept text.
    EXPECT_THAT(reply.headers, ElementsAre(Pair("Content-Type", ContentType(NegotiateFormat(c.accept)))));
    EXPECT_EQ(reply.body, expected) << c.accept;
  }
}

TEST(Scrape, CompressedBodiesReadBackWithStreamingDecoders) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  // In the third case zstd has no q, which counts as 1 and beats gzip at 0.5. A q of 0 rules gzip
  // out, and a bare * does not switch compression on.
  const struct {
    const char* acceptEncoding;
    const char* contentEncoding;  // nullptr: none
  } cases[] = {
      {"gzip", "gzip"},
      {"zstd", "zstd"},
      {"gzip;q=0.5, zstd", "zstd"},
      {"gzip;q=0", nullptr},
      {"*", nullptr},
  };
  for (const auto& c : cases) {
    const ScrapeReply reply = Scrape(*registry, "", c.acceptEncoding);
    EXPECT_EQ(reply.status, 200);
    if (c.contentEncoding == nullptr) {
      EXPECT_THAT(reply.headers, ElementsAre(Pair("Content-Type", kTextType))) << c.acceptEncoding;
      EXPECT_EQ(reply.body, testing::kTwoVolumesText);
      continue;
    }
    EXPECT_THAT(reply.headers,
                ElementsAre(Pair("Content-Type", kTextType), Pair("Content-Encoding", c.contentEncoding)));
    const auto body = std::string(c.contentEncoding) == "gzip" ? testing::Gunzip(reply.body) : testing::Unzstd(reply.body);
    EXPECT_EQ(body, testing::kTwoVolumesText) << c.acceptEncoding;
  }
}

TEST(Scrape, EmptyRegistryGivesAnEmptyBodyInEveryFormatAndEncoding) {
  const auto registry = testing::RegistryWith({});
  for (const std::string& accept : {std::string(), std::string(kProtoPrefix) + "delimited",
                                   std::string(kProtoPrefix) + "text", std::string(kProtoPrefix) + "compact-text"}) {
    EXPECT_EQ(Scrape(*registry, accept, "").body, "") << accept;
    // A compressed empty body still has bytes for the frame around it, so it is unpacked before
    // being compared with nothing.
    const ScrapeReply gz = Scrape(*registry, accept, "gzip");
    EXPECT_EQ(gz.status, 200);
    EXPECT_EQ(testing::Gunzip(gz.body), "") << accept;
    const ScrapeReply zs = Scrape(*registry, accept, "zstd");
    EXPECT_EQ(zs.status, 200);
    EXPECT_EQ(testing::Unzstd(zs.body), "") << accept;
  }
}

TEST(Scrape, GatheringErrorsGiveThePlainErrorReply) {
  std::vector<testing::FakeVolume> volumes = testing::TwoVolumes();
  volumes.push_back(volumes[0]);
  const auto registry = testing::RegistryWith(volumes);
  for (const char* acceptEncoding : {"", "gzip", "zstd"}) {
    const ScrapeReply reply = Scrape(*registry, std::string(kProtoPrefix) + "delimited", acceptEncoding);
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.headers, ElementsAre(Pair("Content-Type", "text/plain; charset=utf-8"),
                                           Pair("X-Content-Type-Options", "nosniff")));
    EXPECT_THAT(reply.body, ::testing::StartsWith("An error has occurred while serving metrics:\n\n"
                                                  "7 error(s) occurred:\n* collected metric \"volume_bytes_total\" { "
                                                  "label:{name:\"fstype\" value:\"unknown\"}"));
    EXPECT_THAT(reply.body, ::testing::EndsWith("was collected before with the same name and label values\n"));
    std::size_t items = 0;
    // Searches for the line break together with the bullet, so a star inside a message does not
    // count; moving on by one byte is enough to pass the current match.
    for (std::size_t at = reply.body.find("\n* "); at != std::string::npos; at = reply.body.find("\n* ", at + 1)) {
      ++items;
    }
    EXPECT_EQ(items, 7u);
  }
}

TEST(Scrape, SingleErrorIsShownAlone) {
  // A lone error comes without the count and the bullet. It names value 2, the second sample,
  // since the first one is kept.
  static const Desc kDesc{"m", "h", {"a"}, MetricType::Gauge};
  MetricsRegistry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<testing::FuncCollector>([](SampleSink& out) {
    out.push_back({&kDesc, {"x"}, 1});
    out.push_back({&kDesc, {"x"}, 2});
  })));
  const ScrapeReply reply = Scrape(registry, "", "");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"m\" { label:{name:\"a\" value:\"x\"} gauge:{value:2}} was collected before with the "
            "same name and label values\n");
}

// The scraper's timeout less the margin, 0.5 s or a tenth, whichever is
// smaller; anything but a positive number sets no deadline.
TEST(ScrapeDeadline, TheScrapersTimeoutLessAMargin) {
  using namespace std::chrono_literals;
  const ScrapeContext::Clock::time_point now{};
  // 10 s loses 0.5 s because a tenth would be 1 s, while 4.5 s loses a tenth, 0.45 s, leaving 4050
  // ms; the two margins meet at 5 s. For 86400000 the expected wait is 86399.5 s, what a timeout
  // of 86400 s gives. Spaces around the number and an exponent are accepted, a plus sign or a unit
  // is not.
  struct Case {
    const char* header;
    std::optional<std::chrono::milliseconds> wait;
  } cases[] = {
      {"10", 9500ms},  {"2", 1800ms},     {"0.5", 450ms},   {" 3 ", 2700ms}, {"1e1", 9500ms},
      {"4.5", 4050ms}, {"86400000", 86399500ms},
      {"", {}},        {"0", {}},         {"-2", {}},       {"+2", {}},      {"2s", {}},
      {"abc", {}},     {"nan", {}},       {"inf", {}},      {"2, 3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const auto got = ScrapeDeadline(c.header, now);
    // Must stop here on a mismatch, since *c.wait below is read on the strength of got alone.
    ASSERT_EQ(got.has_value(), c.wait.has_value());
    if (got) {
      // Rounded because a tenth of a decimal number of seconds is rarely exact in binary.
      EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*got - now), *c.wait);
    }
  }
}

}  // namespace
}  // namespace kestrine::exposition
