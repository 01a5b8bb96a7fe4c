/*
 * Checks the stream keys: a key joins robot_id, instance, data type and name with '\0'. A source
 * key is the first two pieces plus a trailing separator. Parsing splits a key back into its four
 * parts.
 */
#include "writer/stream_key.h"

#include <gtest/gtest.h>

namespace data_daemon_bridge {
namespace {

using namespace std::string_literals;

TEST(StreamKey, SourceKeyPrefixesOnlyItsOwnInstance) {
  EXPECT_EQ(stream_key("r", 1, "RGB_IMAGES", "cam"),
            "r\0"s
            "1\0"s
            "RGB_IMAGES\0"s
            "cam");
  // The trailing separator stops instance 1 from prefixing instance 12, as the last check shows.
  // Negative instances keep their minus sign.
  EXPECT_EQ(source_key("r", -5), "r\0-5\0"s);
  EXPECT_TRUE(stream_key("r", 1, "RGB_IMAGES", "cam").starts_with(source_key("r", 1)));
  EXPECT_FALSE(stream_key("r", 12, "RGB_IMAGES", "cam").starts_with(source_key("r", 1)));
}

TEST(StreamKey, ParseRecoversTheFourParts) {
  // The name may itself hold '\0', since the parse takes everything after the third separator as
  // the name.
  const std::string name = "a\0b"s;
  const std::string depth = stream_key("r", -5, "DEPTH_IMAGES", name);
  EXPECT_EQ(parse_stream_key(depth), (StreamKeyParts{"r", -5, "DEPTH_IMAGES", name}));
  const std::string unnamed = stream_key("r", INT64_MIN, "RGB_IMAGES", "");
  EXPECT_EQ(parse_stream_key(unnamed), (StreamKeyParts{"r", INT64_MIN, "RGB_IMAGES", ""}));
  // Missing pieces are empty.
  EXPECT_EQ(parse_stream_key("r"), (StreamKeyParts{"r", 0, "", ""}));
}

TEST(StreamKey, InstancePieceParsesAsSignedDecimalOrZero) {
  const struct {
    std::string piece;
    int64_t instance;
  } cases[] = {
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"-", 0},
      {"+", 0},
      {"", 0},
      {"7x", 0},
      {" 7", 0},
      {"+-7", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
  };
  for (const auto& c : cases) {
    // A piece that is not a whole signed decimal within int64, such as "7x" or one past INT64_MAX,
    // parses as 0.
    EXPECT_EQ(parse_stream_key("r\0"s + c.piece + "\0t\0n"s).robot_instance, c.instance)
        << '"' << c.piece << '"';
  }
}

}  // namespace
}  // namespace data_daemon_bridge
