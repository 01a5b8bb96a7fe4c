/*
 * Checks the JSON text written for doubles and for joint samples. append_json_number must give
 * text that reads back to the same bits, always with a fraction or an exponent, and null for NaN
 * and infinities. render_joint_sample_json must wrap a timestamp and a value in a fixed object
 * whose longest form is exactly JOINT_SAMPLE_JSON_MAX_BYTES long.
 */
#include "publisher/joint_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace data_daemon_bridge {
namespace {

// Appends to an empty string and fails the test if append_json_number reports failure.
std::string number(double x) {
  std::string out;
  EXPECT_TRUE(append_json_number(out, x));
  return out;
}

TEST(JointJson, DecimalText) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The cases fix where the layout switches: plain decimals up to 1e15 and down to 1e-5, exponent
  // form from 1e16 and from 1e-6. They also fix a trailing .0 on whole numbers, a signed exponent,
  // and the sign kept on -0.0.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {-1.0, "-1.0"},
      {123.456, "123.456"},
      {0.000123, "0.000123"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {123456789012345.6, "123456789012345.6"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.x), c.text) << c.text;
}

TEST(JointJson, RandomDoublesReadBackToTheSameBits) {
  std::mt19937_64 random(20261210);
  for (int i = 0; i < 200'000; ++i) {
    // Random bit patterns reach every exponent, subnormals included; NaNs and infinities are
    // skipped because they render as null and cannot read back.
    const double x = std::bit_cast<double>(random());
    if (!std::isfinite(x)) continue;
    const std::string text = number(x);
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    // strtod must consume the whole text and give identical bits, so even the sign of zero has to
    // survive.
    ASSERT_EQ(*end, '\0') << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(x)) << text;
    // Plain texts always carry a fraction, so the daemon reads every value as a float.
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
  }
}

TEST(JointJson, Object) {
  auto text = [](double t, double v) {
    auto bytes = render_joint_sample_json(t, v);
    EXPECT_TRUE(bytes.ok());
    return std::string(bytes.value().begin(), bytes.value().end());
  };
  // A whole timestamp of 2 is written as 2.0, so it still reads as a float.
  EXPECT_EQ(text(2, 0.5), R"({"timestamp":2.0,"value":0.5})");
  EXPECT_EQ(text(12.5, std::numeric_limits<double>::quiet_NaN()),
            R"({"timestamp":12.5,"value":null})");
  // Each number is 24 characters, so the object is 13 + 24 + 9 + 24 + 1 = 71 bytes, which must
  // equal the maximum.
  const std::string longest = text(-1.7976931348623157e308, -2.2250738585072014e-308);
  EXPECT_EQ(longest, R"({"timestamp":-1.7976931348623157e+308,"value":-2.2250738585072014e-308})");
  EXPECT_EQ(longest.size(), JOINT_SAMPLE_JSON_MAX_BYTES);
}

}  // namespace
}  // namespace data_daemon_bridge
