// Waits of a calling thread that end early when its caller asks.
//
// A call of the module may wait for seconds (a daemon that does not answer, a spool over its
// budget). The interpreter runs signal handlers on its main thread only, and only between its own
// steps, so a handler that raises there (Ctrl-C's KeyboardInterrupt, a SIGTERM handler that calls
// sys.exit) would wait for the whole call. The Python surface therefore installs, around a call on
// the main thread, a check that runs the pending handlers; the waits below run it every
// kInterruptCheckInterval and end once it says so, and the call then raises what the handler
// raised. A thread without a check (any other thread, the module's own) waits in one piece.
//
// The check runs between the waits' own steps: on the waiting thread, with no lock of the
// module's held, outside every IPC library call. Once it has asked a wait to end, every later
// wait of the same call ends at once without running it again.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace data_daemon_bridge {

inline constexpr std::chrono::milliseconds kInterruptCheckInterval{50};

// True when the waiting call is to end. `context` is the installer's.
using InterruptCheck = bool (*)(void* context);

// Installs `check` on the calling thread while it lives; the check installed before (a call made
// from a handler the check ran) comes back after.
class InterruptScope {
 public:
  InterruptScope(InterruptCheck check, void* context);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptCheck saved_check_;
  void* saved_context_;
  bool saved_requested_;
  std::chrono::steady_clock::time_point saved_next_check_;
};

// Whether the calling thread's check asks its wait to end: true once it has asked in this scope;
// otherwise runs the check if kInterruptCheckInterval has passed since the scope began or the check
// last ran. False where no check is installed.
bool interrupt_requested();

// When interrupt_requested() next runs the check; the largest time point where none is installed.
std::chrono::steady_clock::time_point next_interrupt_check();

// How a wait ended.
enum class WaitEnd { kDone, kTimedOut, kInterrupted };

// Repeats wait_once(until), which waits until `until` at most and returns whether what it waits
// for has come, until it has (kDone), until `deadline` has passed (kTimedOut; never with no
// deadline) or until the check asks the wait to end (kInterrupted). Without a check wait_once runs
// once to the deadline; with one, in slices of kInterruptCheckInterval.
template <class WaitOnce>
WaitEnd wait_interruptibly(std::optional<std::chrono::steady_clock::time_point> deadline,
                           WaitOnce&& wait_once);

// Sleeps until `until`: kTimedOut when it has come, kInterrupted when the wait ended before.
WaitEnd sleep_interruptibly_until(std::chrono::steady_clock::time_point until);
WaitEnd sleep_interruptibly_for(std::chrono::nanoseconds duration);

// ---- implementation ----

template <class WaitOnce>
WaitEnd wait_interruptibly(std::optional<std::chrono::steady_clock::time_point> deadline,
                           WaitOnce&& wait_once) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (interrupt_requested()) return WaitEnd::kInterrupted;
    const Clock::time_point until =
        std::min(deadline.value_or(Clock::time_point::max()), next_interrupt_check());
    if (wait_once(until)) return WaitEnd::kDone;
    if (deadline && Clock::now() >= *deadline) return WaitEnd::kTimedOut;
  }
}

}  // namespace data_daemon_bridge
