/*
 * Implements the FIFO between producers and the video writer thread, with every field guarded by
 * one mutex. enqueue_writer_job appends a job; a frame with a non-empty payload may first wait on
 * space_freed_, against the spool budget and the queued-byte cap. take_writer_job pops the front
 * job, subtracts its payload bytes and wakes one producer. store_spool_bytes records the writer's
 * spool measurement and wakes all producers.
 */
#include "writer/writer_queue.h"

#include <algorithm>
#include <variant>

#include "concurrency/wait_interruption.h"

namespace data_daemon_bridge {

// A limit <= 0 gives 0, so there is no spool backpressure; a limit of 1000 gives MIN_SPOOL_BUDGET;
// a limit above it is kept as it is.
uint64_t spool_budget_for_limit(int64_t spool_limit) {
  if (spool_limit <= 0) return 0;
  uint64_t limit = static_cast<uint64_t>(spool_limit);
  return limit <= MIN_SPOOL_BUDGET ? MIN_SPOOL_BUDGET : limit;
}

WriterQueue::WriterQueue(int64_t spool_limit)
    : spool_budget_(spool_budget_for_limit(spool_limit)) {}

uint64_t WriterQueue::queued_frame_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_frame_bytes_;
}

uint64_t WriterQueue::spool_bytes() const {
  std::lock_guard lock(mutex_);
  return spool_bytes_;
}

size_t WriterQueue::job_count() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool enqueue_writer_job(WriterQueue& queue, WriterJob job) {
  VideoFrame* frame = std::get_if<VideoFrame>(&job);
  // A barrier, or a frame with an empty payload, gets p = 0 and skips every wait below.
  const uint64_t p = frame ? frame->payload.size() : 0;

  std::unique_lock lock(queue.mutex_);
  if (p != 0) {
    bool has_deadline = false;
    std::chrono::steady_clock::time_point deadline{};
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_interrupt_check()) {
        // Without the lock: the check may run a signal handler, which may call the module.
        lock.unlock();
        if (interrupt_requested()) return true;  // the frame is released with job
        lock.lock();
        continue;
      }
      // The deadline is set on the first over-budget pass and persists across these wake-ups, so
      // STALL_TIMEOUT bounds the total spool wait.
      if (queue.spool_budget_ != 0 && queue.spool_bytes_ >= queue.spool_budget_) {
        if (!has_deadline) {
          deadline = now + STALL_TIMEOUT;
          has_deadline = true;
        }
        if (deadline <= now) {
          lock.unlock();
          return true;  // the frame is released with job
        }
        queue.space_freed_.wait_until(lock, std::min(deadline, next_interrupt_check()));
        continue;
      }
      // An empty queue admits any frame, even one larger than MAX_QUEUED_FRAME_BYTES.
      if (queue.queued_frame_bytes_ == 0 ||
          queue.queued_frame_bytes_ + p <= MAX_QUEUED_FRAME_BYTES) {
        break;
      }
      if (next_interrupt_check() == std::chrono::steady_clock::time_point::max()) {
        queue.space_freed_.wait(lock);
      } else {
        queue.space_freed_.wait_until(lock, next_interrupt_check());
      }
      has_deadline = false;
    }
  }
  if (frame != nullptr) frame->ticket = DeliveryTicket::for_frames(1);
  queue.jobs_.push_back(std::move(job));  // first: should it run out of memory, nothing changed
  queue.queued_frame_bytes_ += p;
  queue.job_ready_.notify_one();
  return false;
}

std::optional<WriterJob> take_writer_job(WriterQueue& queue, std::chrono::milliseconds max_wait) {
  std::unique_lock lock(queue.mutex_);
  while (queue.jobs_.empty()) {
    // A job pushed just as the wait timed out is still taken; an early wake-up starts another full
    // max_wait.
    if (queue.job_ready_.wait_for(lock, max_wait) == std::cv_status::timeout &&
        queue.jobs_.empty()) {
      return std::nullopt;
    }
  }
  WriterJob job = std::move(queue.jobs_.front());
  queue.jobs_.pop_front();
  if (const VideoFrame* frame = std::get_if<VideoFrame>(&job)) {
    // Subtracts the same size that enqueue added, so the counter returns to 0 once no frames
    // remain.
    queue.queued_frame_bytes_ -= frame->payload.size();
  }
  queue.space_freed_.notify_one();
  return job;
}

void store_spool_bytes(WriterQueue& queue, uint64_t size) {
  std::lock_guard lock(queue.mutex_);
  queue.spool_bytes_ = size;
  // Broadcast, because one lower measurement may admit several waiting frames.
  queue.space_freed_.notify_all();
}

}  // namespace data_daemon_bridge
