// Node and ServiceName.
#pragma once

#include <string_view>

#include "data_daemon_ipc/handle.h"

namespace data_daemon_ipc {

// An iceoryx2 node of the ipc service type, with the library's default settings (no name, the
// library's global configuration, loaded once per process before the first node) but signal
// handling disabled, and without the library's removal of what dead nodes left at the node's
// creation and release (cleanup_dead_nodes does that on its own). Any thread may use it.
class Node : public Handle<ddb_ipc_node, &ddb_ipc_node_drop> {
 public:
  using Handle::Handle;
  static IpcResult<Node> create();

  // Whether a wait on this node would replace the host's SIGINT and SIGTERM handlers with
  // iceoryx2's. Never, for the nodes create() makes.
  bool handles_termination_requests() const {
    return ddb_ipc_node_handles_termination_requests(raw());
  }
};

// Removes what nodes of dead processes left behind (port registrations, connections, shared
// memory), as far as this process is allowed to. Any thread; returns once what was dead when it
// was called is removed (or could not be).
//
// The library lets one thread of a process into a dead node's removal at a time, and has any other
// thread that comes meanwhile return at once, having removed nothing: that thread would find no
// room where the first is about to make it. So the process's calls take turns, waiting for each
// other without a deadline, and a call that finds that a removal began and ended while it waited
// removes nothing more itself.
void cleanup_dead_nodes();

class ServiceName : public Handle<ddb_ipc_service_name, &ddb_ipc_service_name_drop> {
 public:
  using Handle::Handle;
  static IpcResult<ServiceName> create(std::string_view name);
};

// Forwards iceoryx2's log messages, which never reach the console. Any thread, any time; the
// handler may run on any thread that calls iceoryx2, must not call iceoryx2 itself and must not
// unwind (ipc.h).
void set_log_handler(ddb_ipc_log_callback handler);

// Asked before a message is formatted: messages of a level it refuses never reach the handler and
// cost nothing. Any thread, any time; the same rules as the handler.
void set_log_filter(ddb_ipc_log_filter filter);

}  // namespace data_daemon_ipc
