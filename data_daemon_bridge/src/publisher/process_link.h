// The process's side of its link to the daemon: one iceoryx2 node and the four services, shared by
// every thread of the process (each thread makes its own ports on them: ipc_handles.h), and what
// the process knows of its threads' links together.
//
// One per process (concurrency/process_local.h): a forked child starts with a new one, empty, and
// never touches or releases its parent's, which is kept as it was. That is the one rule by which
// all of this is reset. The node and each service are made when a thread of the process first
// needs them and are kept until the process ends (or, when no thread uses them then, released as
// it ends); what the process leaves of them, the next process to remove dead nodes removes (as it
// does the ports of a process that ended by a signal).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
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

enum class QueryService : size_t { kRecordingIds, kHealth, kVersion };
inline constexpr size_t kQueryServiceCount = 3;

struct LinkPart;

struct QueryServiceInfo {
  std::string_view name;
  uint64_t client_max_slice_len;  // a client's largest request, in bytes
  const LinkPart& client;         // what the client's making checks (link_part.h)
};
const QueryServiceInfo& query_service_info(QueryService service);

class ProcessLink {
 public:
  using Clock = std::chrono::steady_clock;

  // The calling process's. Any thread; never waits.
  static ProcessLink& current();

  // The port factory of the commands service, or of a query service, opened or created with its
  // settings; the process's node is made first if it has none. Made on the first call that needs
  // them and kept: the pointer stays valid for the life of the process. Any thread; the first
  // calls wait for each other (the library's making of a node and of a service takes
  // milliseconds). The caller has checked its stack (link_stack.h).
  //
  // With no daemon, the services exist only while some participant holds them, and one that
  // goes removes what it alone held while another may be opening it. An open that finds a
  // service so in transition is tried again for up to kServiceTransitionWait; after that it fails
  // with a ServiceOpen marked in_transition, which every caller takes as no daemon, and the next
  // call tries again.
  data_daemon_shared::Result<const data_daemon_ipc::PortFactoryPublishSubscribe*, PublisherError>
  commands_service();
  data_daemon_shared::Result<const data_daemon_ipc::PortFactoryRequestResponse*, PublisherError>
  query_service(QueryService service);

  // A thread's set (ipc_handles.h) begins and ends using the node and services: from before its
  // first port is made until its ports are released (or kept forever).
  void add_user();
  void remove_user();

  // For a process about to end: lets go of the node and the services, when no thread's set uses
  // them, so that a process whose threads all ended leaves nothing of its link behind. A thread
  // that needs them afterwards makes them again. Any thread.
  void release_unused();

  // A thread of the process made a port: the first time, what dead nodes left is removed, so that
  // the process does not leave it to the next (the library's own nodes would remove it as they are
  // made; ours never do while a link is being made, where memory may be short).
  void port_made();

  // A port of the process delivered a command now (for wait_out_release_grace).
  void record_delivery(Clock::time_point at);

  // A thread's ports are being released (they wait out their grace first), and are gone.
  void release_begins() { releases_.fetch_add(1, std::memory_order_relaxed); }
  void release_ends() { releases_.fetch_sub(1, std::memory_order_release); }

  // For a process about to end without releasing its ports (its exit; a worker that ends without
  // one): sleeps until kReleaseGrace has passed since the process's last delivery, as it stood
  // when called, so that the daemon has had the grace to connect to every publisher that carried
  // something; then, for at most kReleaseWork more, until the ports of threads that ended are
  // released, so that none is left half released, holding its room in the services until another
  // process removes it as dead. Never waits beyond `until`, nor once the host is past its exit
  // point. Any thread.
  void wait_out_release_grace(Clock::time_point until);

  // From now until lift_subscriber_wait_cap(), no wait for a subscriber goes beyond `until`
  // (ongoing waits included): the process's exit, which must not be held up by a daemon that is not
  // there. Any thread.
  void cap_subscriber_waits(Clock::time_point until);
  void lift_subscriber_wait_cap();
  // `deadline`, or the cap when that comes first.
  Clock::time_point capped(Clock::time_point deadline) const;

 private:
  // What the making of a service needs to know of it.
  template <class Factory, class Open>
  data_daemon_shared::Result<const Factory*, PublisherError> service(std::optional<Factory>& slot,
                                                                     std::string_view name,
                                                                     Open open);
  data_daemon_shared::Result<const data_daemon_ipc::Node*, PublisherError> node();

  std::mutex mutex_;
  std::optional<data_daemon_ipc::Node> node_;                             // guarded by mutex_
  std::optional<data_daemon_ipc::PortFactoryPublishSubscribe> commands_;  // guarded by mutex_
  std::array<std::optional<data_daemon_ipc::PortFactoryRequestResponse>, 3> queries_;  // mutex_
  int users_ = 0;  // guarded by mutex_

  std::atomic<bool> dead_nodes_removed_{false};
  // When a port of the process last delivered a command, as Clock's count; 0 before the first.
  std::atomic<Clock::rep> last_delivery_{0};
  // Threads whose ports are waiting out their grace or being released.
  std::atomic<int> releases_{0};
  // The latest time any wait for a subscriber may end, as Clock's count; kNoCap while none is set.
  static constexpr Clock::rep kNoCap = Clock::duration::max().count();
  std::atomic<Clock::rep> subscriber_wait_cap_{kNoCap};
};

}  // namespace data_daemon_bridge
