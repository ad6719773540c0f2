/*
 * Turns a table layout into a frame that a scrape completes with numbers. New refuses layouts of
 * the wrong shape, sorts families, vocabulary entries and rows into output order, and cuts a
 * sample of each format into prefix, vocabulary entry, row part and suffix, which join up without
 * separators. renderRows builds the row parts from the fixed values and the opening texts, so
 * those must be filled first. It runs at once for two formats and from Encode for the other two.
 */
#include "exposition/table_frame.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "exposition/metric_type.hpp"
#include "exposition/proto_text_format.hpp"
#include "exposition/proto_wire.hpp"
#include "exposition/text_escape.hpp"
#include "util/quote.hpp"

namespace kestrine::exposition {

namespace {

std::string protoEscaped(std::string_view v) {
  std::string out;
  AppendProtoTextString(out, v);
  return out;
}

// A label pair message as a field of the metric: tag, length, name field
// (already rendered), value field.
void appendLabelPair(std::string& out, const std::string& nameField, std::string_view value, std::string& pair) {
  // The pair is built apart because its length goes out before its bytes; the caller's scratch
  // string lets repeated calls reuse one buffer.
  pair = nameField;
  wire::AppendDelimitedField(pair, wire::Tag(2, wire::kLengthDelimited), value);
  wire::AppendDelimitedField(out, wire::Tag(1, wire::kLengthDelimited), pair);
}

// Incremented before use, so ids start at 1 and 0 can stand for an empty slot in Scratch. An
// address could be reused by a later frame, which would then match numbers a thread kept for a
// destroyed one.
std::atomic<std::uint64_t> lastFrameId{0};

}  // namespace

std::unique_ptr<const TableFrame> TableFrame::New(const TableSpec& layout) {
  const std::size_t pickedCount = layout.pickedLabels.size();
  // With at most 255 entries, every index and rank fits the uint8_t used by TableValues::picked
  // and rank_.
  if (layout.columns.empty() || pickedCount == 0 || layout.vocabulary.empty() || layout.vocabulary.size() > 255) {
    return nullptr;
  }
  std::vector<std::shared_ptr<const FamilyDesc>> fds;
  for (const Desc* d : layout.columns) {
    if (d == nullptr) return nullptr;
    std::shared_ptr<const FamilyDesc> fd = CompileDesc(*d);
    if (fd->invalid || (!fds.empty() && fd->declaredLabels != fds.front()->declaredLabels)) return nullptr;
    fds.push_back(std::move(fd));
  }
  const FamilyDesc& first = *fds.front();
  // Keeps the loop below in range and the subtraction for fixedCount from wrapping around.
  if (first.labelNames.size() < pickedCount) return nullptr;
  // The picked labels have to lead: a sample puts the vocabulary entry before the row's part, and
  // the scrape orders by picked value first and fixed labels second.
  for (std::size_t k = 0; k < pickedCount; ++k) {
    if (first.labelNames[k] != layout.pickedLabels[k]) return nullptr;
  }
  const std::size_t fixedCount = first.labelNames.size() - pickedCount;

  std::unique_ptr<TableFrame> t(new TableFrame());
  t->id_ = ++lastFrameId;
  t->rows_ = layout.rows.size();
  t->columns_ = layout.columns.size();

  t->familyColumn_.resize(fds.size());
  std::iota(t->familyColumn_.begin(), t->familyColumn_.end(), 0u);
  std::sort(t->familyColumn_.begin(), t->familyColumn_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return fds[a]->name < fds[b]->name; });
  // Equal names are neighbours after the sort, so comparing each with its predecessor finds any
  // duplicate.
  for (std::size_t f = 1; f < fds.size(); ++f) {
    if (fds[t->familyColumn_[f]]->name == fds[t->familyColumn_[f - 1]]->name) return nullptr;
  }
  for (std::uint32_t c : t->familyColumn_) t->familyNames_.push_back(fds[c]->name);

  std::vector<std::uint32_t> byText(layout.vocabulary.size());
  std::iota(byText.begin(), byText.end(), 0u);
  for (const auto& entry : layout.vocabulary) {
    if (entry.size() != pickedCount) return nullptr;
    for (const std::string& v : entry) {
      if (!util::ValidUtf8(v)) return nullptr;
    }
  }
  std::sort(byText.begin(), byText.end(),
            [&](std::uint32_t a, std::uint32_t b) { return layout.vocabulary[a] < layout.vocabulary[b]; });
  // The inverse of byText. For the entries c, a, b, byText is {1, 2, 0} and rank_ becomes {2, 0,
  // 1}: entry 0 sorts last.
  t->rank_.resize(byText.size());
  for (std::size_t r = 0; r < byText.size(); ++r) {
    if (r > 0 && layout.vocabulary[byText[r]] == layout.vocabulary[byText[r - 1]]) return nullptr;
    t->rank_[byText[r]] = static_cast<std::uint8_t>(r);
  }

  // The fixed values of each row in label-name order (after the picked
  // ones); a row holds them in declared order, the picked ones left out.
  auto fixedValue = [&](std::size_t row, std::size_t k) -> std::string_view {
    // Example: labels declared as pool, access, host with access picked sort to access, host,
    // pool, so order is {1, 2, 0}. For k = 0 the declared index is 2, one picked label comes
    // before it, and host is read from row[1]; for k = 1 pool is read from row[0].
    const std::size_t declared = first.order[k + pickedCount];
    std::size_t before = 0;
    for (std::size_t j = 0; j < pickedCount; ++j) before += first.order[j] < declared ? 1 : 0;
    return layout.rows[row][declared - before];
  };
  // The size check must come before the sort, whose comparison indexes the rows through
  // fixedValue. Invalid UTF-8 here does not refuse the frame, as it does in the vocabulary; it
  // sets invalidRow_, which makes every Encode return false.
  for (const auto& row : layout.rows) {
    if (row.size() != fixedCount) return nullptr;
    for (std::string_view v : row) t->invalidRow_ = t->invalidRow_ || !util::ValidUtf8(v);
  }
  auto compareFixed = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < fixedCount; ++k) {
      const int c = fixedValue(a, k).compare(fixedValue(b, k));
      if (c != 0) return c;
    }
    return 0;
  };
  t->rowAt_.resize(t->rows_);
  std::iota(t->rowAt_.begin(), t->rowAt_.end(), 0u);
  std::stable_sort(t->rowAt_.begin(), t->rowAt_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return compareFixed(a, b) < 0; });
  // Equal rows are adjacent now. Sorted rows a, b, b, c give the single run [1, 3), and a scrape
  // compares picked values only within such runs.
  for (std::uint32_t begin = 0; begin < t->rows_;) {
    std::uint32_t end = begin + 1;
    while (end < t->rows_ && compareFixed(t->rowAt_[begin], t->rowAt_[end]) == 0) ++end;
    if (end - begin > 1) t->repeatCandidates_.emplace_back(begin, end);
    begin = end;
  }

  // Per family: headers and the text around each sample's labels and value.
  for (std::uint32_t c : t->familyColumn_) {
    const FamilyDesc& fd = *fds[c];
    t->text_.familyHeader.push_back(fd.textHeader);
    t->text_.samplePrefix.push_back(fd.textLabelOpen[0]);
    t->text_.sampleSuffix.emplace_back();  // each row's text ends in "} "

    const std::string type(NamesOf(fd.type).protoEnum);
    const std::string_view valueMessage = TypeName(fd.type);
    const std::string name = protoEscaped(fd.name), help = protoEscaped(fd.help);
    const std::string labelOpen = protoEscaped(first.labelNames[0]);
    // The prefix stops inside the first label's open quote: the vocabulary entry continues there,
    // and the row's part closes it.
    t->protoText_.familyHeader.push_back("name: \"" + name + "\"\nhelp: \"" + help + "\"\ntype: " + type + "\n");
    t->protoText_.samplePrefix.push_back("metric {\n  label {\n    name: \"" + labelOpen + "\"\n    value: \"");
    t->protoText_.sampleSuffix.push_back("  " + std::string(valueMessage) + " {\n    value: ");
    t->compactText_.familyHeader.push_back("name: \"" + name + "\" help: \"" + help + "\" type: " + type + " ");
    t->compactText_.samplePrefix.push_back("metric { label { name: \"" + labelOpen + "\" value: \"");
    t->compactText_.sampleSuffix.push_back(std::string(valueMessage) + " { value: ");

    t->delimited_.familyHeader.push_back(fd.protoHeader);
    t->delimited_.samplePrefix.emplace_back();
    // 9 is the length of the value message: one tag byte and the eight bytes of the double, which
    // the scrape writes after this suffix.
    t->delimited_.sampleSuffix.push_back(std::string{fd.protoValueTag, 9, wire::Tag(1, wire::kFixed64)});
  }

  // An entry's text: its values with the text between two labels.
  std::string pair;  // scratch for the label pairs
  for (const auto& entry : layout.vocabulary) {
    std::string& text = t->text_.vocabulary.emplace_back();
    std::string& proto = t->protoText_.vocabulary.emplace_back();
    std::string& compact = t->compactText_.vocabulary.emplace_back();
    std::string& delimited = t->delimited_.vocabulary.emplace_back();
    for (std::size_t j = 0; j < pickedCount; ++j) {
      // The prefix already opens the first label in the text forms, so only later labels need an
      // opening here, which also closes the value before it. The delimited prefix is empty, so
      // that form appends every pair whole.
      if (j > 0) {
        const std::string label = protoEscaped(first.labelNames[j]);
        text += first.textLabelOpen[j];
        proto += "\"\n  }\n  label {\n    name: \"" + label + "\"\n    value: \"";
        compact += "\" } label { name: \"" + label + "\" value: \"";
      }
      AppendEscapedLabelValue(text, entry[j]);
      AppendProtoTextString(proto, entry[j]);
      AppendProtoTextString(compact, entry[j]);
      appendLabelPair(delimited, first.protoLabelName[j], entry[j], pair);
    }
  }

  for (std::size_t k = 0; k < fixedCount; ++k) {
    const std::string label = protoEscaped(first.labelNames[k + pickedCount]);
    t->textOpen_.push_back(first.textLabelOpen[k + pickedCount]);
    t->protoOpen_.push_back("  label {\n    name: \"" + label + "\"\n    value: \"");
    t->compactOpen_.push_back("label { name: \"" + label + "\" value: \"");
    t->pairName_.push_back(first.protoLabelName[k + pickedCount]);
  }
  // Laid out by sorted position: label k of position p is at p * fixedCount + k, as renderRows
  // reads it.
  t->fixed_.reserve(t->rows_ * fixedCount);
  for (std::uint32_t p = 0; p < t->rows_; ++p) {
    for (std::size_t k = 0; k < fixedCount; ++k) t->fixed_.push_back(fixedValue(t->rowAt_[p], k));
  }
  // The two protocol-buffer text forms are rarely asked for: their rows are
  // rendered at the first scrape that wants them.
  t->renderRows(t->text_, Format::Text);
  // Also fills delimitedRowSize_, from which encodeDelimited computes each metric's length.
  t->renderRows(t->delimited_, Format::ProtoDelimited);
  return t;
}

std::size_t TableFrame::FamiliesBefore(std::string_view name) const {
  // An equal name is not counted: among a, c, e, both b and c give 1, and d gives 2.
  return static_cast<std::size_t>(std::lower_bound(familyNames_.begin(), familyNames_.end(), name) -
                                  familyNames_.begin());
}

// Appends to the shape's rows, so it may run only once per shape; for the forms rendered late,
// Encode's once flags ensure that.
void TableFrame::renderRows(Shape& shape, Format format) const {
  // The buffer is sized for values that need no escaping, which is nearly
  // always exact.
  const std::size_t fixedCount = textOpen_.size();
  std::size_t perRow = 0;
  for (std::size_t k = 0; k < fixedCount; ++k) {
    switch (format) {
      case Format::Text: perRow += textOpen_[k].size(); break;
      // The 6 is the closing quote, line end, two blanks, brace and line end after each value; the
      // compact form's closing takes 4.
      case Format::ProtoText: perRow += protoOpen_[k].size() + 6; break;
      case Format::ProtoCompactText: perRow += compactOpen_[k].size() + 4; break;
      // Two tags and two lengths, one byte each while the value and the pair stay below 128 bytes.
      case Format::ProtoDelimited: perRow += pairName_[k].size() + 4; break;
    }
  }
  std::size_t values = 0;
  for (std::string_view v : fixed_) values += v.size();
  std::string& out = shape.rows.bytes;
  out.reserve(rows_ * (perRow + 6) + values);
  shape.rows.offsets.reserve(rows_ + 1);
  shape.rows.offsets.push_back(0);
  std::string pair;
  for (std::uint32_t p = 0; p < rows_; ++p) {
    const std::size_t start = out.size();
    // Closes the picked value that the vocabulary entry left open. The text format needs no such
    // step, as its next opening text or the final closing does it.
    if (format == Format::ProtoText) out += "\"\n  }\n";
    if (format == Format::ProtoCompactText) out += "\" } ";
    for (std::size_t k = 0; k < fixedCount; ++k) {
      const std::string_view v = fixed_[p * fixedCount + k];
      switch (format) {
        case Format::Text:
          out += textOpen_[k];
          AppendEscapedLabelValue(out, v);
          break;
        case Format::ProtoText:
          out += protoOpen_[k];
          AppendProtoTextString(out, v);
          out += "\"\n  }\n";
          break;
        case Format::ProtoCompactText:
          out += compactOpen_[k];
          AppendProtoTextString(out, v);
          out += "\" } ";
          break;
        case Format::ProtoDelimited: appendLabelPair(out, pairName_[k], v, pair); break;
      }
    }
    if (format == Format::Text) out += "\"} ";
    if (format == Format::ProtoDelimited) delimitedRowSize_.push_back(static_cast<std::uint32_t>(out.size() - start));
    shape.rows.offsets.push_back(static_cast<std::uint32_t>(out.size()));
  }
  // Nothing changes any more: give back what escaping left over.
  if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
}

}  // namespace kestrine::exposition
