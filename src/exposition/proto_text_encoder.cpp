#include <google/protobuf/text_format.h>

#include "exposition/proto_encoder.hpp"
#include "metrics.pb.h"

namespace kestrine::exposition {

namespace {

namespace pb = io::prometheus::client;

pb::MetricType toProtoType(MetricType t) {
  switch (t) {
    case MetricType::Counter: return pb::COUNTER;
    case MetricType::Gauge: return pb::GAUGE;
    case MetricType::Untyped: return pb::UNTYPED;
  }
  return pb::UNTYPED;
}

void fillFamily(const GatherResult& g, const GatheredFamily& f, pb::MetricFamily& mf) {
  const FamilyDesc& fd = *f.desc;
  mf.set_name(fd.name);
  mf.set_help(fd.help);
  mf.set_type(toProtoType(fd.type));
  for (const Sample& s : g.Samples(f)) {
    pb::Metric* m = mf.add_metric();
    for (std::size_t k = 0; k < fd.labelNames.size(); ++k) {
      pb::LabelPair* lp = m->add_label();
      lp->set_name(fd.labelNames[k]);
      const std::string_view v = fd.LabelValue(s, k);
      lp->set_value(v.data(), v.size());
    }
    switch (fd.type) {
      case MetricType::Counter: m->mutable_counter()->set_value(s.value); break;
      case MetricType::Gauge: m->mutable_gauge()->set_value(s.value); break;
      case MetricType::Untyped: m->mutable_untyped()->set_value(s.value); break;
    }
  }
}

void encodeText(const GatherResult& g, std::string& out, bool singleLine) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(singleLine);
  // Label values are UTF-8 (gathering checks them); keep them readable.
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  for (const GatheredFamily& f : g.families) {
    pb::MetricFamily mf;
    fillFamily(g, f, mf);
    text.clear();
    printer.PrintToString(mf, &text);
    if (singleLine) {
      // The printer ends each field with a blank; the line ends at the last brace.
      while (!text.empty() && text.back() == ' ') text.pop_back();
      text.push_back('\n');
    }
    out += text;
  }
}

}  // namespace

void EncodeProtoText(const GatherResult& g, std::string& out) { encodeText(g, out, false); }

void EncodeProtoCompactText(const GatherResult& g, std::string& out) { encodeText(g, out, true); }

}  // namespace kestrine::exposition
