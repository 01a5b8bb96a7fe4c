// Fork safety of the daemon link: a child process never uses or releases the ports or the data
// publisher sending end its forking thread inherited (nor its parent's process link:
// process_link.h).
#pragma once

#include "concurrency/fork_child_handler.h"

namespace data_daemon_bridge {

// PUBLISHER_ATFORK_ONCE: publisher_atfork_child as the child-side fork handler, registered at most
// once per process. When the registration fails it logs the WARN event "pthread_atfork
// registration failed; fork-safety relies on caller-managed cleanup" (target
// data_daemon_bridge::publisher, field errno) and nothing else: ports are made all the
// same, and the data publisher caches no sending end, so that every call takes its slow path,
// which compares the process id. A child's exit then counts what its parent had not delivered
// at the fork among what it drops.
extern ForkChildHandler PUBLISHER_ATFORK_ONCE;

// PUBLISHER_ATFORK_ONCE.register_once(): only the first call in the process registers (a thread
// that arrives meanwhile waits for it); returns the outcome on every call. The process link runs
// it before its node is created, get_or_spawn_data_publisher before it first caches a sending end,
// the module's import before any sample or frame is counted.
bool register_publisher_atfork();

// Runs in the child right after fork, on the forking thread (the child's only thread): empties
// that thread's IPC_HANDLES without releasing the inherited ports, so nothing the parent
// registered with the IPC library is disturbed. The child's next publish or query makes new ports
// on a process link of the child's own (process_link.h: a new node, and nothing of what the
// parent delivered, released or capped). Likewise empties the thread's PUBLISHER_SENDER_CACHE
// without releasing the inherited end, so the child's next sample starts a data publisher of its
// own. And starts the child's delivery ledger afresh: what its parent had not delivered is no
// loss of the child's.
void publisher_atfork_child();

}  // namespace data_daemon_bridge
