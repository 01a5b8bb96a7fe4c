// IpcHandles: one thread's link to the daemon (its iceoryx2 node, the commands publisher and a
// client on each of the three query services), and the functions that build it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "data_daemon_ipc/node.h"
#include "data_daemon_ipc/publish_subscribe.h"
#include "data_daemon_ipc/request_response.h"
#include "data_daemon_shared/result.h"
#include "publisher/publisher_error.h"

namespace data_daemon_bridge {

inline constexpr std::string_view kCommandsService = "quillspan/data_daemon/commands";
inline constexpr std::string_view kRecordingIdsService = "quillspan/data_daemon/recording_ids";
inline constexpr std::string_view kHealthService = "quillspan/data_daemon/health";
inline constexpr std::string_view kVersionService = "quillspan/data_daemon/version";

// The services' settings. Whoever creates a service fixes them; for an existing service they are
// minimums. Settings not named here keep the IPC library's configured values.
inline constexpr data_daemon_ipc::PublishSubscribeSettings kCommandsServiceSettings{
    .enable_safe_overflow = false,
    .subscriber_max_buffer_size = 64,
    .max_publishers = 128,
    .max_subscribers = 1,
    .max_nodes = 512,
};
inline constexpr data_daemon_ipc::RequestResponseSettings kQueryServiceSettings{
    .max_clients = 128,
    .max_servers = 1,
    .max_nodes = 512,
};

inline constexpr uint64_t kRecordingIdClientMaxSliceLen = 4096;
inline constexpr uint64_t kHealthClientMaxSliceLen = 1024;
inline constexpr uint64_t kVersionClientMaxSliceLen = 1024;

struct QueryClient {
  data_daemon_ipc::PortFactoryRequestResponse service;
  data_daemon_ipc::Client client;
};

// One per thread, used only by the thread that built it (the ports are bound to it). Released
// field by field in declaration order.
//
// Costs: the commands publisher maps a data segment of about 69 MiB (68 chunks of
// MAX_ENVELOPE_BYTES: 64 for the subscriber's buffer, 2 it may hold, 2 loans); shared memory is
// touched only as chunks are used, up to the whole segment once large envelopes have cycled
// through every chunk.
//
// iceoryx2 0.8.1 connects a subscriber to a publisher only when the subscriber next looks at the
// service. A publisher released before the daemon has looked once takes every sample it sent
// with it, although each send counted the daemon; so does one whose process ended, once another
// process has cleared the dead process's resources away. So a set that delivered a command
// within the last kReleaseGrace waits out the rest of it before its ports are released: a thread
// that publishes just before it ends loses nothing, and pays at most kReleaseGrace once, at its
// end. A process about to end waits out the grace of all its sets together
// (wait_out_process_release_grace), so that the daemon connects while it is alive.
//
// Once the host is past its exit point (port/host_exit.h) nothing may wait: a set that goes
// then (the exiting thread's, or that of a thread the host ends) is kept instead of released. A
// publisher that is never released loses nothing it sent, and the daemon, which had the grace to
// connect while the process was alive, reads it at leisure.
inline constexpr std::chrono::milliseconds kReleaseGrace{500};

struct IpcHandles {
  data_daemon_ipc::Node node;
  data_daemon_ipc::PortFactoryPublishSubscribe commands_service;
  data_daemon_ipc::Publisher commands_publisher;
  data_daemon_ipc::PortFactoryRequestResponse recording_ids_service;
  data_daemon_ipc::Client recording_ids_client;
  data_daemon_ipc::PortFactoryRequestResponse health_service;
  data_daemon_ipc::Client health_client;
  data_daemon_ipc::PortFactoryRequestResponse version_service;
  data_daemon_ipc::Client version_client;
  // When a command sent on commands_publisher last reached the daemon; unset before the first.
  // Set by record_delivery.
  std::chrono::steady_clock::time_point last_delivery{};

  IpcHandles(data_daemon_ipc::Node node, data_daemon_ipc::PortFactoryPublishSubscribe service,
             data_daemon_ipc::Publisher publisher, QueryClient recording_ids, QueryClient health,
             QueryClient version);
  IpcHandles(IpcHandles&& other) noexcept;
  IpcHandles& operator=(IpcHandles&&) = delete;
  ~IpcHandles();

  // Notes that a command sent on commands_publisher reached the daemon now, for this set's grace
  // and for the process's (wait_out_process_release_grace).
  void record_delivery();

  // Sleeps until kReleaseGrace has passed since the last delivery, if there was one.
  void wait_out_release_grace() const;

  // Keeps every object unreleased for the rest of the process (a forked child's inherited set,
  // or any set once the host is past its exit point): nothing of its node, services or ports is
  // touched.
  void keep_forever() &&;
};

// For a process about to end without releasing its sets (its exit; a worker that ends without
// one): sleeps until kReleaseGrace has passed since the last delivery of any set of the process,
// as it stood when called, so that the daemon has had the grace to connect to every publisher
// that carried something; then, for at most a moment more, until the sets whose threads have
// ended are released, so that none of them is left half released, holding its slots in the
// services until another process removes it as dead. Returns at once when nothing was delivered
// within the grace and no set is in its release, and never waits beyond `until`. Any thread;
// never waits once the host is past its exit point.
void wait_out_process_release_grace(
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

// For the fork child handler: the child's process has delivered nothing yet, has no set in its
// release, and removed nothing that dead nodes left.
void forget_process_link_history_after_fork();

// What a build of a thread's set got done before it failed, kept for the thread's next build.
// Memory that runs short fails the same step again and again (the publisher's data segment, as a
// rule), and the steps before it, the node's creation above all, allocate throughout inside the
// IPC library, where an allocation that fails ends the process: so the next build takes up where
// the last one stopped instead of making them again. Released when it goes, unless the host is
// past its exit point: then kept, as a set would be.
struct IpcHandlesParts {
  std::optional<data_daemon_ipc::Node> node;
  std::optional<data_daemon_ipc::PortFactoryPublishSubscribe> commands_service;
  std::optional<data_daemon_ipc::Publisher> commands_publisher;
  std::optional<QueryClient> recording_ids;
  std::optional<QueryClient> health;
  std::optional<QueryClient> version;

  IpcHandlesParts() = default;
  IpcHandlesParts(const IpcHandlesParts&) = delete;
  IpcHandlesParts& operator=(const IpcHandlesParts&) = delete;
  ~IpcHandlesParts();

  // Keeps every part unreleased for the rest of the process and empties the parts.
  void keep_forever() &&;
};

// Builds a whole set from `parts`, making what they lack, and leaves them empty; or returns the
// error of the first failing step, with what was made before it left in `parts`. Registers the
// fork handler first (once per process). The commands publisher loans at most MAX_ENVELOPE_BYTES
// and discards a send for a full subscriber buffer (which publish_with_deadline then waits out).
//
// What dead nodes left (their ports, connections and shared memory) is removed once the
// process's first set is built, and before a step gives up on a service that has no room for this
// thread's node or ports, or that stays in transition: dead nodes may hold either. The nodes
// themselves remove nothing (data_daemon_ipc::Node), so that a build that fails for want of memory
// never enters the removal, which allocates throughout inside the IPC library. A service that
// still has no room may be held by the sets of threads that ended within kReleaseGrace: the step
// is tried again until kRoomWait has passed, and fails then with the library's error. Once such a
// wait has run out in vain (the service holds as many live sets as it takes), the process's next
// builds fail at once where they find no room, until one finds room again.
//
// With no daemon, the services exist only while some thread or process holds them: one that
// ends removes what it alone held, while the next may be opening it. An open that finds a
// service so in transition is tried again for up to kServiceTransitionWait; after that the
// build fails with a ServiceOpen marked in_transition, which every caller takes as no daemon.
data_daemon_shared::Result<IpcHandles, PublisherError> open_ipc_handles(IpcHandlesParts& parts);

// How many times open_ipc_handles ran on the calling thread (inherited by a forked child). Lets
// tests see whether a set was built again.
uint64_t ipc_handles_build_count();

}  // namespace data_daemon_bridge
