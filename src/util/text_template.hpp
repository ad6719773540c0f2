#pragma once

// A tiny text template engine. Actions between "{{" and "}}":
//   {{.Name}}                  the text of a field of the current record
//   {{range .List}}...{{end}}  the enclosed part once per record of a list,
//                              with that record as the current one
// Values go into the output unchanged (no HTML escaping).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace kestrine::util {

struct TemplateData;
using TemplateValue = std::variant<std::string, std::vector<TemplateData>>;

// A record: named fields holding a text or a list of records.
struct TemplateData {
  std::map<std::string, TemplateValue, std::less<>> fields;
};

class TextTemplate {
 public:
  // Parses `text`; errors read "template: <name>:<line>: <problem>".
  static Result<TextTemplate> Parse(std::string name, std::string_view text);

  // Renders with `data` as the current record; a missing field, a list
  // printed as text or a text used as a list is an error.
  Result<std::string> Execute(const TemplateData& data) const;

  const std::string& Name() const { return name_; }

  struct Node {
    enum class Kind { kText, kField, kRange } kind = Kind::kText;
    std::string text;               // kText: the literal text; otherwise the action
    std::string field;              // kField, kRange: the field name after the dot
    std::vector<Node> body;         // kRange: the repeated part
    int line = 1;
  };

 private:
  kestrine::Error execute(const std::vector<Node>& nodes, const TemplateData& dot, std::string& out) const;

  std::string name_;
  std::vector<Node> nodes_;
};

}  // namespace kestrine::util
