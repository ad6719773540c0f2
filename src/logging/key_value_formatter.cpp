/*
 * Turns an entry into one line appended to `out`, plain or coloured; the answer that picks the
 * form is kept from the first entry on. Both forms take their fields through the same two helpers,
 * which return references to the scratch members sorted_ and value_. Each value must therefore be
 * appended before the next is rendered, and one formatter cannot render two entries at the same
 * time.
 */
#include "logging/key_value_formatter.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "logging/level.hpp"
#include "logging/quote.hpp"
#include "util/quote.hpp"
#include "logging/time_format.hpp"

namespace kestrine::logging {

namespace {

constexpr std::size_t kMessageWidth = 44;

void appendColor(std::string& out, int color) {
  out += "\x1b[";
  fmt::format_to(std::back_inserter(out), "{}", color);
  out += 'm';
}

}  // namespace

// Also false when standard error is closed, since the query then fails as it does on a pipe.
bool StderrIsTerminal() {
  struct termios t {};
  return tcgetattr(STDERR_FILENO, &t) == 0;
}

KeyValueFormatter::KeyValueFormatter(bool timestamps, TerminalProbe probe)
    : timestamps_(timestamps), probe_(std::move(probe)) {}

void KeyValueFormatter::Format(const Entry& entry, std::string& out) {
  // An empty probe selects the plain form.
  if (!terminal_) terminal_ = probe_ ? probe_() : false;
  if (*terminal_) {
    formatTerminal(entry, out);
  } else {
    formatPlain(entry, out);
  }
}

void KeyValueFormatter::formatPlain(const Entry& entry, std::string& out) {
  if (timestamps_) {
    out += "time=";
    value_.clear();
    AppendRfc3339(value_, std::chrono::time_point_cast<std::chrono::seconds>(entry.time));
    AppendValue(out, value_);
    out += ' ';
  }
  out += "level=";
  out += LevelWord(entry.level);
  if (!entry.message.empty()) {
    out += " msg=";
    AppendValue(out, entry.message);
  }
  for (const Field* f : sortedFields(entry)) {
    out += ' ';
    out += f->name;
    out += '=';
    AppendValue(out, valueText(f->value));
  }
  out += '\n';
}

void KeyValueFormatter::formatTerminal(const Entry& entry, std::string& out) {
  int color = LevelColor(entry.level);
  appendColor(out, color);
  out += LevelTag(entry.level);
  out += "\x1b[0m";
  if (timestamps_) {
    // Seconds since this formatter was built, not the entry's own time; the steady clock ignores
    // changes to the wall clock. 7 prints as [0007], 12345 in full as [12345].
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start_);
    fmt::format_to(std::back_inserter(out), "[{:04d}]", elapsed.count());
  }
  out += ' ';
  std::string_view message = entry.message;
  // Drops a single newline, which would break the line before its fields; a second one would stay.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  out += message;
  // Lines the fields up after short messages: a count of 7 gets 37 blanks, 44 or more gets none
  // and is not cut.
  for (std::size_t n = util::CharCount(message); n < kMessageWidth; ++n) out += ' ';
  out += ' ';
  for (const Field* f : sortedFields(entry)) {
    out += ' ';
    appendColor(out, color);
    out += f->name;
    out += "\x1b[0m=";
    AppendValue(out, valueText(f->value));
  }
  out += '\n';
}

const std::vector<const Field*>& KeyValueFormatter::sortedFields(const Entry& entry) {
  sorted_.clear();
  if (entry.fields == nullptr) return sorted_;
  for (const Field& f : *entry.fields) sorted_.push_back(&f);
  // Stable, so fields of the same name keep the order in which they were given.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const Field* a, const Field* b) { return a->name < b->name; });
  return sorted_;
}

const std::string& KeyValueFormatter::valueText(const FieldValue& value) {
  value_.clear();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          value_ = v;
        } else if constexpr (std::is_same_v<T, bool>) {
          value_ = v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run
          // out of room.
          char buf[24];
          value_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          AppendLongTime(value_, v);
        } else {
          value_ = v.text;
        }
      },
      value);
  return value_;
}

}  // namespace kestrine::logging
