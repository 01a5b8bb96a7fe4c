/*
 * Publishes encoded commands to the daemon on the calling thread's own IPC handles.
 * publish_envelope encodes and size-checks, then publish_command_bytes gets the thread's commands
 * publisher, retrying its making while the daemon is absent. publish_with_deadline then loans,
 * copies and sends, pausing on a full subscriber buffer or while no subscriber is registered.
 * Process-wide atomics record whether the daemon is known absent and count full-buffer retries and
 * dead-node cleanups.
 */
#include "publisher/publish.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "concurrency/wait_interruption.h"
#include "publisher/ipc_handles_cell.h"
#include "publisher/process_link.h"

namespace data_daemon_bridge {

using data_daemon_shared::Err;
using data_daemon_shared::Unit;
using Clock = std::chrono::steady_clock;

namespace {

// Owner: the process. Every publishing thread only adds to them; full_buffer_wait_counts reads.
std::atomic<uint64_t> retries_after_full_buffer{0};
std::atomic<uint64_t> cleanups_run{0};

// Owner: the process. Set by a wait for a subscriber that ran out, cleared by a send that reached
// one; a forked child goes on from its parent's knowledge.
std::atomic<bool> DAEMON_KNOWN_ABSENT{false};

PublishResult interrupted() { return Err(PublisherError{PublisherError::Interrupted{}}); }

PublishResult no_daemon_within(std::chrono::nanoseconds timeout) {
  // Every no-subscriber failure of this file passes through here, so the flag is set exactly when
  // a wait for a subscriber ran out.
  DAEMON_KNOWN_ABSENT.store(true, std::memory_order_relaxed);
  return Err(no_subscriber_error(timeout));
}

}  // namespace

bool daemon_known_absent() { return DAEMON_KNOWN_ABSENT.load(std::memory_order_relaxed); }

void cap_subscriber_waits(Clock::time_point until) {
  ProcessLink::current().cap_subscriber_waits(until);
}

void lift_subscriber_wait_cap() { ProcessLink::current().lift_subscriber_wait_cap(); }

PublishResult publish_envelope(const data_daemon_shared::Envelope& envelope,
                               std::chrono::nanoseconds subscriber_wait) {
  auto bytes = data_daemon_shared::encode_envelope(envelope);
  if (!bytes) return Err(PublisherError{PublisherError::Codec{bytes.error()}});
  if (bytes.value().size() > MAX_ENVELOPE_BYTES) {
    return Err(
        PublisherError{PublisherError::PayloadTooLarge{bytes.value().size(), MAX_ENVELOPE_BYTES}});
  }
  return publish_command_bytes(bytes.value(), subscriber_wait);
}

PublishResult publish_command_bytes(std::span<const uint8_t> bytes,
                                    std::chrono::nanoseconds subscriber_wait) {
  // One deadline spans both the retries to make the publisher and the send's own wait for a
  // subscriber.
  const auto deadline = Clock::now() + subscriber_wait;
  IpcHandles& handles = thread_ipc_handles();
  for (;;) {
    auto publisher = commands_publisher(handles);
    if (publisher) {
      // Clamped at zero so that publish_with_deadline still makes its one first attempt when
      // making the publisher used up the wait: subscriber_wait 0 gives left 0 and a single send.
      const auto left = std::max<std::chrono::nanoseconds>(deadline - Clock::now(), {});
      auto sent = publish_with_deadline(*publisher.value(), *handles.commands_service, bytes, left,
                                        COMMAND_RETRY_INTERVAL);
      if (sent) {
        handles.record_delivery();
        return sent;
      }
      // The inner failure names only the remaining time; it is replaced by one naming the full
      // COMMAND_SUBSCRIBER_TIMEOUT, so the text does not vary with how long the making took.
      if (means_no_daemon(sent.error())) return no_daemon_within(COMMAND_SUBSCRIBER_TIMEOUT);
      return sent;
    }
    if (!means_no_daemon(publisher.error())) return Err(publisher.error());
    if (Clock::now() >= ProcessLink::current().capped(deadline)) {
      return no_daemon_within(COMMAND_SUBSCRIBER_TIMEOUT);
    }
    if (sleep_interruptibly_for(COMMAND_RETRY_INTERVAL) == WaitEnd::kInterrupted) {
      return interrupted();
    }
  }
}

PublishResult publish_with_deadline(const data_daemon_ipc::Publisher& publisher,
                                    const data_daemon_ipc::PortFactoryPublishSubscribe& service,
                                    std::span<const uint8_t> bytes,
                                    std::chrono::nanoseconds timeout,
                                    std::chrono::nanoseconds retry_interval) {
  auto deadline = Clock::now() + timeout;
  std::chrono::nanoseconds backoff =
      std::min<std::chrono::nanoseconds>(kFullBufferFirstBackoff, retry_interval);
  std::optional<Clock::time_point> next_cleanup;  // set by the first refusal for a full buffer
  for (;;) {
    auto sample = publisher.loan_slice_uninit(bytes.size());
    if (!sample) return Err(PublisherError{PublisherError::Loan{sample.error().text}});
    std::copy(bytes.begin(), bytes.end(), sample.value().payload_mut().begin());
    auto reached = data_daemon_ipc::send(std::move(sample).value());
    if (!reached) return Err(PublisherError{PublisherError::Send{reached.error().text}});
    // reached counts the subscribers the sample arrived at; zero means it was delivered nowhere.
    if (reached.value() > 0) {
      // Read first: every publish of every thread comes here, the store only after an absence.
      if (DAEMON_KNOWN_ABSENT.load(std::memory_order_relaxed)) {
        DAEMON_KNOWN_ABSENT.store(false, std::memory_order_relaxed);
      }
      return Unit{};
    }
    // A registered subscriber that received nothing has a full buffer, so this wait has no
    // deadline.
    if (service.number_of_subscribers() > 0) {
      const auto now = Clock::now();
      if (!next_cleanup) {
        // The first refusal only schedules a cleanup one retry_interval ahead; refusals at or past
        // that time run it and schedule the next.
        next_cleanup = now + retry_interval;
      } else if (now >= *next_cleanup) {
        data_daemon_ipc::cleanup_dead_nodes();
        cleanups_run.fetch_add(1, std::memory_order_relaxed);
        next_cleanup = now + retry_interval;
      }
      retries_after_full_buffer.fetch_add(1, std::memory_order_relaxed);
      if (sleep_interruptibly_for(backoff) == WaitEnd::kInterrupted) return interrupted();
      // Pauses double up to retry_interval: with a first backoff b and retry_interval 8b they run
      // b, 2b, 4b, 8b, 8b, and so on.
      backoff = std::min<std::chrono::nanoseconds>(backoff * 2, retry_interval);
      // Time spent waiting for room is not charged to the no-subscriber timeout: once the
      // subscriber is gone, the full timeout runs from the last pause.
      deadline = Clock::now() + timeout;
      continue;
    }
    if (Clock::now() >= ProcessLink::current().capped(deadline)) break;
    if (sleep_interruptibly_for(retry_interval) == WaitEnd::kInterrupted) return interrupted();
  }
  return no_daemon_within(timeout);
}

PublisherError no_subscriber_error(std::chrono::nanoseconds timeout) {
  // Truncates to whole seconds: 2.9 s reads 2s, 500 ms reads 0s.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return PublisherError{PublisherError::Send{
      "no data-daemon command subscriber connected within " + std::to_string(whole_seconds) + "s",
      /*no_subscriber=*/true}};
}

FullBufferWaitCounts full_buffer_wait_counts() {
  return {retries_after_full_buffer.load(std::memory_order_relaxed),
          cleanups_run.load(std::memory_order_relaxed)};
}

}  // namespace data_daemon_bridge
