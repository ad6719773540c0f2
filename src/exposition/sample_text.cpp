/*
 * Builds the quoted one-line form of a sample, label pairs first and then the value.
 */
#include "exposition/sample_text.hpp"

#include "exposition/float_format.hpp"
#include "exposition/text_escape.hpp"
#include "util/quote.hpp"

namespace kestrine::exposition {

std::string SampleText(const FamilyDesc& fd, const Sample& s) {
  std::string out;
  for (std::size_t k = 0; k < fd.labelNames.size(); ++k) {
    // A sample with too few label values can still be quoted: labels whose position lies past the
    // end are left out.
    if (fd.order[k] >= s.labelValues.size()) continue;
    out += "label:{name:";
    util::AppendQuoted(out, fd.labelNames[k]);
    out += " value:";
    util::AppendQuoted(out, fd.LabelValue(s, k));
    out += "} ";
  }
  out += TypeName(fd.type);
  out += ":{value:";
  AppendFloat(out, s.value);
  out += "}";
  return out;
}

}  // namespace kestrine::exposition
