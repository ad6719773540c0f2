/*
 * Pins down how doubles are written in an exposition, from three sides. A table fixes the exact
 * text for chosen values, a second test reads the digits back with strtod, and a third compares
 * integers with std::to_chars. FormatFloat writes into a caller's buffer of kFloatChars and
 * returns the end of the text, whereas AppendFloat adds to a string.
 */
#include "exposition/float_format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <vector>
#include <limits>
#include <string>

namespace kestrine::exposition {
namespace {

// The table fixes where the exponent form begins: 999999 stays plain but 1e6 becomes 1e+06, and
// 0.0001 stays plain but 0.00001 becomes 1e-05. The sign of a negative zero and of a NaN is
// dropped.
TEST(FormatFloat, WritesTheExpositionNumberForm) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.75, "0.75"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {999999, "999999"},
      {-999999, "-999999"},
      {1e6, "1e+06"},
      {4096000, "4.096e+06"},
      {1024000, "1.024e+06"},
      {107374182400.0, "1.073741824e+11"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.00012345, "-0.00012345"},
      {9.5367431640625e-07, "9.5367431640625e-07"},
      {1e100, "1e+100"},
      {1e-300, "1e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& c : cases) {
    // Starting with "x=" shows that AppendFloat keeps what the string already holds.
    std::string out = "x=";
    AppendFloat(out, c.value);
    EXPECT_EQ(out, std::string("x=") + c.text) << c.text;
  }
}

TEST(FormatFloat, ReadsBackToTheSameDouble) {
  // A spread of magnitudes and mantissas; shortest digits must still round-trip.
  double v = 1.2345678901234567e-20;
  // The factor -3.7 flips the sign at each step and takes the magnitude from about 1e-20 to about
  // 1e93.
  for (int i = 0; i < 200; ++i, v *= -3.7) {
    char buf[kFloatChars];
    const std::string text(buf, FormatFloat(v, buf));
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

// Integers take a short cut past the general algorithm; both must agree on
// every form: plain, exponent with and without a fraction, near 2^53.
TEST(FormatFloat, IntegersMatchTheGeneralShortestForm) {
  auto general = [](double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general).ptr);
  };
  auto ours = [](double v) {
    char buf[kFloatChars];
    return std::string(buf, FormatFloat(v, buf));
  };
  std::vector<double> values;
  // Neighbours of powers of ten are where the digit count changes and trailing zeros come or go: p
  // = 1000 gives 999, 1000, 1001 and 1004.
  for (double p = 1; p < 2e16; p *= 10) {
    for (double d : {-1.0, 0.0, 1.0, 4.0}) values.push_back(p + d);
  }
  for (double p = 1; p < 2e16; p *= 2) values.insert(values.end(), {p - 1, p, p + 1, p * 3});
  // A fixed seed makes each run test the same numbers.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 200000; ++i) {
    // A width of 1 to 54 bits keeps the shift below within 10 to 63 and spreads the values over
    // all lengths: 3 bits give 0 to 7.
    const int bits = 1 + static_cast<int>(rng() % 54);
    values.push_back(static_cast<double>(rng() >> (64 - bits)) * (i % 5 == 0 ? 4096 : 1));
  }
  for (double v : values) {
    // Zero is left out because the two forms differ there: to_chars writes -0.0 as "-0",
    // FormatFloat as "0".
    if (v == 0) continue;
    ASSERT_EQ(ours(v), general(v)) << v;
    ASSERT_EQ(ours(-v), general(-v)) << v;
  }
}

}  // namespace
}  // namespace kestrine::exposition
