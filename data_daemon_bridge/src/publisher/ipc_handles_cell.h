// IPC_HANDLES: the calling thread's IpcHandles, made on the thread's first command or query and
// kept until the thread ends. Every command publish and every query reaches its thread's set only
// through thread_ipc_handles().
#pragma once

#include "publisher/ipc_handles.h"

namespace data_daemon_bridge {

// The calling thread's set, empty until its first part is made (ipc_handles.h). Stays on the
// calling thread. Throws std::bad_alloc when the thread's first cell cannot be made. A call that
// a signal handler makes while a call of the same thread waits uses the same set: parts are only
// added while the thread lives.
//
// Panics (data_daemon_bridge::Panic) when the thread's storage has been torn down (a call from
// thread-exit code).
IpcHandles& thread_ipc_handles();

// Empties the calling thread's set without releasing it: every port is kept forever as it is.
// For the fork child handler only.
void forget_ipc_handles();

}  // namespace data_daemon_bridge
