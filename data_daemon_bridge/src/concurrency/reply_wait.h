// The wait of a barrier's caller for the answer on the barrier's reply channel.
#pragma once

#include <chrono>

#include "concurrency/channel.h"
#include "concurrency/wait_interruption.h"
#include "data_daemon_shared/result.h"

namespace data_daemon_bridge {

// Waits for the one answer on `reply` as long as it takes: true once it came; false when the
// serving side let its end go unanswered (no thread could serve it), or when the calling thread's
// interrupt check ended the wait (interrupt_requested() then says so).
inline bool wait_for_reply(Receiver<data_daemon_shared::Unit>& reply) {
  using Clock = std::chrono::steady_clock;
  bool answered = false;
  (void)wait_interruptibly(std::nullopt, [&](Clock::time_point until) {
    if (until == Clock::time_point::max()) {
      answered = reply.receive().has_value();
      return true;
    }
    // Absent when `until` passed with no answer, or when the answer can no longer come: told
    // apart by the clock; a channel closed just at `until` shows as closed on the next slice.
    if (reply.receive_until(until)) return answered = true;
    return Clock::now() < until;
  });
  return answered;
}

}  // namespace data_daemon_bridge
