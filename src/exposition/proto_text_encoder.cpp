#include <charconv>
#include <cmath>
#include <cstdio>

#include "exposition/metric_type.hpp"
#include "exposition/proto_encoder.hpp"
#include "exposition/proto_text_format.hpp"

namespace kestrine::exposition {

// Written by hand: the protocol-buffer library that could print these is a
// large shared library, and mapping it was most of the service's resident
// memory and start-up time. The output is the library's text form for the
// fields a family sets (tests compare the two).

void AppendProtoTextString(std::string& out, std::string_view s) {
  std::size_t plain = 0;  // start of the run that needs no escaping
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    const char* rep = nullptr;
    switch (c) {
      case '\n': rep = "\\n"; break;
      case '\r': rep = "\\r"; break;
      case '\t': rep = "\\t"; break;
      case '"': rep = "\\\""; break;
      case '\'': rep = "\\'"; break;
      case '\\': rep = "\\\\"; break;
      default:
        if (b >= 0x20 && b != 0x7f) continue;
    }
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    if (rep != nullptr) {
      out += rep;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out += buf;
    }
  }
  out.append(s.data() + plain, s.size() - plain);
}

std::size_t FormatProtoTextDouble(double v, char* buf) {
  auto copy = [buf](std::string_view t) {
    t.copy(buf, t.size());
    return t.size();
  };
  if (std::isnan(v)) return copy("nan");
  if (std::isinf(v)) return copy(v > 0 ? "inf" : "-inf");
  // to_chars with a precision rounds as printf's "%.15g" does, only faster.
  char* end = std::to_chars(buf, buf + kProtoTextDoubleChars, v, std::chars_format::general, 15).ptr;
  double back = 0;
  std::from_chars(buf, end, back);
  if (back != v) end = std::to_chars(buf, buf + kProtoTextDoubleChars, v, std::chars_format::general, 17).ptr;
  return static_cast<std::size_t>(end - buf);
}

void AppendProtoTextDouble(std::string& out, double v) {
  char buf[kProtoTextDoubleChars];
  out.append(buf, FormatProtoTextDouble(v, buf));
}

namespace {

// Multi-line: two blanks per level, a line per field. Single-line: a blank
// after every field and brace, trimmed at the end of the family.
class Printer {
 public:
  Printer(std::string& out, bool singleLine) : out_(out), singleLine_(singleLine) {}

  void Field(std::string_view name, std::string_view rawValue) {
    indent();
    out_ += name;
    out_ += ": ";
    out_ += rawValue;
    end();
  }
  void StringField(std::string_view name, std::string_view value) {
    indent();
    out_ += name;
    out_ += ": \"";
    AppendProtoTextString(out_, value);
    out_ += '"';
    end();
  }
  void DoubleField(std::string_view name, double v) {
    indent();
    out_ += name;
    out_ += ": ";
    AppendProtoTextDouble(out_, v);
    end();
  }
  void Open(std::string_view name) {
    indent();
    out_ += name;
    out_ += " {";
    end();
    ++depth_;
  }
  void Close() {
    --depth_;
    indent();
    out_ += '}';
    end();
  }

 private:
  void indent() {
    if (!singleLine_) out_.append(2 * depth_, ' ');
  }
  void end() { out_ += singleLine_ ? ' ' : '\n'; }

  std::string& out_;
  const bool singleLine_;
  std::size_t depth_ = 0;
};

void encodeText(const GatherResult& g, std::string& out, bool singleLine) {
  for (const GatheredFamily& f : g.families) {
    const FamilyDesc& fd = *f.desc;
    Printer p(out, singleLine);
    p.StringField("name", fd.name);
    p.StringField("help", fd.help);
    p.Field("type", NamesOf(fd.type).protoEnum);
    for (const Sample& s : g.Samples(f)) {
      p.Open("metric");
      for (std::size_t k = 0; k < fd.labelNames.size(); ++k) {
        p.Open("label");
        p.StringField("name", fd.labelNames[k]);
        p.StringField("value", fd.LabelValue(s, k));
        p.Close();
      }
      p.Open(NamesOf(fd.type).text);
      p.DoubleField("value", s.value);
      p.Close();
      p.Close();
    }
    if (singleLine) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    }
  }
}

}  // namespace

void EncodeProtoText(const GatherResult& g, std::string& out) { encodeText(g, out, false); }

void EncodeProtoCompactText(const GatherResult& g, std::string& out) { encodeText(g, out, true); }

}  // namespace kestrine::exposition
