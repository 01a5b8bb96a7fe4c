// The host process's exit, as the module's waits must see it.
//
// What the module waits for at exit (the release grace of a thread's IPC ports, the event
// log's flush) is sound only while the host still runs its threads as usual. In a Python host
// that ends when the interpreter begins to finalize: from then on a thread of the host may go on
// waking inside the interpreter's lock, each time writing into what the finalization frees, for
// as long as the process lives, so nothing of the module may hold the process up any more. The
// module's entry says when that point has passed through a probe, asked at each such wait; in a
// host that sets none (the C++ tests) the point never passes.
#pragma once

namespace data_daemon_bridge::port {

// Must be callable from any thread at any time until the process ends, thread-local destructors
// and the process's exit handlers included, and must neither block nor throw.
using HostExitProbe = bool (*)();

// Once, before any thread may ask. REQUIRES: probe is valid until the process ends.
void set_host_exit_probe(HostExitProbe probe);

// Whether the host has passed the point after which nothing of the module may wait. Any thread.
bool host_past_exit_point();

}  // namespace data_daemon_bridge::port
