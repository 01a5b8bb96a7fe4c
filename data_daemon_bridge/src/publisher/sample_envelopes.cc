#include "publisher/sample_envelopes.h"

#include <optional>
#include <string_view>
#include <utility>

#include "data_daemon_shared/postcard.h"
#include "events/events.h"
#include "publisher/joint_json.h"

namespace data_daemon_bridge {

namespace {

using data_daemon_shared::postcard::varint_size;
using data_daemon_shared::postcard::zigzag;

// Calls visit(name, value) for each (name, value) pair of the frame, in order: `names` split at
// every NUL, empty parts kept, walked together with `values` until either runs out.
template <class Visit>
void for_each_joint(const JointFrame& frame, Visit&& visit) {
  const std::string_view names = frame.names;
  size_t start = 0;
  for (double value : frame.values) {
    if (start > names.size()) break;  // the names ran out
    size_t end = names.find('\0', start);
    if (end == std::string_view::npos) end = names.size();
    visit(names.substr(start, end - start), value);
    start = end + 1;
  }
}

double frame_seconds(const JointFrame& frame) {
  return frame.timestamp_s ? *frame.timestamp_s : double(frame.timestamp_ns) / 1e9;
}

// The encoded lengths of the fields, as the envelope encoder writes them: the variant index a
// varint (every index is below 128: one byte), texts and byte strings a varint length and their
// bytes, signed integers zigzag varints, an option its tag byte and the value, a double its eight
// bytes, a sequence a varint count and its elements.
constexpr uint64_t kVariantIndexSize = 1;
uint64_t bytes_size(uint64_t length) { return varint_size(length) + length; }
uint64_t i64_size(int64_t value) { return varint_size(zigzag(value)); }
uint64_t optional_f64_size(const std::optional<double>& value) { return value ? 9 : 1; }
uint64_t joint_size(uint64_t name_length, uint64_t json_length) {
  return 1 + bytes_size(name_length) + bytes_size(json_length);  // Some(name), payload
}

// Everything of the frame's BatchedData but the samples and their count.
uint64_t batched_fields_size(const JointFrame& frame) {
  return kVariantIndexSize + bytes_size(frame.robot_id.size()) + i64_size(frame.robot_instance) +
         bytes_size(frame.data_type.size()) + i64_size(frame.publish_timestamp_ns) +
         i64_size(frame.timestamp_ns) + optional_f64_size(frame.timestamp_s);
}

}  // namespace

data_daemon_shared::Data json_sample_envelope(JsonSample&& sample) {
  return data_daemon_shared::Data{
      .robot_id = std::move(sample.robot_id),
      .robot_instance = sample.robot_instance,
      .data_type = std::move(sample.data_type),
      .name = std::move(sample.name),
      .publish_timestamp_ns = sample.publish_timestamp_ns,
      .timestamp_ns = sample.timestamp_ns,
      .timestamp_s = sample.timestamp_s,
      .payload = std::move(sample.payload),
  };
}

data_daemon_shared::BatchedData joint_frame_envelope(JointFrame&& frame) {
  const double t = frame_seconds(frame);

  std::vector<data_daemon_shared::BatchedSample> samples;
  samples.reserve(frame.values.size());
  for_each_joint(frame, [&](std::string_view name, double value) {
    auto json = render_joint_sample_json(t, value);
    if (!json) {
      emit_event_nothrow(EventLevel::Warn, kPublisherLogTarget,
                         "failed to encode joint frame JSON; dropping item", [&] {
                           return std::vector<EventField>{{"error", json.error()}};
                         });
      return;
    }
    samples.push_back({std::string(name), std::move(json).value()});
  });

  return data_daemon_shared::BatchedData{
      .robot_id = std::move(frame.robot_id),
      .robot_instance = frame.robot_instance,
      .data_type = std::move(frame.data_type),
      .publish_timestamp_ns = frame.publish_timestamp_ns,
      .timestamp_ns = frame.timestamp_ns,
      .timestamp_s = frame.timestamp_s,
      .samples = std::move(samples),
  };
}

uint64_t json_sample_envelope_size(const JsonSample& sample) {
  return kVariantIndexSize + bytes_size(sample.robot_id.size()) + i64_size(sample.robot_instance) +
         bytes_size(sample.data_type.size()) + 1 + bytes_size(sample.name.size()) +
         i64_size(sample.publish_timestamp_ns) + i64_size(sample.timestamp_ns) +
         optional_f64_size(sample.timestamp_s) + bytes_size(sample.payload.size());
}

uint64_t joint_frame_envelope_size(const JointFrame& frame) {
  const double t = frame_seconds(frame);
  uint64_t count = 0;
  uint64_t samples = 0;
  for_each_joint(frame, [&](std::string_view name, double value) {
    auto json = render_joint_sample_json(t, value);
    if (!json) return;  // left out of the envelope
    ++count;
    samples += joint_size(name.size(), json.value().size());
  });
  return batched_fields_size(frame) + varint_size(count) + samples;
}

uint64_t joint_frame_envelope_size_bound(const JointFrame& frame) {
  // Every varint at its longest, so that the bound takes a few additions on every call: at most
  // one pair a value, each with its option tag, a name length and the longest JSON; the names'
  // bytes together are fewer than those of `names`; the other fields' lengths and integers.
  constexpr uint64_t kVarint = 10;
  constexpr uint64_t kPerPair = 1 + kVarint + kVarint + JOINT_SAMPLE_JSON_MAX_BYTES;
  constexpr uint64_t kFixedFields = kVariantIndexSize + 6 * kVarint + 9;  // 9: Some(f64)
  return kFixedFields + frame.robot_id.size() + frame.data_type.size() + frame.names.size() +
         frame.values.size() * kPerPair;
}

}  // namespace data_daemon_bridge
