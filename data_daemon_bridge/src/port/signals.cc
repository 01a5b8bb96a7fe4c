/*
 * Builds the sets of signals the module's threads block and applies them to the calling thread's
 * mask, either for good or for a scope: the constructor saves the previous mask in saved_ and the
 * destructor restores it. SigpipeSuppressed also takes away a SIGPIPE raised during its scope
 * before it restores the mask.
 */
#include "port/signals.h"

#include <pthread.h>

#include <initializer_list>

namespace data_daemon_bridge::port {

sigset_t asynchronous_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&set, fault);
  return set;
}

// pthread_sigmask fails only for an invalid argument.
void block_asynchronous_signals_on_this_thread() {
  const sigset_t set = asynchronous_signals();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

AsynchronousSignalsBlocked::AsynchronousSignalsBlocked() {
  const sigset_t set = asynchronous_signals();
  sigemptyset(&saved_);
  (void)pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

AsynchronousSignalsBlocked::~AsynchronousSignalsBlocked() {
  (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

sigset_t only_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeSuppressed::SigpipeSuppressed() {
  const sigset_t set = only_sigpipe();
  sigemptyset(&saved_);
  (void)pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SigpipeSuppressed::~SigpipeSuppressed() {
  if (sigismember(&saved_, SIGPIPE) == 0) {
    // Unblocked before, so nothing was pending then: what is pending now came from our writes.
    const sigset_t set = only_sigpipe();
    sigset_t pending;
    sigemptyset(&pending);
    // SIGPIPE is still blocked here, so taking it with a wait runs no handler. sigwait returns at
    // once because the signal is already pending.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
#if defined(__APPLE__)
      int taken = 0;
      (void)sigwait(&set, &taken);
#else
      // A zero timeout makes sigtimedwait take the pending SIGPIPE without waiting.
      const timespec now{0, 0};
      (void)sigtimedwait(&set, nullptr, &now);
#endif
    }
  }
  (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace data_daemon_bridge::port
