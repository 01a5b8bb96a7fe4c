// The calling thread as the system knows it: its 64-bit id, and whether it is the process's first.
//
// The id names chunk files and travels to the daemon, so it must stay the same for the thread's
// whole life and differ between threads alive at the same time: the kernel thread id on Linux
// (gettid), the system-wide thread id on macOS (pthread_threadid_np).
#pragma once

#include <cstdint>

namespace data_daemon_bridge::port {

// 0 when the platform cannot tell. Any thread may call.
int64_t current_thread_id();

// Whether the calling thread is the process's first one: the thread exec started, or in a forked
// child the thread that forked. Python runs signal handlers on it (it takes the forking thread
// for its main thread in a child). Any thread.
bool on_first_thread();

}  // namespace data_daemon_bridge::port
