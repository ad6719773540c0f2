#include "util/text_template.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

namespace kestrine::util {

namespace {

using Node = TextTemplate::Node;

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// ".Name" -> "Name"; false for anything else.
bool parseField(std::string_view s, std::string& field) {
  if (s.size() < 2 || s[0] != '.' || !isIdentifier(s.substr(1))) return false;
  field = std::string(s.substr(1));
  return true;
}

}  // namespace

Result<TextTemplate> TextTemplate::Parse(std::string name, std::string_view text) {
  TextTemplate t;
  t.name_ = std::move(name);
  auto fail = [&](int line, const std::string& problem) {
    return kestrine::Error::New(fmt::format("template: {}:{}: {}", t.name_, line, problem));
  };

  // Open ranges; the innermost receives the nodes.
  std::vector<Node*> open;
  auto sink = [&]() -> std::vector<Node>& { return open.empty() ? t.nodes_ : open.back()->body; };
  int line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find(kOpen, pos);
    const std::string_view literal = text.substr(pos, start - pos);
    if (!literal.empty()) sink().push_back(Node{Node::Kind::kText, std::string(literal), {}, {}, line});
    line += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    if (start == std::string_view::npos) break;

    const std::size_t end = text.find(kClose, start + kOpen.size());
    if (end == std::string_view::npos) return fail(line, "unclosed action");
    const std::string_view inner = text.substr(start + kOpen.size(), end - start - kOpen.size());
    const std::string_view action = trim(inner);
    const int actionLine = line;
    line += static_cast<int>(std::count(inner.begin(), inner.end(), '\n'));
    pos = end + kClose.size();

    Node node;
    node.text = std::string(action);
    node.line = actionLine;
    if (action == "end") {
      if (open.empty()) return fail(actionLine, "unexpected {{end}}");
      open.pop_back();
    } else if (action.starts_with("range ") || action.starts_with("range\t")) {
      if (!parseField(trim(action.substr(5)), node.field)) {
        return fail(actionLine, fmt::format("range needs a field such as .Items: {{{{{}}}}}", action));
      }
      node.kind = Node::Kind::kRange;
      sink().push_back(std::move(node));
      // Stays valid: the vector holding it grows again only after this range is closed.
      open.push_back(&sink().back());
    } else if (parseField(action, node.field)) {
      node.kind = Node::Kind::kField;
      sink().push_back(std::move(node));
    } else {
      return fail(actionLine, fmt::format("unsupported action {{{{{}}}}}", action));
    }
  }
  if (!open.empty()) return fail(line, "unexpected EOF");
  return t;
}

Result<std::string> TextTemplate::Execute(const TemplateData& data) const {
  std::string out;
  if (kestrine::Error err = execute(nodes_, data, out)) return err;
  return out;
}

kestrine::Error TextTemplate::execute(const std::vector<Node>& nodes, const TemplateData& dot,
                                      std::string& out) const {
  for (const Node& node : nodes) {
    if (node.kind == Node::Kind::kText) {
      out += node.text;
      continue;
    }
    auto fail = [&](const std::string& problem) {
      return kestrine::Error::New(fmt::format("template: {}:{}: executing \"{}\" at <.{}>: {}", name_, node.line,
                                              name_, node.field, problem));
    };
    auto it = dot.fields.find(node.field);
    if (it == dot.fields.end()) return fail("can't evaluate field " + node.field);
    const TemplateValue* value = &it->second;
    if (node.kind == Node::Kind::kField) {
      const auto* text = std::get_if<std::string>(value);
      if (text == nullptr) return fail("can't print a list as text");
      out += *text;
    } else {
      const auto* list = std::get_if<std::vector<TemplateData>>(value);
      if (list == nullptr) return fail("range can't iterate over a text");
      for (const TemplateData& element : *list) {
        if (kestrine::Error err = execute(node.body, element, out)) return err;
      }
    }
  }
  return {};
}

}  // namespace kestrine::util
