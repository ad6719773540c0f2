/*
 * Picks the reply format from an Accept header, names it in the Content-Type and dispatches to the
 * matching encoder. NegotiateFormat yields a FormatChoice; ContentType takes all of it, while
 * Encode needs just its format.
 */
#include "exposition/format.hpp"

#include <array>

#include "exposition/accept_header.hpp"
#include "exposition/proto_encoder.hpp"
#include "exposition/text_encoder.hpp"

namespace kestrine::exposition {

namespace {

constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoSubtype = "vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";
constexpr std::array<std::string_view, 4> kEscapingSchemes = {"allow-utf-8", "underscores", "dots", "values"};

// Our own copy of a known scheme name, so the choice outlives the header.
std::string_view knownScheme(std::string_view s) {
  for (std::string_view k : kEscapingSchemes) {
    if (s == k) return k;
  }
  return {};
}

}  // namespace

FormatChoice NegotiateFormat(std::string_view accept) {
  FormatChoice choice;
  for (const MediaRange& r : ParseAccept(accept)) {
    // Read before the range is matched, so a range that names no usable format can still set the
    // scheme. A later range with a known scheme overrides an earlier one, until a format is
    // chosen.
    if (std::string_view scheme = knownScheme(r.Param("escaping")); !scheme.empty()) choice.escaping = scheme;
    auto chosen = [&](Format f) {
      choice.format = f;
      return choice;
    };
    if (r.type == "application" && r.subtype == kProtoSubtype && r.Param("proto") == kProtoMessage) {
      // A protobuf range with some other encoding falls through, and the next range is tried.
      const std::string_view enc = r.Param("encoding");
      if (enc == "delimited") return chosen(Format::ProtoDelimited);
      if (enc == "text") return chosen(Format::ProtoText);
      if (enc == "compact-text") return chosen(Format::ProtoCompactText);
    }
    if (r.type == "text" && r.subtype == "plain") {
      const std::string_view version = r.Param("version");
      // An empty version is accepted as the text format; a range asking for another one, such as
      // 1.0.0, is passed over.
      if (version.empty() || version == "0.0.4") return chosen(Format::Text);
    }
  }
  return choice;
}

std::string ContentType(const FormatChoice& choice) {
  std::string_view media = "text/plain; version=0.0.4; charset=utf-8";
  // Stays empty for Format::Text alone, which is how the code below tells the text format from the
  // protobuf ones.
  std::string_view encoding;
  switch (choice.format) {
    case Format::Text: break;
    case Format::ProtoDelimited: encoding = "delimited"; break;
    case Format::ProtoText: encoding = "text"; break;
    case Format::ProtoCompactText: encoding = "compact-text"; break;
  }
  std::string out;
  out.reserve(128);
  if (encoding.empty()) {
    out += media;
  } else {
    out += kProtoType;
    out += "; proto=";
    out += kProtoMessage;
    out += "; encoding=";
    out += encoding;
  }
  out += "; escaping=";
  out += choice.escaping;
  return out;
}

void Encode(Format format, const GatherResult& g, std::string& out) {
  switch (format) {
    case Format::Text: EncodeText(g, out); return;
    case Format::ProtoDelimited: EncodeProtoDelimited(g, out); return;
    case Format::ProtoText: EncodeProtoText(g, out); return;
    case Format::ProtoCompactText: EncodeProtoCompactText(g, out); return;
  }
}

}  // namespace kestrine::exposition
