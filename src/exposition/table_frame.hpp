#pragma once

// A scrape whose shape is fixed when the collector is built: a table with one
// family per column and one sample per row and column. Every row's labels are
// fixed except the picked ones, whose values each scrape picks together from a
// fixed vocabulary.
// Everything that does not depend on a scrape's values (headers, label text
// and bytes in every format, the order of rows, which rows can repeat a
// series) is rendered once; a scrape only orders the rows by the picked
// label and writes the numbers.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/family_desc.hpp"
#include "exposition/format.hpp"
#include "exposition/metric.hpp"

namespace kestrine::exposition {

struct TableSpec {
  // One descriptor per column, all with the same variable labels in the same
  // order. They must outlive nothing: the frame keeps compiled copies.
  std::vector<const Desc*> columns;
  // The labels (by name) whose values come from `vocabulary` at each scrape;
  // each entry holds one value per picked label, in this order.
  std::vector<std::string> pickedLabels;
  std::vector<std::vector<std::string>> vocabulary;
  // Per row, the values of the other labels in declared order. The texts
  // they view must outlive the frame.
  std::vector<std::vector<std::string_view>> rows;
};

// One scrape's values, rows in the order of TableSpec::rows.
struct TableValues {
  std::span<const std::uint8_t> picked;  // per row: index into the vocabulary
  std::span<const double> values;        // row after row, one value per column
};

class TableFrame {
 public:
  // The frame for `layout`, or null when the layout does not have this shape: a
  // column whose descriptor is invalid or whose name or labels differ from
  // the others', picked labels that are not declared or do not sort first
  // among the label names (in their order), or a vocabulary that is empty,
  // repeats itself or has more than 255 entries, entries of the wrong size
  // or invalid UTF-8.
  static std::unique_ptr<const TableFrame> New(const TableSpec& layout);

  // The number of families whose names sort before `name`: Encode can write
  // the families on either side of another frame's.
  std::size_t FamiliesBefore(std::string_view name) const;
  std::size_t Families() const { return familyColumn_.size(); }

  // Appends the scrape in `format` to `out`, as the registry's gathering and
  // the encoders would write it. Returns false and leaves `out` as it was
  // when the registry would report errors instead: two rows with the same
  // label values, a row with a label value that is not UTF-8, or a picked
  // index outside the vocabulary. Writes the families at positions
  // [firstFamily, endFamily) of the sorted names.
  bool Encode(Format format, const TableValues& values, std::string& out, std::size_t firstFamily = 0,
              std::size_t endFamily = SIZE_MAX) const;

 private:
  TableFrame() = default;

  // Bytes rendered once per row (in sorted position) for one format: the
  // row's part of a sample after the picked label's value.
  struct RowText {
    std::string bytes;
    std::vector<std::uint32_t> offsets;  // position p is [offsets[p], offsets[p + 1])
    std::string_view At(std::uint32_t p) const {
      return std::string_view(bytes).substr(offsets[p], offsets[p + 1] - offsets[p]);
    }
  };

  // Per format and family: the header, a sample's text before the picked
  // value and between the row's part and the number; each vocabulary
  // entry's text.
  struct Shape {
    std::vector<std::string> familyHeader;  // in family (sorted) order
    std::vector<std::string> samplePrefix;
    std::vector<std::string> sampleSuffix;
    std::vector<std::string> vocabulary;
    RowText rows;
  };

  struct Scratch;
  bool order(const TableValues& values, Scratch& scratch) const;
  void encodeText(const Shape& shape, const TableValues& values, Scratch& scratch, std::string& out,
                  bool protoText, bool compact, std::size_t firstFamily, std::size_t endFamily) const;
  void encodeDelimited(const TableValues& values, const Scratch& scratch, std::string& out, std::size_t firstFamily,
                       std::size_t endFamily) const;
  // Renders every row's part for `format` into `shape`.
  void renderRows(Shape& shape, Format format) const;

  std::uint64_t id_ = 0;  // tells this frame's per-thread numbers from another's
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
  std::vector<std::uint32_t> familyColumn_;  // family (sorted) -> column
  std::vector<std::string> familyNames_;     // sorted
  std::vector<std::uint32_t> rowAt_;         // sorted position -> row
  std::vector<std::uint8_t> rank_;           // vocabulary index -> rank in byte order
  // Runs [begin, end) of positions whose fixed labels are equal: rows that
  // repeat a series when they also pick the same value.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeatCandidates_;
  bool invalidRow_ = false;  // some fixed label value is not UTF-8

  // The fixed label values by sorted position, then label, and the text
  // before each one in every format: what rendering a row takes.
  std::vector<std::string_view> fixed_;
  std::vector<std::string> textOpen_, protoOpen_, compactOpen_, pairName_;

  Shape text_;
  Shape delimited_;  // prefix unused: each sample's length comes first
  mutable std::vector<std::uint32_t> delimitedRowSize_;  // per position: the row's bytes
  // Rendered by the first scrape that asks for them.
  mutable Shape protoText_;
  mutable Shape compactText_;
  mutable std::once_flag protoTextRows_;
  mutable std::once_flag compactTextRows_;
};

}  // namespace kestrine::exposition
