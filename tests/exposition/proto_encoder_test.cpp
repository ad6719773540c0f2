/*
 * Checks the hand-written protobuf encoders against the protobuf library. Samples go through a
 * registry, whose gathered result is encoded in the delimited, multi-line or compact form.
 * Delimited bytes are decoded with the generated classes and encoded again, and the two byte
 * strings must be identical. The text forms are compared with literal text and with the output of
 * the library's printer. Since the registry sorts, the expected order differs from the order in
 * which the collectors send samples.
 */
#include "exposition/proto_encoder.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "exposition/fixtures.hpp"
#include "metrics.pb.h"

namespace kestrine::exposition {
namespace {

namespace pb = io::prometheus::client;
using testing::FuncCollector;

// Reads messages that are each preceded by their length as a varint, until no further length can
// be read. The final position check then tells a proper end from bytes left over. It uses EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<pb::MetricFamily> decodeDelimited(const std::string& bytes) {
  std::vector<pb::MetricFamily> out;
  google::protobuf::io::ArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
  google::protobuf::io::CodedInputStream coded(&in);
  std::uint32_t len = 0;
  while (coded.ReadVarint32(&len)) {
    // The limit makes the parser stop at the end of this message; without it, it would read on
    // into the next length. PopLimit restores the outer limit before the loop continues.
    const auto limit = coded.PushLimit(static_cast<int>(len));
    pb::MetricFamily mf;
    EXPECT_TRUE(mf.ParseFromCodedStream(&coded));
    EXPECT_TRUE(coded.ConsumedEntireMessage());
    coded.PopLimit(limit);
    out.push_back(std::move(mf));
  }
  EXPECT_EQ(coded.CurrentPosition(), static_cast<int>(bytes.size())) << "trailing bytes";
  return out;
}

// What the generated classes write for the same families.
std::string reencode(const std::vector<pb::MetricFamily>& families) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  for (const auto& mf : families) {
    coded.WriteVarint32(static_cast<std::uint32_t>(mf.ByteSizeLong()));
    mf.SerializeToCodedStream(&coded);
  }
  // Trim hands back the unused part of the stream's buffer, so the string has its final length
  // before it is returned.
  coded.Trim();
  return out;
}

std::string delimited(const GatherResult& g) {
  std::string out;
  EncodeProtoDelimited(g, out);
  return out;
}

TEST(EncodeProtoDelimited, TwoVolumesDecodeWithTheGeneratedClasses) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  const std::string bytes = delimited(registry->Gather());
  const std::vector<pb::MetricFamily> families = decodeDelimited(bytes);
  // Equal bytes prove more than equal values: field order, the presence of fields and the length
  // of every varint must match too.
  EXPECT_EQ(reencode(families), bytes);

  const char* names[] = {"volume_bytes_free",      "volume_bytes_total",     "volume_bytes_used",
                         "volume_gigabytes_free",  "volume_gigabytes_total", "volume_gigabytes_used",
                         "volume_percent_used"};
  ASSERT_EQ(families.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const pb::MetricFamily& mf = families[i];
    EXPECT_EQ(mf.name(), names[i]);
    EXPECT_FALSE(mf.help().empty());
    EXPECT_EQ(mf.type(), pb::GAUGE);
    ASSERT_EQ(mf.metric_size(), 2);
    // Root comes first here although the collector sends scratch first, because metrics are sorted
    // by their labels.
    const pb::Metric& root = mf.metric(0);
    ASSERT_EQ(root.label_size(), 3);
    EXPECT_EQ(root.label(0).name(), "fstype");
    EXPECT_EQ(root.label(0).value(), "ext4");
    EXPECT_EQ(root.label(1).name(), "name");
    EXPECT_EQ(root.label(1).value(), "root");
    EXPECT_EQ(root.label(2).name(), "path");
    EXPECT_EQ(root.label(2).value(), "/");
    EXPECT_TRUE(root.has_gauge());
    EXPECT_FALSE(root.has_timestamp_ms());
    EXPECT_EQ(mf.metric(1).label(1).value(), "scratch");
  }
  EXPECT_EQ(families[1].help(), "Total number of bytes in the volume");
  // Index 1 is volume_bytes_total, 4 is volume_gigabytes_total and 6 is volume_percent_used. In
  // the last, scratch has 0 / 0 and so must arrive as NaN.
  EXPECT_EQ(families[1].metric(0).gauge().value(), 107374182400.0);
  EXPECT_EQ(families[4].metric(0).gauge().value(), 100.0);
  EXPECT_EQ(families[6].metric(0).gauge().value(), 0.5);
  EXPECT_TRUE(std::isnan(families[6].metric(1).gauge().value()));
  // Zero is a set value and travels, as the generated classes send it.
  EXPECT_TRUE(families[0].metric(1).has_gauge());
  EXPECT_EQ(families[0].metric(1).gauge().value(), 0.0);
}

// Samples are sent in the wrong order on purpose of the check: plain must still come before
// requests_total, and the empty code before the long one.
TEST(EncodeProtoDelimited, TypesEmptyValuesAndLongFields) {
  // A varint byte holds 7 bits, so 300 = 2 * 128 + 44 takes two bytes, AC 02.
  static const std::string kLongHelp(300, 'h');  // lengths past one varint byte
  // Samples hold pointers to descriptors, which must therefore outlive the gathering. Static
  // storage also lets the lambda below use them without a capture.
  static const Desc kCounter{"requests_total", kLongHelp, {"code"}, MetricType::Counter};
  static const Desc kUntyped{"plain", "", {}, MetricType::Untyped};
  // Label values are views, so this string has to outlive the gathered result. Its length of 200
  // also needs two varint bytes, C8 01.
  static const std::string kLongValue(200, 'v');
  MetricsRegistry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<FuncCollector>([](SampleSink& out) {
    out.push_back({&kUntyped, {}, -2.5});
    out.push_back({&kCounter, {kLongValue}, 7});
    out.push_back({&kCounter, {""}, 1});
  })));
  const std::string bytes = delimited(registry.Gather());
  const std::vector<pb::MetricFamily> families = decodeDelimited(bytes);
  EXPECT_EQ(reencode(families), bytes);
  ASSERT_EQ(families.size(), 2u);

  const pb::MetricFamily& plain = families[0];
  EXPECT_EQ(plain.name(), "plain");
  // Empty help is still written as a set field, so has_help() is true although the text has no
  // characters.
  EXPECT_TRUE(plain.has_help());
  EXPECT_EQ(plain.type(), pb::UNTYPED);
  ASSERT_EQ(plain.metric_size(), 1);
  EXPECT_EQ(plain.metric(0).label_size(), 0);
  EXPECT_EQ(plain.metric(0).untyped().value(), -2.5);

  const pb::MetricFamily& counter = families[1];
  EXPECT_EQ(counter.help(), kLongHelp);
  EXPECT_TRUE(counter.has_type());
  EXPECT_EQ(counter.type(), pb::COUNTER);
  ASSERT_EQ(counter.metric_size(), 2);
  // An empty label value is sent as well; leaving it out would read back as the same text but
  // change the presence bit.
  EXPECT_TRUE(counter.metric(0).label(0).has_value());
  EXPECT_EQ(counter.metric(0).label(0).value(), "");
  EXPECT_EQ(counter.metric(0).counter().value(), 1);
  EXPECT_EQ(counter.metric(1).label(0).value(), kLongValue);
  EXPECT_EQ(counter.metric(1).counter().value(), 7);
}

TEST(EncodeProtoText, MultiLineAndCompactGolden) {
  // The labels are declared as path, name and the values are given in that order, yet the output
  // has name first. Each value must move along with its name when the labels are sorted.
  static const Desc kRatio{"disk_ratio", "Used \"share\"", {"path", "name"}, MetricType::Gauge};
  MetricsRegistry registry;
  // The C++ literal "ro\\ot" holds a single backslash, which the text forms must double. The é
  // stays as it is and is not turned into octal escapes.
  ASSERT_FALSE(registry.Register(std::make_shared<FuncCollector>(
      [](SampleSink& out) { out.push_back({&kRatio, {"/données", "ro\\ot"}, 0.25}); })));
  const GatherResult g = registry.Gather();

  std::string text, compact;
  EncodeProtoText(g, text);
  EncodeProtoCompactText(g, compact);
  EXPECT_EQ(text, R"(name: "disk_ratio"
help: "Used \"share\""
type: GAUGE
metric {
  label {
    name: "name"
    value: "ro\\ot"
  }
  label {
    name: "path"
    value: "/données"
  }
  gauge {
    value: 0.25
  }
}
)");
  // The adjacent literals are joined without a separator, so the space before the next label
  // stands at the end of the first one. A family ends with one newline.
  EXPECT_EQ(compact,
            R"(name: "disk_ratio" help: "Used \"share\"" type: GAUGE metric { label { name: "name" value: "ro\\ot" } )"
            R"(label { name: "path" value: "/données" } gauge { value: 0.25 } })"
            "\n");
}

TEST(EncodeProtoText, CompactLinesHoldTheSameFamiliesAsTheMultiLineForm) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  const GatherResult g = registry->Gather();
  std::string compact;
  EncodeProtoCompactText(g, compact);

  std::string reprinted;
  std::istringstream lines(compact);
  int count = 0;
  // Each line must parse as a complete message on its own, which would fail if a family were
  // spread over several lines.
  for (std::string line; std::getline(lines, line); ++count) {
    pb::MetricFamily mf;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(line, &mf)) << line;
    std::string text;
    google::protobuf::TextFormat::Printer printer;
    printer.SetUseUtf8StringEscaping(true);
    printer.PrintToString(mf, &text);
    reprinted += text;
  }
  // There are seven gauge families; the two volumes are metrics within them and add no lines.
  EXPECT_EQ(count, 7);
  std::string multiLine;
  EncodeProtoText(g, multiLine);
  EXPECT_EQ(reprinted, multiLine);
}

// The text forms are written by hand; the library's printer, given the same
// families (decoded from the delimited form), must print the same bytes.
TEST(EncodeProtoText, MatchesTheLibraryPrinterForAwkwardValuesAndTexts) {
  // Puts a tab, both kinds of quote, a backslash, two control characters and a two-byte UTF-8
  // letter into the help text, which is escaped separately from the label values tested below.
  static const Desc kGauge{"awkward_gauge", "Tab\there, 'quoted' \"help\" \\ and \x01 \x7f \xc3\xa9",
                           {"path", "name"}, MetricType::Gauge};
  static const Desc kCounter{"awkward_total", "", {"name"}, MetricType::Counter};
  static const Desc kUntyped{"awkward_untyped", "Plain.", {}, MetricType::Untyped};
  // The values cover negative zero, very large and very small exponents, the smallest and largest
  // doubles, NaN and both infinities.
  const double values[] = {0,       -0.0,        1,          0.1,   1.0 / 3,  4.096e6, 1e15,  1e16,     1e21,
                           1e-5,    1e-7,        123456789012345678.0,       1.073741824e11,   -2.5e-300,
                           5e-324,  1.7976931348623157e308, std::nan(""), INFINITY, -INFINITY};
  // The bell literal is split in two because a hex escape takes in all hex digits that follow:
  // "\x07del" would read d and e as part of the number.
  const char* names[] = {"line\nbreak", "cr\rtab\t", "quote\"apos'", "back\\slash", "bell\x07" "del\x7f", "caf\xc3\xa9",
                         "\xe2\x82\xac \xf0\x9f\x92\xbe", ""};
  std::vector<std::string> paths;  // label values are views: built before the gathering
  // Counting from 100 keeps the paths at three digits, /v100 to /v118, so text order equals
  // numeric order.
  for (std::size_t i = 0; i < std::size(values); ++i) paths.push_back("/v" + std::to_string(100 + i));
  MetricsRegistry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<FuncCollector>([&](SampleSink& out) {
    for (std::size_t i = 0; i < std::size(values); ++i) {
      // Names repeat after eight samples, so index 8 uses the first name again. The path is
      // different for each sample and keeps the label sets distinct.
      out.push_back({&kGauge, {paths[i], names[i % std::size(names)]}, values[i]});
    }
    out.push_back({&kCounter, {"c"}, 7});
    out.push_back({&kUntyped, {}, -1.5});
  })));
  const GatherResult g = registry.Gather();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  ASSERT_TRUE(g.errors.empty()) << g.errors.front().Message();

  std::string expectedMulti, expectedCompact;
  // The expected text is built from the delimited form, so this test relies on that encoder giving
  // the right families.
  for (const auto& mf : decodeDelimited(delimited(g))) {
    for (const bool singleLine : {false, true}) {
      google::protobuf::TextFormat::Printer printer;
      printer.SetSingleLineMode(singleLine);
      // Without this setting the printer would write the bytes of é and € as octal escapes.
      printer.SetUseUtf8StringEscaping(true);
      std::string text;
      ASSERT_TRUE(printer.PrintToString(mf, &text));
      // The printer leaves a space at the end in single-line mode. The compact form has none and
      // ends each family with a newline, so the expected text is adjusted to that.
      if (singleLine) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        expectedCompact += text + "\n";
      } else {
        expectedMulti += text;
      }
    }
  }
  std::string multi, compact;
  EncodeProtoText(g, multi);
  EncodeProtoCompactText(g, compact);
  EXPECT_EQ(multi, expectedMulti);
  EXPECT_EQ(compact, expectedCompact);
}

}  // namespace
}  // namespace kestrine::exposition
