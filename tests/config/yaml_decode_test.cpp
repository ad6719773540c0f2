/*
 * Decodes YAML text into typed records through schemas and checks both the resulting record and
 * the exact error text. Most tests are tables: each case starts from a known record, runs
 * yaml::unmarshal, and compares with that same start plus the expected changes. Two kinds of
 * failure are kept apart: a value of the wrong type is reported while the other keys still apply,
 * whereas a document that cannot be parsed or resolved writes nothing. Later tests use the
 * settings record, a list schema built here, and yaml::decode, which pulls its input from a reader
 * in pieces.
 */
#include "config/yaml/decoder.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_schema.hpp"

namespace kestrine::config {
namespace {

using exporter::Config;
using util::Duration;

// Compares one field at a time so that a failure names the field. A field of Config without a line
// here is not seen by the tables, so a new one needs its own line.
void expectSameConfig(const Config& got, const Config& want) {
  EXPECT_EQ(got.Logging.Level, want.Logging.Level);
  EXPECT_EQ(got.Logging.LogPath, want.Logging.LogPath);
  EXPECT_EQ(got.Logging.MaxSize, want.Logging.MaxSize);
  EXPECT_EQ(got.Logging.MaxAge, want.Logging.MaxAge) << util::FormatDuration(got.Logging.MaxAge);
  EXPECT_EQ(got.Address, want.Address);
  EXPECT_EQ(got.Port, want.Port);
  EXPECT_EQ(got.MetricsPath, want.MetricsPath);
}

// One row of a table. The expected record is given as a change to the defaults, so a case names
// only the fields that its document should touch.
struct ConfigCase {
  const char* name;
  const char* doc;
  std::function<void(Config&)> change;  // applied to the defaults to get the expected record
  const char* error;                    // "" for none
};

// The number is captured by value because the returned function runs long after this call has
// ended.
auto port(std::int64_t p) {
  return [p](Config& c) { c.Port = p; };
}
// Only the pointer is kept, so the text must outlive the table; string literals do.
auto address(const char* a) {
  return [a](Config& c) { c.Address = a; };
}
// Takes plain nanoseconds, the same unit that an integer max_age has in a document.
auto maxAge(std::int64_t ns) {
  return [ns](Config& c) { c.Logging.MaxAge = Duration{ns}; };
}
// For documents that are ignored, refused, or whose bad values must leave the defaults in place.
void unchanged(Config&) {}

// Both records start from the defaults, one changed by the decoder and one by the case. The error
// and the fields are checked separately, so a case that expects an error still verifies which keys
// were applied.
void runConfigCases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config got = exporter::DefaultConfig;
    Error err = yaml::unmarshal(c.doc, exporterConfigSchema(), got);
    EXPECT_EQ(err.Message(), c.error);
    Config want = exporter::DefaultConfig;
    c.change(want);
    expectSameConfig(got, want);
  }
}

// One hour in nanoseconds: 3600 seconds times 1,000,000,000. The 1.5h case expects kHour * 3 / 2,
// which is 5,400,000,000,000.
constexpr std::int64_t kHour = 3'600'000'000'000;

TEST(YamlDecode, RecordsKeysAndNulls) {
  // Empty input and comments hold no document, so the record stays as it was and unmarshal reports
  // nothing. A lone "---" does hold one, with a null value, and clears every field to its zero
  // value. Unknown keys are skipped without an error, and key names are compared with their case,
  // so metricspath does not match metricsPath.
  runConfigCases({
      {"empty input keeps everything", "", unchanged, ""},
      {"comments only", "# nothing\n\n   # here\n", unchanged, ""},
      {"one key", "port: 9100\n", port(9100), ""},
      {"nested record keeps unnamed fields", "log:\n  level: info\n",
       [](Config& c) { c.Logging.Level = "info"; }, ""},
      {"full file",
       "log:\n  level: warn\n  log_path: /tmp/x.log\n  max_size: 5MiB\n  max_age: 90m\n"
       "address: 0.0.0.0\nport: 9000\nmetricsPath: /m\nscrape_uri: \"\"\ninsecure: false\n"
       "monitor_volumes:\n  - name: root\n    path: /\n",
       [](Config& c) {
         // Ninety minutes is 90 * 60,000,000,000 = 5,400,000,000,000 nanoseconds. The document's
         // scrape_uri, insecure and monitor_volumes keys must not produce an error here.
         c.Logging = {"warn", "/tmp/x.log", "5MiB", Duration{90 * 60'000'000'000}};
         c.Address = "0.0.0.0";
         c.Port = 9000;
         c.MetricsPath = "/m";
       },
       ""},
      {"unknown and wrongly cased keys are skipped", "MetricsPath: /m\nmetricspath: /x\nother: {a: [1]}\n",
       unchanged, ""},
      {"repeated scalar key: later wins", "port: 1\nport: 2\n", port(2), ""},
      {"repeated record key: both apply", "log: {level: a}\nlog: {log_path: b}\n",
       [](Config& c) {
         // The second log mapping is decoded into the same nested record instead of a fresh one,
         // so the level from the first survives. A repeated scalar key, by contrast, simply
         // overwrites.
         c.Logging.Level = "a";
         c.Logging.LogPath = "b";
       },
       ""},
      {"empty value resets", "port:\n", port(0), ""},
      {"tilde resets", "address: ~\n", address(""), ""},
      {"null words reset", "port: null\naddress: Null\nmetricsPath: NULL\n",
       [](Config& c) {
         // Null means the zero value of the type, not the default: the port becomes 0 although its
         // default is another number.
         c.Port = 0;
         c.Address.clear();
         c.MetricsPath.clear();
       },
       ""},
      {"null record resets all four", "log:\n", [](Config& c) { c.Logging = {}; }, ""},
      {"lone document marker resets the whole record", "---\n", [](Config& c) { c = Config{}; }, ""},
      {"only the first document", "port: 1\n---\nport: 2\n", port(1), ""},
      {"collection keys name no field", "? [port]\n: 1\n~: 2\nport: 5\n", port(5), ""},
  });
}

TEST(YamlDecode, ScalarTyping) {
  // The target field decides how a plain scalar is used. For an integer field the text is read as
  // a number, so 010 is octal 8, 0b101 is 5, and -8080.9 is cut toward zero to -8080. For a
  // duration, text such as 1.5h is parsed with its unit, while a bare number counts nanoseconds.
  runConfigCases({
      {"octal by leading zero", "port: 010", port(8), ""},
      {"octal by 0o", "port: 0o17", port(15), ""},
      {"hex", "port: 0x1F", port(31), ""},
      {"binary", "port: 0b101", port(5), ""},
      {"sign and underscores", "port: -1_000", port(-1000), ""},
      {"plus sign", "port: +12", port(12), ""},
      {"float truncated", "port: 8080.9", port(8080), ""},
      {"negative float truncated toward zero", "port: -8080.9", port(-8080), ""},
      {"exponent", "port: 1e3", port(1000), ""},
      {"smallest integer", "port: -9223372036854775808", port(INT64_MIN), ""},
      {"text keeps the source text",
       "log:\n  max_size: 10\n  level: yes\n  log_path: 2001-12-14\naddress: 0x10\nmetricsPath: 1.50\n",
       [](Config& c) {
         // Unquoted, these would resolve to an integer, a boolean, a timestamp, a hexadecimal
         // number and a float. A text field still gets the characters as written, so 1.50 keeps
         // its last zero.
         c.Logging.MaxSize = "10";
         c.Logging.Level = "yes";
         c.Logging.LogPath = "2001-12-14";
         c.Address = "0x10";
         c.MetricsPath = "1.50";
       },
       ""},
      {"quoted null word is text", "address: '~'\n", address("~"), ""},
      {"explicit tags", "port: !!int \"42\"\naddress: !!str 5\nmetricsPath: !local /x\n",
       [](Config& c) {
         // A written tag overrides what the quoting would imply: !!int turns the quoted "42" into
         // a number, and !!str turns 5 into text. The !local tag does not stop a text field from
         // taking the value.
         c.Port = 42;
         c.Address = "5";
         c.MetricsPath = "/x";
       },
       ""},
      {"explicit float tag on an integer", "port: !!float 3", port(3), ""},
      {"binary text", "address: !!binary aGVsbG8=\n", address("hello"), ""},
      {"duration text", "log: {max_age: 1.5h}", maxAge(kHour * 3 / 2), ""},
      {"quoted duration text", "log: {max_age: \"90s\"}", maxAge(90'000'000'000), ""},
      {"integer duration counts nanoseconds", "log: {max_age: 604800}", maxAge(604'800), ""},
      {"float duration truncated", "log: {max_age: 3600.9}", maxAge(3'600), ""},
      {"null duration", "log: {max_age: ~}", maxAge(0), ""},
  });
}

TEST(YamlDecode, MismatchesAreCollectedAndTheRestApplies) {
  // Each message gives the value's line, its tag, its text and the target type. Text longer than
  // ten bytes is cut to seven plus dots, so the eleven letters abcdefghijk show as abcdefg...
  // while ten are shown whole. Range limits are exact: 9223372036854775808 is one above the
  // largest signed 64-bit integer and is reported, and the field keeps its previous value.
  runConfigCases({
      {"quoted number for an integer", "address: 0.0.0.0\nmetricsPath: /m\nport: \"9090\"\n",
       [](Config& c) {
         // Quoting makes "9090" text, so the port stays at its default while the two keys before
         // it are applied.
         c.Address = "0.0.0.0";
         c.MetricsPath = "/m";
       },
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `9090` into int"},
      {"several, in document order, long values cut",
       "port: abcdefghijk\naddress: [1]\nlog:\n  max_age: 7d\n  level: info\nmetricsPath: {a: 1}\n",
       [](Config& c) { c.Logging.Level = "info"; },
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abcdefg...` into int\n"
       "  line 2: cannot unmarshal !!seq into string\n"
       "  line 4: cannot unmarshal !!str `7d` into time.Duration\n"
       "  line 6: cannot unmarshal !!map into string"},
      {"exactly ten bytes shown whole", "port: abcdefghij",
       unchanged, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefghij` into int"},
      {"bool for an integer", "port: yes", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `yes` into int"},
      {"timestamp for an integer", "port: 2001-12-14", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!timestamp `2001-12-14` into int"},
      {"impossible date is text", "port: 2001-02-29", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `2001-02-29` into int"},
      {"above the signed range", "port: 9223372036854775808", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into int"},
      {"below the signed range", "port: -9223372036854775809", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `-922337...` into int"},
      {"beyond 64 bits is still an integer", "port: 99999999999999999999", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9999999...` into int"},
      {"digits that are no octal number are text", "port: 08\nlog: {max_age: 09}", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `08` into int\n"
       "  line 2: cannot unmarshal !!str `09` into time.Duration"},
      {"float at 2^63", "port: 9223372036854775808.0", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `9223372...` into int"},
      {"infinities and nan", "port: -.inf\nlog: {max_age: .nan}", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `-.inf` into int\n"
       "  line 2: cannot unmarshal !!float `.nan` into time.Duration"},
      {"duration out of range", "log: {max_age: 1e30}", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e30` into time.Duration"},
      {"bool for a duration", "log: {max_age: true}", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into time.Duration"},
      {"scalar for a record", "log: debug", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `debug` into logger.Config"},
      {"scalar document", "just text", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into exporter.Config"},
      {"sequence document", "- port: 1", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into exporter.Config"},
      {"written tags are shown", "port: !!str 42\naddress: !!int abc\nmetricsPath: !!binary \"a*b\"\n"
       "log: {max_age: !local 5}",
       unchanged,
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `42` into int\n"
       "  line 2: cannot unmarshal !!int `abc` into string\n"
       "  line 3: cannot unmarshal !!binary `a*b` into string\n"
       "  line 4: cannot unmarshal !local `5` into time.Duration"},
      {"merge key as a value", "port: <<", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!merge `<<` into int"},
  });
}

TEST(YamlDecode, AnchorsAliasesAndMerges) {
  runConfigCases({
      {"scalar alias", "address: &a 10.0.0.1\nmetricsPath: *a\n",
       [](Config& c) { c.Address = c.MetricsPath = "10.0.0.1"; }, ""},
      {"mapping alias into a record", "base: &b {level: warn}\nlog: *b\n",
       [](Config& c) { c.Logging.Level = "warn"; }, ""},
      {"alias of a mismatch reports the anchored value's line", "x: &x abc\n\nport: *x\n", unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int"},
      {"merge of one map", "<<: {port: 7, address: m}\n",
       [](Config& c) {
         c.Port = 7;
         c.Address = "m";
       },
       ""},
      {"own keys win over merged ones, before or after", "b: &b {port: 1, address: x}\nport: 2\n<<: *b\n",
       [](Config& c) {
         // The mapping sets port before the merge line, yet the merged port 1 does not overwrite
         // it. Only address, which it lacks, comes from the anchor.
         c.Port = 2;
         c.Address = "x";
       },
       ""},
      {"earlier maps in a merge list win",
       "a: &a {port: 1}\nb: &b {port: 2, address: y}\n<<: [*a, *b]\n",
       [](Config& c) {
         // Both maps carry a port and the first in the list supplies it; address exists only in
         // the second and is still taken.
         c.Port = 1;
         c.Address = "y";
       },
       ""},
      {"merge inside a nested record",
       "d: &d {level: info, max_size: 1MB}\nlog:\n  <<: *d\n  level: warn\n",
       [](Config& c) {
         c.Logging.Level = "warn";
         c.Logging.MaxSize = "1MB";
       },
       ""},
      {"merges of merges", "a: &a {port: 1, address: a}\nb: &b {<<: *a, port: 2}\n<<: *b\n",
       [](Config& c) {
         // The port of b beats the one it merges from a, and the address from a passes through
         // both merges.
         c.Port = 2;
         c.Address = "a";
       },
       ""},
      {"quoted << is an ordinary key", "\"<<\": {port: 1}\n", unchanged, ""},
  });
}

TEST(YamlDecode, RefusedDocumentsWriteNothing) {
  runConfigCases({
      {"syntax error after good keys", "port: 1\na: b: c\n", unchanged,
       "yaml: line 2: mapping values are not allowed in this context"},
      {"bad indentation", "port: 1\nlog:\n  level: x\n bad: 2\n", unchanged,
       "yaml: line 4: did not find expected key"},
      {"unclosed flow sequence", "port: 1\nkey: [1, 2\n", unchanged,
       "yaml: line 3: did not find expected ',' or ']'"},
      {"reserved indicator", "port: 1\nkey: @x\n", unchanged,
       "yaml: line 2: found character that cannot start any token"},
      {"unknown anchor", "port: 1\naddress: *nope\n", unchanged,
       "yaml: line 2: unknown anchor 'nope' referenced"},
      {"merge of a scalar", "port: 3\n<<: 5\n", unchanged,
       "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"merge list with a scalar", "port: 3\n<<: [{port: 1}, x]\n", unchanged,
       "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"invalid UTF-8", "port: 1\naddress: \xff\n", unchanged, "yaml: invalid leading UTF-8 octet"},
  });
}

TEST(YamlDecode, SettingsRecord) {
  struct Case {
    const char* doc;
    bool insecure;
    const char* error;
  };
  // Plain yes, on, Y and TRUE all count as booleans, but the quoted "true" is text and 1 is an
  // integer, so both are reported. A lone 7 fails against the record itself, which is why that
  // message names config.Settings.
  const Case cases[] = {
      {"insecure: yes", true, ""},
      {"insecure: on", true, ""},
      {"insecure: Y", true, ""},
      {"insecure: TRUE", true, ""},
      {"insecure: !!bool \"yes\"", true, ""},
      {"insecure: off", false, ""},
      {"insecure: \"true\"", false, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `true` into bool"},
      {"insecure: 1", false, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"7", false, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `7` into config.Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // No document here names scrape_uri, so the preset text must survive in every case, including
    // the failing ones.
    Settings got{"http://keep", false};
    Error err = yaml::unmarshal(c.doc, settingsSchema(), got);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(got.Insecure, c.insecure);
    EXPECT_EQ(got.ScrapeUri, "http://keep");
  }
}

// A record list, decoded through a schema of its own.
struct Item {
  std::string name;
  // The zero is what a null element, or one without a size, shows after decoding.
  std::int64_t size = 0;
};
struct Holder {
  std::vector<Item> items;
  std::string note;
};

// Built once, on the first call, and shared by later ones. The names given to the schemas are the
// type names that appear in mismatch messages.
const yaml::Schema<Holder>& holderSchema() {
  static const yaml::Schema<Holder> schema = [] {
    yaml::Schema<Item> item("test.Item");
    item.field("name", &Item::name).field("size", &Item::size);
    yaml::Schema<Holder> holder("test.Holder");
    // The last argument names the list type: a mapping in place of the list is reported against
    // "[]test.Item", a bad element against "test.Item".
    holder.field("items", &Holder::items, item, "[]test.Item").field("note", &Holder::note);
    return holder;
  }();
  return schema;
}

TEST(YamlDecode, RecordLists) {
  struct Case {
    const char* name;
    const char* doc;
    // Pairs can be compared and printed by the test library, while Item defines no equality.
    std::vector<std::pair<std::string, std::int64_t>> items;
    const char* error;
  };
  // A wrong value is dropped at the smallest level that fails: a bad size leaves the element with
  // size 0, a scalar element is left out, and a mapping in place of the list leaves the old list
  // alone. In the last case h takes its size of 3 from the merged map but keeps its own name.
  const Case cases[] = {
      {"a sequence replaces the list", "items:\n  - name: a\n    size: 1\n  - {name: b}\n",
       {{"a", 1}, {"b", 0}}, ""},
      {"null empties the list", "items: ~", {}, ""},
      {"empty sequence", "items: []", {}, ""},
      {"null element is a zero entry", "items: [~, {name: c}]", {{"", 0}, {"c", 0}}, ""},
      {"a scalar element is reported and left out", "items:\n  - x\n  - {name: d}\n", {{"d", 0}},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `x` into test.Item"},
      {"a field mismatch keeps the element", "items: [{name: e, size: big}]", {{"e", 0}},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `big` into int"},
      {"a mapping for a list", "items: {name: f}", {{"old", 9}},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into []test.Item"},
      {"aliased elements with merges",
       "base: &b {name: g, size: 3}\nitems:\n  - *b\n  - {<<: *b, name: h}\n", {{"g", 3}, {"h", 3}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder got;
    // The old entry shows whether a document replaced the list, emptied it or left it untouched;
    // an append would leave it in front of the new ones.
    got.items = {{"old", 9}};
    Error err = yaml::unmarshal(c.doc, holderSchema(), got);
    EXPECT_EQ(err.Message(), c.error);
    std::vector<std::pair<std::string, std::int64_t>> items;
    for (const Item& i : got.items) items.emplace_back(i.name, i.size);
    EXPECT_EQ(items, c.items);
  }
}

TEST(YamlDecode, StreamReportsEofWithoutDocumentAndReadErrors) {
  auto from = [](std::string text) {
    // The reader owns its text and position, and is mutable because each call moves the position
    // forward. At the end of the text n is 0, which tells the decoder that the input is over.
    return [text, pos = std::size_t{0}](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
      // Hand out a few bytes at a time to cross buffer boundaries.
      const std::size_t n = std::min({size, text.size() - pos, std::size_t{3}});
      text.copy(buffer, n, pos);
      pos += n;
      return n;
    };
  };
  Settings s;
  // A stream without a document gives "EOF", while unmarshal treats the same kind of input as no
  // error.
  EXPECT_EQ(yaml::decode(from("# only a comment\n"), settingsSchema(), s).Message(), "EOF");
  EXPECT_EQ(yaml::decode(from(""), settingsSchema(), s).Message(), "EOF");
  EXPECT_FALSE(yaml::decode(from("scrape_uri: http://x:1/m\ninsecure: on\n"), settingsSchema(), s));
  EXPECT_EQ(s.ScrapeUri, "http://x:1/m");
  EXPECT_TRUE(s.Insecure);

  bool first = true;
  // Delivers the single byte "i" and then fails, so the error arrives when the decoder already
  // holds some input. It must come back as an input error with the reader's own message, not as a
  // syntax error about the truncated text.
  auto failing = [&](char* buffer, std::size_t) -> Result<std::size_t> {
    if (first) {
      first = false;
      buffer[0] = 'i';
      return std::size_t{1};
    }
    return Error::New("read /etc/x.yaml: input/output error");
  };
  Settings untouched{"keep", false};
  EXPECT_EQ(yaml::decode(failing, settingsSchema(), untouched).Message(),
            "yaml: input error: read /etc/x.yaml: input/output error");
  EXPECT_EQ(untouched.ScrapeUri, "keep");
}

}  // namespace
}  // namespace kestrine::config
