/*
 * Writes an entry as one log-file line, with the fields in the order given and their values
 * unquoted. Format normally appends the pieces straight to `out`; needsTemplate first looks for
 * the rare entry that has to go through formatByTemplate instead. Both ways must give the same
 * line for all other entries, so a change to the layout belongs in both.
 */
#include "logging/line_formatter.hpp"

#include <charconv>
#include <type_traits>
#include <variant>

#include "logging/level.hpp"

namespace kestrine::logging {

namespace {

constexpr std::string_view kExtends = "%extends%";

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends the value of a field that the line shows; false for the kinds
// that are left out (anything but text, time, boolean and int64).
bool appendFieldValue(std::string& out, const FieldValue& value) {
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          appendInt(out, v);
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          AppendLongTime(out, v);
        } else {
          return false;
        }
        return true;
      },
      value);
}

// Must name the same kinds as appendFieldValue: callers ask here first, because the name and "="
// are written before the value.
bool shown(const FieldValue& value) { return !std::holds_alternative<OtherValue>(value); }

bool holdsExtends(std::string_view s) { return s.find(kExtends) != std::string_view::npos; }

// The message is not tested: it stands behind the placeholder in the template, so a "%extends%"
// inside it is never the first one found.
bool needsTemplate(const Entry& entry) {
  if (entry.hasCaller && holdsExtends(entry.callerFile)) return true;
  if (entry.fields == nullptr) return false;
  for (const Field& f : *entry.fields) {
    if (!shown(f.value)) continue;
    if (holdsExtends(f.name)) return true;
    if (auto* s = std::get_if<std::string>(&f.value); s != nullptr && holdsExtends(*s)) return true;
  }
  return false;
}

void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  auto pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
}

}  // namespace

void LineFormatter::Format(const Entry& entry, std::string& out) {
  if (needsTemplate(entry)) {
    formatByTemplate(entry, out);
    return;
  }
  out += '[';
  out += LevelUpperWord(entry.level);
  out += "] ";
  time_.Append(out, entry.time);
  out += "  ";
  if (entry.hasCaller) {
    out += '[';
    out += entry.callerFile;
    out += ':';
    appendInt(out, entry.callerLine);
    out += ']';
  }
  // Without a caller the brackets are gone but the blanks stay: "[INFO] <time>  : ".
  out += ": ";
  if (entry.fields != nullptr) {
    for (const Field& f : *entry.fields) {
      if (!shown(f.value)) continue;
      out += f.name;
      out += '=';
      appendFieldValue(out, f.value);
      out += ' ';
    }
  }
  // The second blank before the message; the first comes from the last field or, without fields,
  // from ": ".
  out += ' ';
  out += entry.message;
  out += '\n';
}

// With fields a="%extends%" and b=1, the first step gives "a=%extends% %extends%". The next fills
// the placeholder inside the value, giving "a=b=1 %extends% %extends%", and the final removal
// leaves "a=b=1  %extends%" before the message.
void LineFormatter::formatByTemplate(const Entry& entry, std::string& out) {
  std::string text(kTemplate);
  std::string part;
  time_.Append(part, entry.time);
  replaceFirst(text, "%time%", part);
  replaceFirst(text, "%message%", entry.message);
  replaceFirst(text, "%levelname%", LevelUpperWord(entry.level));
  if (entry.hasCaller) {
    part.clear();
    appendInt(part, entry.callerLine);
    // The number goes in before the file name, or a name holding "%lineno%" would take it.
    replaceFirst(text, "%lineno%", part);
    replaceFirst(text, "%filename%", entry.callerFile);
  } else {
    replaceFirst(text, "[%filename%:%lineno%]", "");
  }
  if (entry.fields != nullptr) {
    for (const Field& f : *entry.fields) {
      if (!shown(f.value)) continue;
      part = f.name;
      part += '=';
      appendFieldValue(part, f.value);
      part += ' ';
      // Leaves a placeholder behind for the next field; the removal after the loop takes out one
      // that remains.
      part += kExtends;
      replaceFirst(text, kExtends, part);
    }
  }
  replaceFirst(text, kExtends, "");
  out += text;
}

}  // namespace kestrine::logging
