#include "exposition/table_frame.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <numeric>

#include "exposition/float_format.hpp"
#include "exposition/proto_text_format.hpp"
#include "exposition/proto_wire.hpp"
#include "exposition/text_escape.hpp"
#include "util/quote.hpp"

namespace kestrine::exposition {

namespace {

std::string textEscaped(std::string_view v) {
  std::string out;
  AppendEscapedLabelValue(out, v);
  return out;
}

std::string protoEscaped(std::string_view v) {
  std::string out;
  AppendProtoTextString(out, v);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A label pair message as a field of the metric: tag, length, name field
// (already rendered), value field.
std::string labelPairField(const std::string& nameField, std::string_view value) {
  std::string pair = nameField;
  wire::AppendDelimitedField(pair, wire::Tag(2, wire::kLengthDelimited), value);
  std::string out;
  wire::AppendDelimitedField(out, wire::Tag(1, wire::kLengthDelimited), pair);
  return out;
}

// Tag and length of the value message, the value's tag, and its eight bytes.
constexpr std::size_t kDelimitedValueBytes = 1 + 1 + 1 + 8;

char* put(char* w, std::string_view s) {
  std::memcpy(w, s.data(), s.size());
  return w + s.size();
}

char* putVarint(char* w, std::uint64_t v) {
  while (v >= 0x80) {
    *w++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *w++ = static_cast<char>(v);
  return w;
}

constexpr std::size_t kMaxVarint = 10;

static_assert(std::endian::native == std::endian::little, "wire doubles are little-endian");

}  // namespace

// A value's text as this thread last wrote it.
struct NumberText {
  std::uint64_t bits = 0;  // the double's bits: NaN matches itself
  std::uint8_t size = 0;   // 0: nothing kept
  char text[23];
};

struct TableFrame::Scratch {
  std::vector<std::uint32_t> order;  // sorted positions in output order
  std::size_t pickedBytes[4] = {};   // per shape: the picked values' bytes of one family
  // The text format's numbers by row and column, for the frame `numbersOf`:
  // a volume whose statistics have not changed since this thread's last
  // scrape needs no new digits.
  std::uint64_t numbersOf = 0;
  std::vector<NumberText> numbers;
};

namespace {
std::atomic<std::uint64_t> lastFrameId{0};
}  // namespace

std::unique_ptr<const TableFrame> TableFrame::New(const TableSpec& spec) {
  if (spec.columns.empty() || spec.vocabulary.empty() || spec.vocabulary.size() > 255) return nullptr;
  std::vector<std::shared_ptr<const FamilyDesc>> fds;
  for (const Desc* d : spec.columns) {
    if (d == nullptr) return nullptr;
    std::shared_ptr<const FamilyDesc> fd = CompileDesc(*d);
    if (fd->invalid || (!fds.empty() && fd->declaredLabels != fds.front()->declaredLabels)) return nullptr;
    fds.push_back(std::move(fd));
  }
  const FamilyDesc& first = *fds.front();
  if (first.labelNames.empty() || first.labelNames[0] != spec.pickedLabel) return nullptr;
  const std::size_t picked = first.order[0];  // declared index of the picked label
  const std::size_t fixedCount = first.labelNames.size() - 1;

  std::unique_ptr<TableFrame> t(new TableFrame());
  t->id_ = ++lastFrameId;
  t->rows_ = spec.rows.size();
  t->columns_ = spec.columns.size();

  t->familyColumn_.resize(fds.size());
  std::iota(t->familyColumn_.begin(), t->familyColumn_.end(), 0u);
  std::sort(t->familyColumn_.begin(), t->familyColumn_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return fds[a]->name < fds[b]->name; });
  for (std::size_t f = 1; f < fds.size(); ++f) {
    if (fds[t->familyColumn_[f]]->name == fds[t->familyColumn_[f - 1]]->name) return nullptr;
  }

  std::vector<std::uint32_t> byText(spec.vocabulary.size());
  std::iota(byText.begin(), byText.end(), 0u);
  std::sort(byText.begin(), byText.end(),
            [&](std::uint32_t a, std::uint32_t b) { return spec.vocabulary[a] < spec.vocabulary[b]; });
  t->rank_.resize(byText.size());
  for (std::size_t r = 0; r < byText.size(); ++r) {
    if (r > 0 && spec.vocabulary[byText[r]] == spec.vocabulary[byText[r - 1]]) return nullptr;
    if (!util::ValidUtf8(spec.vocabulary[byText[r]])) return nullptr;
    t->rank_[byText[r]] = static_cast<std::uint8_t>(r);
  }

  // The fixed values of each row in label-name order (after the picked one).
  auto fixedValue = [&](std::size_t row, std::size_t k) -> std::string_view {
    const std::size_t declared = first.order[k + 1];
    return spec.rows[row][declared < picked ? declared : declared - 1];
  };
  for (const auto& row : spec.rows) {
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

    const std::string type = upper(TypeName(fd.type));
    const std::string_view valueMessage = TypeName(fd.type);
    const std::string name = protoEscaped(fd.name), help = protoEscaped(fd.help);
    const std::string labelOpen = protoEscaped(first.labelNames[0]);
    t->protoText_.familyHeader.push_back("name: \"" + name + "\"\nhelp: \"" + help + "\"\ntype: " + type + "\n");
    t->protoText_.samplePrefix.push_back("metric {\n  label {\n    name: \"" + labelOpen + "\"\n    value: \"");
    t->protoText_.sampleSuffix.push_back("  " + std::string(valueMessage) + " {\n    value: ");
    t->compactText_.familyHeader.push_back("name: \"" + name + "\" help: \"" + help + "\" type: " + type + " ");
    t->compactText_.samplePrefix.push_back("metric { label { name: \"" + labelOpen + "\" value: \"");
    t->compactText_.sampleSuffix.push_back(std::string(valueMessage) + " { value: ");

    t->delimited_.familyHeader.push_back(fd.protoHeader);
    t->delimited_.samplePrefix.emplace_back();
    t->delimited_.sampleSuffix.push_back(std::string{fd.protoValueTag, 9, wire::Tag(1, wire::kFixed64)});
  }

  for (const std::string& v : spec.vocabulary) {
    t->text_.vocabulary.push_back(textEscaped(v));
    t->protoText_.vocabulary.push_back(protoEscaped(v));
    t->compactText_.vocabulary.push_back(protoEscaped(v));
    t->delimited_.vocabulary.push_back(labelPairField(first.protoLabelName[0], v));
  }

  // Per row, in sorted position: everything between the picked value and
  // the family's value part.
  for (Shape* s : {&t->text_, &t->protoText_, &t->compactText_, &t->delimited_}) s->rows.offsets.push_back(0);
  auto close = [](Shape& s) { s.rows.offsets.push_back(static_cast<std::uint32_t>(s.rows.bytes.size())); };
  for (std::uint32_t p = 0; p < t->rows_; ++p) {
    const std::uint32_t row = t->rowAt_[p];
    std::string& text = t->text_.rows.bytes;
    std::string& proto = t->protoText_.rows.bytes;
    std::string& compact = t->compactText_.rows.bytes;
    std::string& delimited = t->delimited_.rows.bytes;
    const std::size_t delimitedStart = delimited.size();
    proto += "\"\n  }\n";
    compact += "\" } ";
    for (std::size_t k = 0; k < fixedCount; ++k) {
      const std::string_view v = fixedValue(row, k);
      text += first.textLabelOpen[k + 1];
      AppendEscapedLabelValue(text, v);
      const std::string label = protoEscaped(first.labelNames[k + 1]);
      proto += "  label {\n    name: \"" + label + "\"\n    value: \"";
      AppendProtoTextString(proto, v);
      proto += "\"\n  }\n";
      compact += "label { name: \"" + label + "\" value: \"";
      AppendProtoTextString(compact, v);
      compact += "\" } ";
      delimited += labelPairField(first.protoLabelName[k + 1], v);
    }
    text += "\"} ";
    t->delimitedRowSize_.push_back(static_cast<std::uint32_t>(delimited.size() - delimitedStart));
    for (Shape* s : {&t->text_, &t->protoText_, &t->compactText_, &t->delimited_}) close(*s);
  }
  // Nothing changes any more: give back what the building left over.
  for (Shape* s : {&t->text_, &t->protoText_, &t->compactText_, &t->delimited_}) {
    s->rows.bytes.shrink_to_fit();
    s->rows.offsets.shrink_to_fit();
  }
  return t;
}

bool TableFrame::order(const TableValues& values, Scratch& scratch) const {
  if (invalidRow_ || values.picked.size() != rows_ || values.values.size() != rows_ * columns_) return false;
  const std::size_t vocabulary = rank_.size();
  for (const auto& [begin, end] : repeatCandidates_) {
    for (std::uint32_t a = begin; a < end; ++a) {
      for (std::uint32_t b = a + 1; b < end; ++b) {
        if (values.picked[rowAt_[a]] == values.picked[rowAt_[b]]) return false;
      }
    }
  }
  // Rows are already in order of their fixed labels; a stable counting sort
  // by the picked value's rank puts them in the order of all labels.
  std::uint32_t start[256 + 1] = {};
  for (std::uint32_t p = 0; p < rows_; ++p) {
    const std::uint8_t v = values.picked[rowAt_[p]];
    if (v >= vocabulary) return false;
    ++start[rank_[v] + 1];
  }
  for (std::size_t r = 0; r < vocabulary; ++r) start[r + 1] += start[r];
  scratch.order.resize(rows_);
  for (std::uint32_t p = 0; p < rows_; ++p) scratch.order[start[rank_[values.picked[rowAt_[p]]]]++] = p;

  const Shape* shapes[4] = {&text_, &protoText_, &compactText_, &delimited_};
  for (int s = 0; s < 4; ++s) {
    std::size_t n = 0;
    for (std::uint32_t r = 0; r < rows_; ++r) n += shapes[s]->vocabulary[values.picked[r]].size();
    scratch.pickedBytes[s] = n;
  }
  return true;
}

bool TableFrame::Encode(Format format, const TableValues& values, std::string& out) const {
  thread_local Scratch scratch;
  if (!order(values, scratch)) return false;
  if (rows_ == 0) return true;  // families without samples are left out
  switch (format) {
    case Format::Text:
      if (scratch.numbersOf != id_) {
        scratch.numbers.assign(rows_ * columns_, NumberText{});
        scratch.numbersOf = id_;
      }
      encodeText(text_, values, scratch, out, false, false);
      break;
    case Format::ProtoText: encodeText(protoText_, values, scratch, out, true, false); break;
    case Format::ProtoCompactText: encodeText(compactText_, values, scratch, out, true, true); break;
    case Format::ProtoDelimited: encodeDelimited(values, scratch, out); break;
  }
  return true;
}

void TableFrame::encodeText(const Shape& shape, const TableValues& values, Scratch& scratch,
                            std::string& out, bool protoText, bool compact) const {
  const std::size_t shapeIndex = &shape == &text_ ? 0 : &shape == &protoText_ ? 1 : 2;
  const std::size_t valueChars = protoText ? kProtoTextDoubleChars : kFloatChars;
  // The value's closing text: the text format ends the line, the protocol
  // buffer forms close the value and metric messages.
  const std::string_view close = !protoText ? "\n" : compact ? " } } " : "\n  }\n}\n";

  std::size_t bound = 0;
  for (std::size_t f = 0; f < familyColumn_.size(); ++f) {
    bound += shape.familyHeader[f].size() + 1 +
             rows_ * (shape.samplePrefix[f].size() + shape.sampleSuffix[f].size() + valueChars + close.size()) +
             shape.rows.bytes.size() + scratch.pickedBytes[shapeIndex];
  }
  const std::size_t base = out.size();
  out.resize(base + bound);
  char* w = out.data() + base;
  for (std::size_t f = 0; f < familyColumn_.size(); ++f) {
    const std::size_t column = familyColumn_[f];
    const std::string_view prefix = shape.samplePrefix[f], suffix = shape.sampleSuffix[f];
    w = put(w, shape.familyHeader[f]);
    for (const std::uint32_t p : scratch.order) {
      const std::uint32_t row = rowAt_[p];
      w = put(w, prefix);
      w = put(w, shape.vocabulary[values.picked[row]]);
      w = put(w, shape.rows.At(p));
      w = put(w, suffix);
      const std::size_t cell = row * columns_ + column;
      const double v = values.values[cell];
      if (protoText) {
        w += FormatProtoTextDouble(v, w);
      } else {
        NumberText& kept = scratch.numbers[cell];
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        if (kept.size != 0 && kept.bits == bits) {
          std::memcpy(w, kept.text, sizeof kept.text);  // the bound leaves room for any number
          w += kept.size;
        } else {
          const std::size_t n = FormatFloat(v, w);
          kept.bits = bits;
          kept.size = n <= sizeof kept.text ? static_cast<std::uint8_t>(n) : 0;
          std::memcpy(kept.text, w, std::min(n, sizeof kept.text));
          w += n;
        }
      }
      w = put(w, close);
    }
    if (compact) w[-1] = '\n';  // the family's last blank gives way to its line end
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void TableFrame::encodeDelimited(const TableValues& values, const Scratch& scratch, std::string& out) const {
  auto metricSize = [&](std::uint32_t p) {
    return delimited_.vocabulary[values.picked[rowAt_[p]]].size() + delimitedRowSize_[p] + kDelimitedValueBytes;
  };
  std::size_t samples = 0;
  for (std::uint32_t p = 0; p < rows_; ++p) {
    const std::size_t m = metricSize(p);
    samples += 1 + wire::VarintSize(m) + m;
  }
  std::size_t bound = 0;
  for (const std::string& h : delimited_.familyHeader) bound += kMaxVarint + h.size() + samples;
  const std::size_t base = out.size();
  out.resize(base + bound);
  char* w = out.data() + base;
  for (std::size_t f = 0; f < familyColumn_.size(); ++f) {
    const std::size_t column = familyColumn_[f];
    const std::string_view header = delimited_.familyHeader[f], suffix = delimited_.sampleSuffix[f];
    w = putVarint(w, header.size() + samples);
    w = put(w, header);
    for (const std::uint32_t p : scratch.order) {
      const std::uint32_t row = rowAt_[p];
      *w++ = wire::Tag(4, wire::kLengthDelimited);  // MetricFamily.metric
      w = putVarint(w, metricSize(p));
      w = put(w, delimited_.vocabulary[values.picked[row]]);
      w = put(w, delimited_.rows.At(p));
      w = put(w, suffix);
      const double v = values.values[row * columns_ + column];
      std::memcpy(w, &v, sizeof v);  // little-endian, as the wire wants
      w += sizeof v;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

}  // namespace kestrine::exposition
