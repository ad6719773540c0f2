// Inputs built to exhaust the decoder must end quickly with an error or a
// result, never with a crash.
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_schema.hpp"
#include "config/yaml/decoder.hpp"

namespace kestrine::config {
namespace {

Error decodeConfig(const std::string& doc, exporter::Config& out) {
  return yaml::unmarshal(doc, exporterConfigSchema(), out);
}

TEST(YamlHostile, DeepNestingIsRefused) {
  exporter::Config c = exporter::DefaultConfig;
  const std::string flow = "port: 1\nx: " + std::string(200'000, '[');
  EXPECT_EQ(decodeConfig(flow, c).Message(), "yaml: line 2: exceeded max depth of 1000");
  EXPECT_EQ(c.Port, 8080);

  // Just below the cap: parsed, skipped as an unknown key, freed without recursion.
  const int depth = 900;
  const std::string allowed =
      "x: " + std::string(depth, '[') + std::string(depth, ']') + "\nport: 2\n";
  EXPECT_FALSE(decodeConfig(allowed, c));
  EXPECT_EQ(c.Port, 2);
}

// Nine levels of ten merges each would visit a billion mappings.
std::string mergeBomb() {
  std::string doc = "l0: &l0 {port: 1, address: a}\n";
  for (int level = 1; level <= 9; ++level) {
    const std::string prev = "*l" + std::to_string(level - 1);
    doc += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " {<<: [";
    for (int i = 0; i < 10; ++i) doc += (i ? ", " : "") + prev;
    doc += "]}\n";
  }
  return doc + "<<: *l9\n";
}

TEST(YamlHostile, AliasExpansionIsCapped) {
  exporter::Config c = exporter::DefaultConfig;
  EXPECT_EQ(decodeConfig(mergeBomb(), c).Message(), "yaml: document contains excessive aliasing");
  EXPECT_EQ(c.Port, 8080);

  // The classic sequence bomb under a key nobody reads costs nothing.
  std::string laughs = "lol0: &lol0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level <= 9; ++level) {
    const std::string prev = "*lol" + std::to_string(level - 1);
    laughs += "lol" + std::to_string(level) + ": &lol" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", " : "") + prev;
    laughs += "]\n";
  }
  laughs += "port: 3\n";
  EXPECT_FALSE(decodeConfig(laughs, c));
  EXPECT_EQ(c.Port, 3);
}

TEST(YamlHostile, LongMergeChainsAreRefused) {
  std::string doc = "a0: &a0 {port: 5}\n";
  for (int i = 1; i < 3'000; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: *a" + std::to_string(i - 1) + "}\n";
  }
  doc += "<<: *a2999\n";
  exporter::Config c = exporter::DefaultConfig;
  const std::string err = decodeConfig(doc, c).Message();
  EXPECT_NE(err.find("merge keys nested too deeply"), std::string::npos) << err;
  EXPECT_EQ(c.Port, 8080);
}

TEST(YamlHostile, HugeScalars) {
  const std::string big(10 * 1024 * 1024, '7');
  exporter::Config c = exporter::DefaultConfig;

  EXPECT_FALSE(decodeConfig("address: " + big + "\n", c));
  EXPECT_EQ(c.Address.size(), big.size());

  EXPECT_EQ(decodeConfig("port: " + big + "\n", c).Message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `7777777...` into int");
  EXPECT_EQ(decodeConfig("log: {max_age: \"" + big + "\"}\n", c).Message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `7777777...` into time.Duration");
  // An implicit key may not be that long; refused as a syntax error.
  EXPECT_EQ(decodeConfig(big + ": 1\nport: 4\n", c).Message(),
            "yaml: line 1: mapping values are not allowed in this context");
}

}  // namespace
}  // namespace kestrine::config
