// IpcHandles: one thread's ports on its process's link to the daemon (process_link.h): the
// commands publisher and a client on each query service, each made when the thread first needs it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "data_daemon_ipc/publish_subscribe.h"
#include "data_daemon_ipc/request_response.h"
#include "data_daemon_shared/result.h"
#include "publisher/process_link.h"
#include "publisher/publisher_error.h"

namespace data_daemon_bridge {

// One per thread, used only by its thread: a thread publishes its commands on a publisher of its
// own, so that they reach the daemon in its call order. A thread that only sends commands has no
// client, one that only asks one question has no publisher and one client (link_part.h
// says what each costs). Parts are only added while the thread lives, never removed, so a part
// stays valid for as long as the thread does, also across a call made from a signal handler that
// a wait of the thread ran (concurrency/wait_interruption.h).
//
// Released when the thread ends, after waiting out kReleaseGrace from the publisher's last
// delivery (limits.h). Once the host is past its exit point (port/host_exit.h) nothing may wait: a
// set that goes then is kept instead of released. A publisher that is never released loses nothing
// it sent, and the daemon, which had the grace to connect while the process was alive, reads it at
// leisure.
//
// Costs: the commands publisher maps a data segment of about 69 MiB (68 chunks of
// MAX_ENVELOPE_BYTES: 64 for the subscriber's buffer, 2 it may hold, 2 loans); shared memory is
// touched only as chunks are used, up to the whole segment once large envelopes have cycled
// through every chunk.
struct IpcHandles {
  std::optional<data_daemon_ipc::Publisher> commands_publisher;
  // The process's commands service, on which commands_publisher was made; set with it.
  const data_daemon_ipc::PortFactoryPublishSubscribe* commands_service = nullptr;
  std::array<std::optional<data_daemon_ipc::Client>, kQueryServiceCount> clients;
  // When a command sent on commands_publisher last reached the daemon; unset before the first.
  std::chrono::steady_clock::time_point last_delivery{};
  // The process link the ports are made on, counted as a user of it from before the first port
  // is made until the set goes. A forked child never uses a set of its parent's (the fork handler
  // keeps it), so this is always the calling process's.
  ProcessLink* process = nullptr;

  IpcHandles() = default;
  IpcHandles(const IpcHandles&) = delete;
  IpcHandles& operator=(const IpcHandles&) = delete;
  ~IpcHandles();

  // Notes that a command sent on commands_publisher reached the daemon now, for this set's grace
  // and for the process's.
  void record_delivery();

  // Keeps every port unreleased for the rest of the process (a forked child's inherited set, or
  // any set once the host is past its exit point), and empties the set.
  void keep_forever();
};

// The thread's commands publisher, made on the first call (with the process's node and commands
// service, if the process has none yet): it loans at most MAX_ENVELOPE_BYTES and discards a send
// for a full subscriber buffer, which publish_with_deadline then waits out. A making that fails
// keeps nothing, and the next call makes it again (the process's node and services are kept).
//
// The calling thread's stack must have room for the IPC library's calls (link_stack.h), and the
// process's descriptors for the part (link_part.h): without, nothing is made, and the error
// says so. A service without room for the port is waited for (link_room.h); the wait ends with
// Interrupted when the thread's interrupt check asks (concurrency/wait_interruption.h).
data_daemon_shared::Result<const data_daemon_ipc::Publisher*, PublisherError> commands_publisher(
    IpcHandles& handles);

// The thread's client on a query service, made on the first call as commands_publisher is.
data_daemon_shared::Result<const data_daemon_ipc::Client*, PublisherError> query_client(
    IpcHandles& handles, QueryService service);

// For a process about to end without releasing its ports: ProcessLink::wait_out_release_grace of
// the calling process.
void wait_out_process_release_grace(
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

// For a process about to end, once the ports of its ended threads are released:
// ProcessLink::release_unused of the calling process.
void release_unused_process_link();

// How many ports the calling thread made (a forked child's forking thread goes on counting). Lets
// tests see whether a port was made again.
uint64_t ports_made_on_thread();

}  // namespace data_daemon_bridge
