/*
 * Checks how joint frames and JSON samples become daemon envelopes, and how their encoded size is
 * worked out without encoding them. A joint frame's names are split at NUL bytes and paired in
 * order with its values, giving one batch with a JSON sample per joint. A JSON sample's bytes pass
 * through untouched. The size tests compare joint_frame_envelope_size and
 * json_sample_envelope_size with the length of encode_envelope's output, and the joint bound with
 * that size. Their cases are fields chosen to change encoded lengths.
 */
#include "publisher/sample_envelopes.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "events/events.h"

namespace data_daemon_bridge {
namespace {

using namespace std::string_literals;

// Base joint frame. Its timestamp_ns of 2,000,000,000 is the 2.0 seconds each joint's payload
// shows when timestamp_s is absent, and the negative robot_instance must arrive unchanged.
JointFrame frame(std::string names, std::vector<double> values) {
  JointFrame f;
  f.robot_id = "arm";
  f.robot_instance = -3;
  f.data_type = "joint_positions";
  f.names = std::move(names);
  f.values = std::move(values);
  f.timestamp_ns = 2'000'000'000;
  f.publish_timestamp_ns = 2'000'000'100;
  return f;
}

JsonSample json_sample(std::vector<uint8_t> payload) {
  JsonSample sample;
  sample.robot_id = "arm";
  sample.robot_instance = 7;
  sample.data_type = "custom";
  sample.name = "pose";
  sample.payload = std::move(payload);
  sample.timestamp_ns = 5;
  sample.publish_timestamp_ns = 6;
  return sample;
}

// "name=payload" per sample.
std::vector<std::string> samples_of(const data_daemon_shared::BatchedData& batch) {
  std::vector<std::string> out;
  for (const auto& s : batch.samples) {
    // A sample without a name fails the test but still yields "<absent>", so the comparison below
    // still reports every sample.
    EXPECT_TRUE(s.name.has_value());
    out.push_back(s.name.value_or("<absent>") + "=" +
                  std::string(s.payload.begin(), s.payload.end()));
  }
  return out;
}

TEST(JointFrameEnvelope, OneBatchWithTheFramesFieldsAndOneSampleAJoint) {
  // The s suffix is needed: a plain literal turned into std::string stops at its first NUL and
  // would give one name.
  const auto batch = joint_frame_envelope(frame("j1\0j2"s, {0.5, -1.0}));
  EXPECT_EQ(batch.robot_id, "arm");
  EXPECT_EQ(batch.robot_instance, -3);
  EXPECT_EQ(batch.data_type, "joint_positions");
  EXPECT_EQ(batch.timestamp_ns, 2'000'000'000);
  EXPECT_EQ(batch.publish_timestamp_ns, 2'000'000'100);
  // The batch gets seconds only when the caller sets them; without them the payloads still carry
  // 2.0, taken from timestamp_ns.
  EXPECT_FALSE(batch.timestamp_s.has_value());
  EXPECT_EQ(samples_of(batch), (std::vector<std::string>{
                                   R"(j1={"timestamp":2.0,"value":0.5})",
                                   R"(j2={"timestamp":2.0,"value":-1.0})",
                               }));

  // The caller's seconds win over timestamp_ns and travel unchanged.
  auto with_seconds = frame("j1\0j2"s, {0.5, std::numeric_limits<double>::infinity()});
  // Infinity has no JSON number form, and its payload below shows it as null.
  with_seconds.timestamp_s = 12.5;
  const auto batch2 = joint_frame_envelope(std::move(with_seconds));
  EXPECT_EQ(batch2.timestamp_s, 12.5);
  EXPECT_EQ(samples_of(batch2), (std::vector<std::string>{
                                    R"(j1={"timestamp":12.5,"value":0.5})",
                                    R"(j2={"timestamp":12.5,"value":null})",
                                }));
}

TEST(JointFrameEnvelope, PairsNamesWithValuesUntilEitherRunsOut) {
  // Names split at every NUL, so an empty string is one empty name, and leading, doubled or
  // trailing NULs give empty names. Pairing stops at the shorter side: three names and one value
  // make one sample, two names and no values make none.
  const struct {
    std::string names;
    std::vector<double> values;
    std::vector<std::string> expected_names;
  } cases[] = {
      {"", {3}, {""}},
      {"a\0\0b"s, {1, 2, 3}, {"a", "", "b"}},
      {"a\0b\0"s, {1, 2, 3}, {"a", "b", ""}},
      {"\0a"s, {1, 2}, {"", "a"}},
      {"a\0b\0c"s, {1}, {"a"}},
      {"a", {1, 2, 3}, {"a"}},
      {"a\0b"s, {}, {}},
  };
  for (const auto& c : cases) {
    const auto batch = joint_frame_envelope(frame(c.names, c.values));
    std::vector<std::string> names;
    for (const auto& s : batch.samples) names.push_back(s.name.value_or("<absent>"));
    EXPECT_EQ(names, c.expected_names) << "names of " << c.names.size() << " bytes";
    // Values stay in order with their names.
    for (size_t i = 0; i < batch.samples.size(); ++i) {
      const std::string payload(batch.samples[i].payload.begin(), batch.samples[i].payload.end());
      // Every value in these cases is whole, so int(2) looks for the text "value":2.0}. values[i]
      // stays in range because the batch never has more samples than values.
      EXPECT_NE(payload.find("\"value\":" + std::to_string(int(c.values[i])) + ".0}"),
                std::string::npos)
          << payload;
    }
  }
}

TEST(JsonSampleEnvelope, CarriesTheCallersBytesUnchanged) {
  // Empty, JSON and non-JSON bytes all come out byte for byte, so the envelope neither parses nor
  // checks the payload.
  const std::vector<std::vector<uint8_t>> payloads = {
      {},
      {'{', '}'},
      {0xFF, 0x00, 'n', 'o', 't', ' ', 'j', 's', 'o', 'n'},
  };
  for (const auto& payload : payloads) {
    const auto data = json_sample_envelope(json_sample(payload));
    EXPECT_EQ(data.payload, payload);
    EXPECT_EQ(data.robot_id, "arm");
    EXPECT_EQ(data.robot_instance, 7);
    EXPECT_EQ(data.data_type, "custom");
    EXPECT_EQ(data.name, "pose");
    EXPECT_EQ(data.timestamp_ns, 5);
    EXPECT_EQ(data.publish_timestamp_ns, 6);
    EXPECT_FALSE(data.timestamp_s.has_value());
  }
}

// The lengths worked out without building an envelope are the encoder's, field by field: each
// case changes the base sample so that some field's encoding changes length (a varint that gains
// a byte, an option present or absent, a pair left unpaired).
TEST(SampleEnvelopeSize, JointFramesMeasureAsTheyEncode) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // 128 bytes is one past what a single length byte of a varint can hold; a second name follows it
  // so that it is paired.
  const std::string name_128(128, 'n');
  const struct {
    const char* what;
    std::function<void(JointFrame&)> change;
  } cases[] = {
      {"base", [](JointFrame&) {}},
      {"no values", [](JointFrame& f) { f.values.clear(); }},
      {"more names than values", [](JointFrame& f) { f.names = "a\0b\0c"s; }},
      {"more values than names",
       [](JointFrame& f) {
         // Four values against two names still make two samples, so the unpaired values must count
         // for nothing in the size.
         f.values = {1, 2, 3, 4};
       }},
      {"empty names at the ends",
       [](JointFrame& f) {
         // The comma operator makes both assignments. The names split into an empty name, x and an
         // empty name, one per value.
         f.names = "\0x\0"s, f.values = {1, 2, 3};
       }},
      {"empty names", [](JointFrame& f) { f.names.clear(); }},
      {"seconds given", [](JointFrame& f) { f.timestamp_s = -1.5e-300; }},
      {"longest numbers",
       [](JointFrame& f) {
         // The most negative double and the smallest normal one, with 0.1 and -0.0, test how the
         // decimal text of each number in the payloads is counted.
         f.timestamp_s = -1.7976931348623157e308;
         f.values = {-2.2250738585072014e-308, 0.1, -0.0};
       }},
      {"NaN and infinity",
       [](JointFrame& f) {
         // NaN and infinity are written differently from finite numbers, as the null in the first
         // test shows for infinity.
         f.values = {kNaN, std::numeric_limits<double>::infinity()};
       }},
      {"robot_id of 127 bytes", [](JointFrame& f) { f.robot_id.assign(127, 'r'); }},
      {"robot_id of 128 bytes", [](JointFrame& f) { f.robot_id.assign(128, 'r'); }},
      {"data_type of 16384 bytes", [](JointFrame& f) { f.data_type.assign(16384, 'd'); }},
      {"name of 128 bytes", [&](JointFrame& f) { f.names = name_128 + "\0b"s; }},
      {"extreme integers",
       [](JointFrame& f) {
         // These are both ends of int64 and, in the next case, zero, so the integer fields take
         // the longest and shortest encodings the encoder gives them.
         f.robot_instance = kMin;
         f.timestamp_ns = kMax;
         f.publish_timestamp_ns = kMin;
       }},
      {"zero integers",
       [](JointFrame& f) { f.robot_instance = f.timestamp_ns = f.publish_timestamp_ns = 0; }},
      {"128 joints",
       [](JointFrame& f) {
         f.names.clear();
         f.values.clear();
         // The trailing NUL leaves a 129th, empty name with no value to pair. Only the 128 named
         // joints become samples.
         for (int i = 0; i < 128; ++i) {
           f.names += "joint_" + std::to_string(i) + '\0';
           f.values.push_back(i * 0.37);
         }
       }},
  };
  for (const auto& c : cases) {
    JointFrame f = frame("j1\0j2"s, {0.5, -1.0});
    c.change(f);
    const uint64_t size = joint_frame_envelope_size(f);
    // The exact size must match the encoding, but the bound only has to be no smaller than it.
    const uint64_t bound = joint_frame_envelope_size_bound(f);
    // joint_frame_envelope is given a copy, which leaves f as it was measured.
    const auto encoded =
        data_daemon_shared::encode_envelope(joint_frame_envelope(JointFrame(f))).value();
    EXPECT_EQ(size, encoded.size()) << c.what;
    EXPECT_GE(bound, size) << c.what;
  }
}

// Only the exact size is checked for JSON samples. Payloads of 127, 128 and 1,048,576 bytes need
// length prefixes of one, two and three varint bytes, since each byte carries 7 bits.
TEST(SampleEnvelopeSize, JsonSamplesMeasureAsTheyEncode) {
  const struct {
    const char* what;
    std::function<void(JsonSample&)> change;
  } cases[] = {
      {"base", [](JsonSample&) {}},
      {"empty payload", [](JsonSample& s) { s.payload.clear(); }},
      {"payload of 127 bytes", [](JsonSample& s) { s.payload.assign(127, 'p'); }},
      {"payload of 128 bytes", [](JsonSample& s) { s.payload.assign(128, 'p'); }},
      {"payload of 1 MiB", [](JsonSample& s) { s.payload.assign(1 << 20, 'p'); }},
      {"seconds given", [](JsonSample& s) { s.timestamp_s = 0.5; }},
      {"robot_id of 128 bytes", [](JsonSample& s) { s.robot_id.assign(128, 'r'); }},
      {"data_type of 300 bytes", [](JsonSample& s) { s.data_type.assign(300, 'd'); }},
      {"name of 20000 bytes", [](JsonSample& s) { s.name.assign(20000, 'n'); }},
      {"empty texts", [](JsonSample& s) { s.robot_id = s.data_type = s.name = ""; }},
      {"negative integers",
       [](JsonSample& s) {
         // Small negatives such as -1 and -64 sit beside int64's minimum, set against the large
         // positives of the next case.
         s.robot_instance = -1;
         s.timestamp_ns = std::numeric_limits<int64_t>::min();
         s.publish_timestamp_ns = -64;
       }},
      {"large integers",
       [](JsonSample& s) {
         s.robot_instance = std::numeric_limits<int64_t>::max();
         s.timestamp_ns = 1'700'000'000'000'000'000;
         s.publish_timestamp_ns = 64;
       }},
  };
  for (const auto& c : cases) {
    JsonSample sample = json_sample({'{', '}'});
    c.change(sample);
    const uint64_t size = json_sample_envelope_size(sample);
    const auto encoded =
        data_daemon_shared::encode_envelope(json_sample_envelope(JsonSample(sample))).value();
    EXPECT_EQ(size, encoded.size()) << c.what;
  }
}

}  // namespace
}  // namespace data_daemon_bridge
