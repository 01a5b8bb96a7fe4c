#include "concurrency/wait_interruption.h"

#include <thread>

namespace data_daemon_bridge {

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's check; trivially destructible, so a thread's first use registers nothing
// with the C library. Owner: the thread.
struct InterruptState {
  InterruptCheck check = nullptr;
  void* context = nullptr;
  bool requested = false;  // the check asked a wait of the current scope to end
  Clock::time_point next_check{};
};
thread_local constinit InterruptState INTERRUPT{};

}  // namespace

InterruptScope::InterruptScope(InterruptCheck check, void* context)
    : saved_check_(INTERRUPT.check),
      saved_context_(INTERRUPT.context),
      saved_requested_(INTERRUPT.requested),
      saved_next_check_(INTERRUPT.next_check) {
  INTERRUPT = {check, context, false, Clock::now() + kInterruptCheckInterval};
}

InterruptScope::~InterruptScope() {
  INTERRUPT = {saved_check_, saved_context_, saved_requested_, saved_next_check_};
}

bool interrupt_requested() {
  if (INTERRUPT.check == nullptr) return false;
  if (INTERRUPT.requested) return true;
  const Clock::time_point now = Clock::now();
  if (now < INTERRUPT.next_check) return false;
  // Before the check runs: a wait of a call that the check makes, without a scope of its own,
  // does not run it again from inside.
  INTERRUPT.next_check = now + kInterruptCheckInterval;
  const bool requested = INTERRUPT.check(INTERRUPT.context);
  INTERRUPT.requested = INTERRUPT.requested || requested;
  return INTERRUPT.requested;
}

Clock::time_point next_interrupt_check() {
  if (INTERRUPT.check == nullptr) return Clock::time_point::max();
  if (INTERRUPT.requested) return Clock::time_point::min();
  return INTERRUPT.next_check;
}

WaitEnd sleep_interruptibly_until(Clock::time_point until) {
  return wait_interruptibly(until, [](Clock::time_point slice) {
    std::this_thread::sleep_until(slice);
    return false;
  });
}

WaitEnd sleep_interruptibly_for(std::chrono::nanoseconds duration) {
  return sleep_interruptibly_until(std::chrono::steady_clock::now() + duration);
}

}  // namespace data_daemon_bridge
