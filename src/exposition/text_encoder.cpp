/*
 * Writes gathered families as text by joining the pieces prepared in each family's descriptor with
 * the samples' label values and numbers. A size estimate comes first, so that appending seldom has
 * to reallocate.
 */
#include "exposition/text_encoder.hpp"

#include "exposition/float_format.hpp"
#include "exposition/text_escape.hpp"

namespace kestrine::exposition {

namespace {

// An upper estimate of the family's text, so that the output grows once.
std::size_t estimateSize(const GatherResult& g) {
  std::size_t n = 0;
  for (const GatheredFamily& f : g.families) {
    const FamilyDesc& fd = *f.desc;
    std::size_t fixed = fd.textNoLabels.size() + kFloatChars + 1;
    for (const std::string& open : fd.textLabelOpen) fixed += open.size();
    // The 3 is the closing quote, brace and blank after the last label. Characters added by
    // escaping are not counted.
    n += fd.textHeader.size() + f.count * (fixed + 3);
    for (const Sample& s : g.Samples(f)) {
      for (std::string_view v : s.labelValues) n += v.size();
    }
  }
  return n;
}

}  // namespace

void EncodeText(const GatherResult& g, std::string& out) {
  out.reserve(out.size() + estimateSize(g));
  for (const GatheredFamily& f : g.families) {
    const FamilyDesc& fd = *f.desc;
    out += fd.textHeader;
    for (const Sample& s : g.Samples(f)) {
      if (fd.textLabelOpen.empty()) {
        out += fd.textNoLabels;
      } else {
        // Each opening text after the first also closes the previous value's quote, so only the
        // last value is closed after the loop.
        for (std::size_t k = 0; k < fd.textLabelOpen.size(); ++k) {
          out += fd.textLabelOpen[k];
          AppendEscapedLabelValue(out, fd.LabelValue(s, k));
        }
        out += "\"} ";
      }
      AppendFloat(out, s.value);
      out += '\n';
    }
  }
}

}  // namespace kestrine::exposition
