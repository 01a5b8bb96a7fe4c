// Memory that runs out while events are folded into lines: failing allocations
// (support/allocation_faults.h) at every allocation of a fold and of a flush. The folder is left
// as it was: no burst's count is lost, and no line comes out of an entry half moved.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "events/event_lines.h"
#include "support/allocation_faults.h"

namespace data_daemon_bridge {
namespace {

using testing::AllocationFaults;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// Targets and messages longer than a string's inline buffer, so that copies of them allocate.
constexpr std::string_view kTarget = "data_daemon_bridge::writer";
const std::vector<std::string> kMessages = {"first kind of event that folds",
                                            "second kind of event that folds",
                                            "third kind of event that folds"};

std::string count_line(const std::string& message, int count) {
  return "WARN " + std::string(kTarget) + ": " + message + ": " + std::to_string(count) +
         " more like this\n";
}

// Three bursts, of 1, 2 and 3 folded events, all within the window of `start`.
EventFolder three_bursts(std::chrono::steady_clock::time_point start) {
  EventFolder folder;
  const std::vector<EventField> no_fields;
  for (size_t kind = 0; kind < kMessages.size(); ++kind) {
    for (size_t i = 0; i <= kind + 1; ++i) {
      (void)folder.accept(Event{EventLevel::Warn, kTarget, kMessages[kind], no_fields}, start);
    }
  }
  return folder;
}

TEST(EventsOutOfMemory, AFoldOrAFlushThatRunsOutOfMemoryLeavesTheFolderAsItWas) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto later = start + milliseconds(1500);  // every burst is over
  const Lines counts = {count_line(kMessages[0], 1), count_line(kMessages[1], 2),
                        count_line(kMessages[2], 3)};
  const std::vector<EventField> fields = {{"sensor_name", "a camera with a long name"}};
  const Event next{EventLevel::Warn, kTarget, "the event after the bursts", fields};
  const std::string next_line = event_line(next);

  for (const bool flushing : {false, true}) {
    for (uint64_t fail_at = 1;; ++fail_at) {
      SCOPED_TRACE(std::string(flushing ? "flush" : "accept") + ", allocation #" +
                   std::to_string(fail_at));
      ASSERT_LT(fail_at, 1'000u);
      EventFolder folder = three_bursts(start);
      Lines lines;
      bool ran_out = false;
      uint64_t failures = 0;
      {
        AllocationFaults faults(fail_at, false);
        try {
          lines = flushing ? folder.flush() : folder.accept(next, later);
        } catch (const std::bad_alloc&) {
          ran_out = true;
        }
        failures = faults.failures();
      }
      if (ran_out) {
        EXPECT_EQ(folder.flush(), counts);  // every count still there, and nothing else
      } else {
        Lines expected = counts;
        if (!flushing) expected.push_back(next_line);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(folder.flush(), Lines{});
      }
      if (failures == 0) break;
    }
  }
}

}  // namespace
}  // namespace data_daemon_bridge
