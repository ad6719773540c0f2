/*
 * Turns a descriptor into a FamilyDesc: copies it, sorts its label names, checks it and renders
 * the parts of the text and protobuf formats that do not depend on samples. CompileDesc runs the
 * steps in that order because check needs sorted names and only a descriptor that passed is
 * rendered. The SameDescription functions then tell whether a compiled form still fits a
 * descriptor or another compiled form.
 */
#include "exposition/family_desc.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/core.h>

#include "exposition/proto_wire.hpp"
#include "exposition/text_escape.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"

namespace kestrine::exposition {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool validMetricName(std::string_view n) {
  if (n.empty() || !(isAlpha(n[0]) || n[0] == ':')) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return isAlpha(c) || util::IsDigit(c) || c == ':'; });
}

bool validLabelName(std::string_view n) {
  // Unlike a metric name, a label name may not contain a colon; names starting with "__" are
  // reserved by Prometheus for internal use.
  if (n.empty() || !isAlpha(n[0]) || n.starts_with("__")) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return isAlpha(c) || util::IsDigit(c); });
}

kestrine::Error check(const FamilyDesc& fd) {
  if (!validMetricName(fd.name)) {
    return kestrine::Error::New(fmt::format("{} is not a valid metric name", util::Quote(fd.name)));
  }
  // LabelValues ignores values pushed beyond kMax, so a sample could never carry a value for each
  // label of a larger descriptor.
  if (fd.declaredLabels.size() > LabelValues::kMax) {
    return kestrine::Error::New(fmt::format("descriptor {} has {} variable labels, at most {} are supported",
                                            util::Quote(fd.name), fd.declaredLabels.size(), LabelValues::kMax));
  }
  for (const std::string& l : fd.declaredLabels) {
    if (!validLabelName(l)) {
      return kestrine::Error::New(
          fmt::format("descriptor {}: {} is not a valid label name", util::Quote(fd.name), util::Quote(l)));
    }
  }
  // labelNames is sorted, so equal names are neighbours and one pass finds them.
  for (std::size_t k = 1; k < fd.labelNames.size(); ++k) {
    if (fd.labelNames[k] == fd.labelNames[k - 1]) {
      return kestrine::Error::New(
          fmt::format("descriptor {}: label name {} is repeated", util::Quote(fd.name), util::Quote(fd.labelNames[k])));
    }
  }
  return {};
}

void renderText(FamilyDesc& fd) {
  fd.textHeader = "# HELP " + fd.name + " ";
  AppendEscapedHelp(fd.textHeader, fd.help);
  fd.textHeader += "\n# TYPE " + fd.name + " ";
  fd.textHeader += TypeName(fd.type);
  fd.textHeader += "\n";
  for (std::size_t k = 0; k < fd.labelNames.size(); ++k) {
    // Each piece after the first also closes the value before it; the quote and brace after the
    // last value are not included.
    fd.textLabelOpen.push_back((k == 0 ? fd.name + "{" : std::string("\",")) + fd.labelNames[k] + "=\"");
  }
  fd.textNoLabels = fd.name + " ";
}

void renderProto(FamilyDesc& fd) {
  wire::AppendDelimitedField(fd.protoHeader, wire::Tag(1, wire::kLengthDelimited), fd.name);
  wire::AppendDelimitedField(fd.protoHeader, wire::Tag(2, wire::kLengthDelimited), fd.help);
  fd.protoHeader.push_back(wire::Tag(3, wire::kVarint));
  wire::AppendVarint(fd.protoHeader, static_cast<std::uint64_t>(NamesOf(fd.type).protoNumber));
  for (const std::string& l : fd.labelNames) {
    std::string field;
    wire::AppendDelimitedField(field, wire::Tag(1, wire::kLengthDelimited), l);
    fd.protoLabelName.push_back(std::move(field));
  }
  fd.protoValueTag = wire::Tag(NamesOf(fd.type).protoValueField, wire::kLengthDelimited);
}

}  // namespace

std::shared_ptr<const FamilyDesc> CompileDesc(const Desc& desc) {
  auto fd = std::make_shared<FamilyDesc>();
  fd->name = desc.fqName;
  fd->help = desc.help;
  fd->type = desc.type;
  fd->declaredLabels = desc.variableLabels;
  // Sorts indices rather than names, to remember where each label was declared: labels {"method",
  // "code"} give idx {1, 0}, so labelNames is {"code", "method"} and order is {1, 0}.
  std::vector<std::size_t> idx(desc.variableLabels.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return desc.variableLabels[a] < desc.variableLabels[b]; });
  for (std::size_t i : idx) {
    fd->labelNames.push_back(desc.variableLabels[i]);
    fd->order.push_back(static_cast<std::uint8_t>(i));
  }
  fd->invalid = check(*fd);
  // An invalid descriptor keeps its rendered fields empty, so callers must look at `invalid`
  // before using them.
  if (!fd->invalid) {
    renderText(*fd);
    renderProto(*fd);
  }
  return fd;
}

bool SameDescription(const FamilyDesc& a, const Desc& b) {
  return a.name == b.fqName && a.help == b.help && a.type == b.type && a.declaredLabels == b.variableLabels;
}

// Compares the sorted names, so descriptors that declare the same labels in a different order
// still count as one family.
bool SameDescription(const FamilyDesc& a, const FamilyDesc& b) {
  return a.name == b.name && a.help == b.help && a.type == b.type && a.labelNames == b.labelNames;
}

}  // namespace kestrine::exposition
