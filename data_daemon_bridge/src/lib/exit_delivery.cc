#include "lib/exit_delivery.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "concurrency/channel.h"
#include "concurrency/process_singleton.h"
#include "events/events.h"
#include "events/stderr_sink.h"
#include "publisher/data_publisher.h"
#include "publisher/delivery_ticket.h"
#include "publisher/ipc_handles.h"
#include "publisher/publish.h"
#include "writer/writer_job.h"
#include "writer/writer_queue.h"
#include "writer/writer_start.h"

namespace data_daemon_bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Owner: the process. The id of the process whose exit has begun; 0 before. A forked child, a
// process of its own, finds its parent's id here, or none.
std::atomic<uint32_t> EXIT_BEGUN_IN{0};

// Has the writer seal every open chunk after writing what was queued before, and waits for it
// until `deadline`.
void seal_all_chunks_until(WriterQueue& queue, Clock::time_point deadline) {
  auto [reply, answer] = make_channel<data_daemon_shared::Unit>();
  (void)enqueue_writer_job(queue, SealAll{std::move(reply)});  // a barrier never waits
  (void)answer.receive_until(deadline);
}

// The samples first: they tell whether a daemon listens, without which the frames are not
// written. Then the frames, whose chunks' announcements are drained after them.
void deliver_queued(Clock::time_point start, Clock::time_point deliver_by) {
  cap_subscriber_waits(daemon_known_absent() ? start : start + kExitSubscriberWait);
  struct Uncap {
    ~Uncap() { lift_subscriber_wait_cap(); }  // a program that goes on waits as before
  } uncap;
  (void)drain_data_publisher_until(deliver_by);
  std::shared_ptr<WriterQueue> writer = running_writer();
  if (writer && !daemon_known_absent()) {
    seal_all_chunks_until(*writer, deliver_by);
    (void)drain_data_publisher_until(deliver_by);
  }
}

// What is left is what the ledger holds of the time before the cut; nothing of the exit's own
// (its barriers carry no ticket).
void warn_about_what_is_left() {
  const Undelivered left = undelivered_before_cut();
  if (left.items == 0 && left.frames == 0) return;
  emit_event_nothrow(EventLevel::Warn, kPublisherLogTarget,
                     "exit budget spent; dropping what is left", [&] {
                       return std::vector<EventField>{{"items", std::to_string(left.items)},
                                                      {"frames", std::to_string(left.frames)}};
                     });
}

}  // namespace

void finish_before_exit() noexcept {
  const uint32_t pid = current_process_id();
  if (EXIT_BEGUN_IN.exchange(pid) == pid) return;
  const Clock::time_point start = Clock::now();
  const Clock::time_point lines_from = start + kExitBudget - kExitFlushWait;
  try {
    deliver_queued(start, lines_from - kReleaseGrace);
  } catch (const std::exception&) {
    // Memory ran out on the way: what is left stays queued, and the waits below still run.
  }
  // What was handed over until now and is not delivered by now never is. What is in the data
  // publisher's hands still may be, within the grace: the count comes after it.
  cut_off_undelivered();
  wait_out_process_release_grace(lines_from);
  release_unused_process_link();
  warn_about_what_is_left();
  flush_event_lines_for_exit();
}

}  // namespace data_daemon_bridge
