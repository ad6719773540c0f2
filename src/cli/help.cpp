/*
 * Lays out the description of an application's options, either as wrapped two-column help or as a
 * roff page. Both forms skip hidden options and share FlagColumn() for the option text.
 * RenderHelp() makes two passes, because the width of the first column must be known before any
 * help text can be wrapped.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "util/quote.hpp"
#include "cli/wrap_text.hpp"

namespace kestrine::cli {

namespace {

// A first column this wide or wider is not padded, and its help text
// starts on the next line.
constexpr std::size_t kMaxPaddedColumn = 30;
constexpr int kDefaultWidth = 80;

// Changes ASCII letters only; other bytes, such as "_" or UTF-8 sequences, pass through untouched.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Strips one leading plus, which from_chars does not accept, and then requires the whole text to
// be a number. Trailing characters or an int64 overflow give nullopt. The clamp to 1048576 either
// way makes the cast to int fit.
std::optional<int> parseColumns(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<int>(std::clamp<std::int64_t>(value, -(1 << 20), 1 << 20));
}

}  // namespace

std::string FlagColumn(const OptionSpec& option) {
  std::string col;
  if (option.shortName != 0) {
    col += '-';
    col += option.shortName;
    col += ", ";
  } else {
    // Four spaces stand in for "-x, ", so the long names line up.
    col += "    ";
  }
  col += "--";
  col += option.longName;
  if (option.takesValue()) {
    col += '=';
    // With no default, scrape_uri with the short name s reads "-s, --scrape_uri=SCRAPE_URI".
    if (option.defaultText.empty()) {
      col += upper(option.longName);
    } else if (option.kind == ValueKind::kText) {
      col += util::Quote(option.defaultText);
    } else {
      col += option.defaultText;
    }
  }
  return col;
}

int TotalWidth(const std::optional<std::string>& columns, int terminalColumns) {
  if (columns) {
    // A number in COLUMNS wins even when it is zero or negative; only text that does not parse
    // falls through to the terminal.
    if (std::optional<int> n = parseColumns(*columns)) return *n;
  }
  if (terminalColumns > 0) return terminalColumns;
  return kDefaultWidth;
}

std::string RenderHelp(const App& app, int totalWidth) {
  std::vector<std::string> columns;
  std::vector<const OptionSpec*> shown;
  std::size_t width = 0;
  for (const OptionSpec& o : app.options()) {
    if (o.hidden) continue;
    shown.push_back(&o);
    columns.push_back(FlagColumn(o));
    std::size_t len = util::CharCount(columns.back());
    // Overlong columns do not count here, so one long option cannot push the help text of all the
    // others to the right.
    if (len < kMaxPaddedColumn) width = std::max(width, len);
  }
  // Two spaces stand before the column and two after it. With a widest padded column of 20, help
  // text starts after 24 characters and gets 56 of a total width of 80.
  const std::string indent(2 + width + 2, ' ');
  const int helpWidth = totalWidth - static_cast<int>(indent.size());

  std::string out = "usage: " + app.name() + " [<flags>]\n\nFlags:\n";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string& col = columns[i];
    std::size_t len = util::CharCount(col);
    std::vector<std::string> lines = WrapText(shown[i]->help, helpWidth);
    out += "  ";
    out += col;
    std::size_t first = 0;
    if (len < kMaxPaddedColumn) {
      // Cannot wrap below zero: each column under the limit took part in the maximum that set
      // `width`.
      out.append(width - len, ' ');
      out += "  ";
      if (!lines.empty()) out += lines[first++];
    } else {
      out += "  ";
    }
    out += '\n';
    for (std::size_t k = first; k < lines.size(); ++k) {
      out += indent;
      out += lines[k];
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

std::string RenderManPage(const App& app) {
  const std::string& name = app.name();
  std::string out = ".TH " + name + " 1  \"\"\n";
  out += ".SH \"NAME\"\n" + name + "\n";
  out += ".SH \"SYNOPSIS\"\n.TP\n\\fB" + name + " [<flags>]\\fR\n\n";
  out += ".SH \"DESCRIPTION\"\n\n";
  out += ".SH \"OPTIONS\"\n";
  for (const OptionSpec& o : app.options()) {
    if (o.hidden) continue;
    std::string col = FlagColumn(o);
    // Drops the four alignment spaces that FlagColumn() puts in place of a short name.
    if (o.shortName == 0) col.erase(0, 4);
    out += ".TP\n\\fB" + col + "\\fR\n" + o.help + "\n";
  }
  return out;
}

}  // namespace kestrine::cli
