// A scrape through the frame: order the rows by their picked value, then
// write each family from the parts rendered at start-up and the numbers.

#include "exposition/table_frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "exposition/float_format.hpp"
#include "exposition/proto_text_format.hpp"
#include "exposition/proto_wire.hpp"

namespace kestrine::exposition {

namespace {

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

struct TableFrame::Scratch {
  // A value's text as this thread last wrote it.
  struct NumberText {
    std::uint64_t bits = 0;  // the double's bits: NaN matches itself
    std::uint8_t size = 0;   // 0: nothing kept
    char text[23];
  };
  // The text format's numbers by row and column for one frame: a volume
  // whose statistics have not changed since this thread's last scrape needs
  // no new digits. A scrape may write a few frames, so a few are kept.
  struct Kept {
    std::uint64_t of = 0;  // the frame's id
    std::uint64_t used = 0;
    std::vector<NumberText> numbers;
  };

  std::vector<std::uint32_t> order;  // sorted positions in output order
  std::array<Kept, 4> kept;
  std::uint64_t uses = 0;

  // The numbers kept for frame `id` with `cells` values, made afresh for a
  // frame not seen lately.
  std::vector<NumberText>& NumbersOf(std::uint64_t id, std::size_t cells) {
    Kept* slot = &kept[0];
    for (Kept& k : kept) {
      if (k.of == id) {
        slot = &k;
        break;
      }
      if (k.used < slot->used) slot = &k;
    }
    if (slot->of != id) {
      slot->of = id;
      slot->numbers.assign(cells, NumberText{});
    }
    slot->used = ++uses;
    return slot->numbers;
  }
};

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

  return true;
}

bool TableFrame::Encode(Format format, const TableValues& values, std::string& out, std::size_t firstFamily,
                        std::size_t endFamily) const {
  thread_local Scratch scratch;
  if (!order(values, scratch)) return false;
  endFamily = std::min(endFamily, familyColumn_.size());
  if (rows_ == 0 || firstFamily >= endFamily) return true;  // families without samples are left out
  switch (format) {
    case Format::Text:
      encodeText(text_, values, scratch, out, false, false, firstFamily, endFamily);
      break;
    case Format::ProtoText:
      std::call_once(protoTextRows_, [this] { renderRows(protoText_, Format::ProtoText); });
      encodeText(protoText_, values, scratch, out, true, false, firstFamily, endFamily);
      break;
    case Format::ProtoCompactText:
      std::call_once(compactTextRows_, [this] { renderRows(compactText_, Format::ProtoCompactText); });
      encodeText(compactText_, values, scratch, out, true, true, firstFamily, endFamily);
      break;
    case Format::ProtoDelimited: encodeDelimited(values, scratch, out, firstFamily, endFamily); break;
  }
  return true;
}

void TableFrame::encodeText(const Shape& shape, const TableValues& values, Scratch& scratch, std::string& out,
                            bool protoText, bool compact, std::size_t firstFamily, std::size_t endFamily) const {
  std::size_t pickedBytes = 0;  // of one family
  for (std::uint32_t r = 0; r < rows_; ++r) pickedBytes += shape.vocabulary[values.picked[r]].size();
  const std::size_t valueChars = protoText ? kProtoTextDoubleChars : kFloatChars;
  // The value's closing text: the text format ends the line, the protocol
  // buffer forms close the value and metric messages.
  const std::string_view close = !protoText ? "\n" : compact ? " } } " : "\n  }\n}\n";

  std::size_t bound = 0;
  for (std::size_t f = firstFamily; f < endFamily; ++f) {
    bound += shape.familyHeader[f].size() + 1 +
             rows_ * (shape.samplePrefix[f].size() + shape.sampleSuffix[f].size() + valueChars + close.size()) +
             shape.rows.bytes.size() + pickedBytes;
  }
  std::vector<Scratch::NumberText>* numbers = protoText ? nullptr : &scratch.NumbersOf(id_, rows_ * columns_);
  const std::size_t base = out.size();
  out.resize(base + bound);
  char* w = out.data() + base;
  for (std::size_t f = firstFamily; f < endFamily; ++f) {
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
        Scratch::NumberText& kept = (*numbers)[cell];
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

void TableFrame::encodeDelimited(const TableValues& values, const Scratch& scratch, std::string& out,
                                 std::size_t firstFamily, std::size_t endFamily) const {
  auto metricSize = [&](std::uint32_t p) {
    return delimited_.vocabulary[values.picked[rowAt_[p]]].size() + delimitedRowSize_[p] + kDelimitedValueBytes;
  };
  std::size_t samples = 0;
  for (std::uint32_t p = 0; p < rows_; ++p) {
    const std::size_t m = metricSize(p);
    samples += 1 + wire::VarintSize(m) + m;
  }
  std::size_t bound = 0;
  for (std::size_t f = firstFamily; f < endFamily; ++f) bound += kMaxVarint + delimited_.familyHeader[f].size() + samples;
  const std::size_t base = out.size();
  out.resize(base + bound);
  char* w = out.data() + base;
  for (std::size_t f = firstFamily; f < endFamily; ++f) {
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
