#include "exposition/proto_encoder.hpp"
#include "exposition/proto_wire.hpp"

namespace kestrine::exposition {

// Written by hand from the pre-rendered parts of each descriptor: the
// generated classes would copy every string of every sample per scrape.
// The bytes are those the generated classes would write (fields in number
// order, every set field present).

namespace {

// Label pair: name field (pre-rendered), value field.
std::size_t labelPairSize(const FamilyDesc& fd, std::size_t k, std::string_view value) {
  return fd.protoLabelName[k].size() + wire::DelimitedFieldSize(value.size());
}

// The value message holds one fixed64 field: tag and eight bytes.
constexpr std::size_t kValueMessageSize = 1 + 8;

std::size_t metricSize(const FamilyDesc& fd, const Sample& s) {
  std::size_t n = wire::DelimitedFieldSize(kValueMessageSize);
  for (std::size_t k = 0; k < fd.labelNames.size(); ++k) {
    n += wire::DelimitedFieldSize(labelPairSize(fd, k, fd.LabelValue(s, k)));
  }
  return n;
}

void appendMetric(std::string& out, const FamilyDesc& fd, const Sample& s, std::size_t size) {
  out.push_back(wire::Tag(4, wire::kLengthDelimited));  // MetricFamily.metric
  wire::AppendVarint(out, size);
  for (std::size_t k = 0; k < fd.labelNames.size(); ++k) {
    const std::string_view v = fd.LabelValue(s, k);
    out.push_back(wire::Tag(1, wire::kLengthDelimited));  // Metric.label
    wire::AppendVarint(out, labelPairSize(fd, k, v));
    out += fd.protoLabelName[k];
    wire::AppendDelimitedField(out, wire::Tag(2, wire::kLengthDelimited), v);  // LabelPair.value
  }
  out.push_back(fd.protoValueTag);
  wire::AppendVarint(out, kValueMessageSize);
  out.push_back(wire::Tag(1, wire::kFixed64));  // Gauge/Counter/Untyped.value
  wire::AppendFixed64(out, s.value);
}

}  // namespace

void EncodeProtoDelimited(const GatherResult& g, std::string& out) {
  std::size_t total = 0;
  for (const GatheredFamily& f : g.families) {
    const FamilyDesc& fd = *f.desc;
    std::size_t size = fd.protoHeader.size();
    for (const Sample& s : g.Samples(f)) size += wire::DelimitedFieldSize(metricSize(fd, s));
    total += wire::VarintSize(size) + size;
  }
  out.reserve(out.size() + total);

  for (const GatheredFamily& f : g.families) {
    const FamilyDesc& fd = *f.desc;
    std::size_t size = fd.protoHeader.size();
    for (const Sample& s : g.Samples(f)) size += wire::DelimitedFieldSize(metricSize(fd, s));
    wire::AppendVarint(out, size);
    out += fd.protoHeader;
    for (const Sample& s : g.Samples(f)) appendMetric(out, fd, s, metricSize(fd, s));
  }
}

}  // namespace kestrine::exposition
