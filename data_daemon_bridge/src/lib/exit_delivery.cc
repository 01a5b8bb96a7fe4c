#include "lib/exit_delivery.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "concurrency/channel.h"
#include "events/events.h"
#include "events/stderr_sink.h"
#include "publisher/data_publisher.h"
#include "publisher/ipc_handles.h"
#include "publisher/publish.h"
#include "writer/writer_job.h"
#include "writer/writer_queue.h"
#include "writer/writer_start.h"

namespace data_daemon_bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Has the writer seal every open chunk after writing what was queued before, and waits for it
// until `deadline`. Returns the frames not written when the wait ran out.
size_t seal_all_chunks_until(WriterQueue& queue, Clock::time_point deadline) {
  auto [reply, answer] = make_channel<data_daemon_shared::Unit>();
  (void)enqueue_writer_job(queue, SealAll{std::move(reply)});  // a barrier never waits
  if (answer.receive_until(deadline)) return 0;
  return queue.unwritten_frames();
}

// The samples first: they tell whether a daemon listens, without which the frames are not
// written. Then the frames, whose chunks' announcements are drained after them.
void deliver_queued(Clock::time_point start, Clock::time_point deliver_by) {
  cap_subscriber_waits(daemon_known_absent() ? start : start + kExitSubscriberWait);
  struct Uncap {
    ~Uncap() { lift_subscriber_wait_cap(); }  // a program that goes on waits as before
  } uncap;
  size_t items = drain_data_publisher_until(deliver_by);
  size_t frames = 0;
  std::shared_ptr<WriterQueue> writer = running_writer();
  if (writer && !daemon_known_absent()) {
    frames = seal_all_chunks_until(*writer, deliver_by);
    items = drain_data_publisher_until(deliver_by);
  }
  if (items == 0 && frames == 0) return;
  emit_event_nothrow(EventLevel::Warn, kPublisherLogTarget,
                     "exit budget spent; dropping what is left", [&] {
                       return std::vector<EventField>{{"items", std::to_string(items)},
                                                      {"frames", std::to_string(frames)}};
                     });
}

}  // namespace

void finish_before_exit() noexcept {
  const Clock::time_point start = Clock::now();
  const Clock::time_point lines_from = start + kExitBudget - kExitFlushWait;
  try {
    deliver_queued(start, lines_from - kReleaseGrace);
  } catch (const std::exception&) {
    // Memory ran out on the way: what is left stays queued, and the waits below still run.
  }
  wait_out_process_release_grace(lines_from);
  release_unused_process_link();
  flush_event_lines_for_exit();
}

}  // namespace data_daemon_bridge
