/*
 * Holds TableFrame to the output of the registry and its encoders. Table describes one scrape in
 * two ways: Layout gives the spec a frame is built from once, and Gathered sends the same rows
 * through a MetricsRegistry, so both encodings can be compared byte for byte. A frame then takes
 * just the picked vocabulary indices and the values of a scrape. A spec of the wrong shape makes
 * New return null, while a scrape that does not fit makes Encode return false.
 */
#include "exposition/table_frame.hpp"

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exposition/fixtures.hpp"
#include "exposition/format.hpp"
#include "exposition/metrics_registry.hpp"

namespace kestrine::exposition {
namespace {

const Format kFormats[] = {Format::Text, Format::ProtoDelimited, Format::ProtoText, Format::ProtoCompactText};

// Three columns of every type, labels declared as "z", "kind", "a": the
// picked label "a" sorts first although it is declared last.
struct Table {
  std::vector<Desc> descs = {
      {"t_untyped", "Untyped \\ help\nsecond line", {"z", "kind", "a"}, MetricType::Untyped},
      {"t_counter", "Counter help", {"z", "kind", "a"}, MetricType::Counter},
      {"t_gauge", "Gauge \"help\"", {"z", "kind", "a"}, MetricType::Gauge},
  };
  std::vector<std::string> vocabulary = {"zeta", "", "alpha", "\xc3\xa9t\xc3\xa9", "q\"uote"};
  // Values for z and kind, in declared order; a comes from the vocabulary at scrape time. Rows 0
  // and 5 are equal here, so their picked entries must differ for the samples to be distinct.
  std::vector<std::vector<std::string>> rows = {
      {"r2", "k"}, {"r1", "k"}, {"r1", "j"}, {"", "\\"}, {"r1", "k\n"}, {"r2", "k"},
  };

  TableSpec Layout() const {
    TableSpec layout;
    // The spec stores pointers into descs, so the Table must stay in place while the spec is used.
    for (const Desc& d : descs) layout.columns.push_back(&d);
    layout.pickedLabels = {"a"};
    for (const std::string& v : vocabulary) layout.vocabulary.push_back({v});
    for (const auto& r : rows) layout.rows.push_back({r[0], r[1]});
    return layout;
  }

  // The same scrape as samples, gathered and encoded by the registry.
  GatherResult Gathered(const std::vector<std::uint8_t>& picked, const std::vector<double>& values) const {
    MetricsRegistry registry;
    EXPECT_FALSE(registry.Register(std::make_shared<testing::FuncCollector>([&](SampleSink& out) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < descs.size(); ++c) {
          // Values run row by row: with three columns, row 2 and column 1 use values[2 * 3 + 1] =
          // values[7].
          out.push_back({&descs[c], {rows[r][0], rows[r][1], vocabulary[picked[r]]}, values[r * descs.size() + c]});
        }
      }
    })));
    return registry.Gather();
  }
};

TEST(TableFrame, WritesWhatTheRegistryAndTheEncodersWrite) {
  const Table t;
  const auto frame = TableFrame::New(t.Layout());
  ASSERT_NE(frame, nullptr);
  const std::vector<std::vector<std::uint8_t>> pickings = {
      {0, 1, 2, 3, 4, 1},  // rows 0 and 5 share their labels but pick differently
      {2, 2, 2, 2, 2, 3},
      {4, 3, 2, 1, 0, 1},
  };
  std::vector<double> values;
  for (std::size_t i = 0; i < t.rows.size() * t.descs.size(); ++i) {
    // Mixes fractions with whole numbers of growing size: i = 4 gives 0.4, i = 5 gives 4096 * 25 =
    // 102400.
    values.push_back(i % 4 == 0 ? 0.1 * static_cast<double>(i) : 4096.0 * static_cast<double>(i * i));
  }
  // Results are compared as text, so a NaN can be checked although it does not equal itself.
  values[3] = std::nan("");
  for (const auto& picked : pickings) {
    for (Format f : kFormats) {
      // Twice: the numbers this thread kept must not stand in for changed ones.
      for (int round = 0; round < 2; ++round, values[7] += 1) {
        const GatherResult g = t.Gathered(picked, values);
        ASSERT_TRUE(g.errors.empty());
        // Both strings start out filled to show that encoding appends and leaves earlier content
        // in place.
        std::string want = "before";
        Encode(f, g, want);
        std::string got = "before";
        ASSERT_TRUE(frame->Encode(f, {picked, values}, got));
        EXPECT_EQ(got, want) << static_cast<int>(f);
      }
    }
  }
}

TEST(TableFrame, DeclinesScrapesTheRegistryWouldRefuse) {
  Table t;
  const auto frame = TableFrame::New(t.Layout());
  ASSERT_NE(frame, nullptr);
  const std::vector<double> values(t.rows.size() * t.descs.size(), 1.0);
  // In the first case rows 0 and 5 both pick entry 0 and so have equal labels. The vocabulary has
  // five entries, so 5 is the first index outside it; the last case gives 17 of 18 values.
  const struct {
    const char* name;
    std::vector<std::uint8_t> picked;
    std::size_t valueCount;
  } cases[] = {
      {"two rows with the same labels", {0, 1, 2, 3, 4, 0}, values.size()},
      {"a picked index outside the vocabulary", {0, 1, 2, 3, 5, 1}, values.size()},
      {"a row without its picked value", {0, 1, 2, 3, 4}, values.size()},
      {"values that do not fill the table", {0, 1, 2, 3, 4, 1}, values.size() - 1},
  };
  for (const auto& c : cases) {
    // A declined scrape must not leave partial output behind.
    std::string out = "kept";
    EXPECT_FALSE(frame->Encode(Format::Text, {c.picked, std::span(values).first(c.valueCount)}, out)) << c.name;
    EXPECT_EQ(out, "kept") << c.name;
  }
  t.rows.push_back({"not \xff UTF-8", "k"});
  const auto invalid = TableFrame::New(t.Layout());
  ASSERT_NE(invalid, nullptr);
  std::vector<std::uint8_t> picked(t.rows.size(), 0);
  for (std::size_t i = 0; i < picked.size(); ++i) picked[i] = static_cast<std::uint8_t>(i % 5);
  std::string out;
  EXPECT_FALSE(invalid->Encode(Format::Text, {picked, std::vector<double>(t.rows.size() * 3, 1.0)}, out));
}

TEST(TableFrame, RefusesSpecsOfAnotherShape) {
  const struct {
    const char* name;
    // Gets both objects, as some faults lie in the spec and others in the descriptors it points
    // to.
    void (*change)(Table&, TableSpec&);
  } cases[] = {
      {"picked label does not sort first", [](Table&, TableSpec& s) { s.pickedLabels = {"kind"}; }},
      {"picked label not declared", [](Table&, TableSpec& s) { s.pickedLabels = {"b"}; }},
      {"no vocabulary", [](Table&, TableSpec& s) { s.vocabulary.clear(); }},
      {"repeated vocabulary", [](Table&, TableSpec& s) { s.vocabulary.push_back({"zeta"}); }},
      {"vocabulary not UTF-8", [](Table&, TableSpec& s) { s.vocabulary.push_back({"\xc3"}); }},
      {"vocabulary too large",
       [](Table&, TableSpec& s) {
         // With the five entries already there this makes 256, a size New has to refuse.
         for (int i = 0; i < 251; ++i) s.vocabulary.push_back({"v" + std::to_string(i)});
       }},
      {"columns with other labels", [](Table& t, TableSpec&) { t.descs[1].variableLabels = {"kind", "z", "a"}; }},
      {"two columns of one name", [](Table& t, TableSpec&) { t.descs[2].fqName = "t_counter"; }},
      {"an invalid descriptor", [](Table& t, TableSpec&) { t.descs[0].fqName = "0bad"; }},
      {"a row with too few values", [](Table&, TableSpec& s) { s.rows[2].pop_back(); }},
      {"no columns", [](Table&, TableSpec& s) { s.columns.clear(); }},
  };
  for (const auto& c : cases) {
    Table t;
    TableSpec layout = t.Layout();
    c.change(t, layout);  // the layout points at t's descriptors
    EXPECT_EQ(TableFrame::New(layout), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace kestrine::exposition
