#include "publisher/ipc_handles.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "port/host_exit.h"
#include "publisher/ipc_log.h"
#include "publisher/limits.h"
#include "publisher/publisher_atfork.h"

namespace data_daemon_bridge {

using data_daemon_ipc::Node;
using data_daemon_ipc::PortFactoryPublishSubscribe;
using data_daemon_ipc::PortFactoryRequestResponse;
using data_daemon_ipc::Publisher;
using data_daemon_ipc::ServiceName;
using data_daemon_ipc::UnableToDeliverStrategy;
using data_daemon_shared::Err;
using data_daemon_shared::Result;

namespace {

// Owner: the calling thread.
thread_local uint64_t IPC_HANDLES_BUILDS = 0;

using Clock = std::chrono::steady_clock;

// When a set of this process last delivered a command, as Clock's count; 0 before the first.
// Owner: the process; every publishing thread moves it forward.
std::atomic<Clock::rep> PROCESS_LAST_DELIVERY{0};

// Sets of this process whose thread has ended and which are not released yet: waiting out their
// grace, or being released. Owner: the process; a forked child starts over.
std::atomic<int> SETS_IN_RELEASE{0};

// How long a process about to end waits for its sets in release beyond their grace: a release
// is a few file and shared-memory operations.
constexpr std::chrono::milliseconds kReleaseWork{500};

// Set once a build of this process has removed what dead nodes left. Owner: the process; a
// forked child starts over.
std::atomic<bool> PROCESS_CLEANED_UP{false};

// What dead nodes left is removed (cleanup_dead_nodes) at most once a build: where the build
// needs it, and once the process's first set is built. The IPC library's own node creation would
// remove it before anything else of every build; here a build that fails (for want of memory, as a
// rule) never enters that removal, which allocates throughout inside the library, and the
// process's later builds leave it to the next process that starts.
//
// A service without room for this thread's node or port may be held by dead nodes, whose removal
// frees the room at once, or by the sets of threads that ended within kReleaseGrace (of this
// process or another one), each of which frees its room once its grace is over: so after the
// removal the step is tried again every kRoomPause until kRoomWait has passed since it first
// found no room. Only the service's own cap (as many live sets as it takes) outlasts that, and
// then the process's next builds find no room without a wait, until one of them finds room again.
class BuildRoom {
 public:
  // Removes what dead nodes left unless this build did already; true when it ran now.
  bool remove_dead_once() {
    if (removed_) return false;
    removed_ = true;
    data_daemon_ipc::cleanup_dead_nodes();
    return true;
  }

  // After a step found no room: true when the step is to be tried again (the removal ran, or
  // after a pause within the wait), false when the build gives up.
  bool try_again_after_no_room() {
    if (remove_dead_once()) return true;
    const auto now = Clock::now();
    if (!wait_ends_) {
      if (ROOM_WAIT_IN_VAIN.load(std::memory_order_relaxed)) return false;
      wait_ends_ = now + kRoomWait;
    }
    if (now >= *wait_ends_) {
      ROOM_WAIT_IN_VAIN.store(true, std::memory_order_relaxed);
      return false;
    }
    std::this_thread::sleep_for(kRoomPause);
    return true;
  }

  // A build that got all it needed: the next one that finds no room waits for it again.
  static void room_found() { ROOM_WAIT_IN_VAIN.store(false, std::memory_order_relaxed); }

 private:
  // Set by a wait for room that ran out, cleared by the next build that made its whole set.
  // Owner: the process.
  static inline std::atomic<bool> ROOM_WAIT_IN_VAIN{false};

  bool removed_ = false;
  std::optional<Clock::time_point> wait_ends_;  // set by the first wait for room
};

// `open` (an open_or_create) until it succeeds, fails for another reason than a service in
// transition or without room, or has been tried for kServiceTransitionWait. A service without
// room is waited for as BuildRoom says; one still in transition when that time is up may be
// held by dead nodes: it is tried once more after their removal. The failure is a ServiceOpen,
// marked in_transition when the service was in transition at the last try.
template <class PortFactory, class Open>
Result<PortFactory, PublisherError> open_service(BuildRoom& room, Open open) {
  const auto give_up = std::chrono::steady_clock::now() + kServiceTransitionWait;
  for (;;) {
    auto opened = open();
    if (opened) return std::move(opened).value();
    const data_daemon_ipc::IpcErrorKind kind = opened.error().kind;
    const bool in_transition = kind == data_daemon_ipc::IpcErrorKind::ServiceInTransition;
    if (in_transition && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kServiceTransitionPause);
      continue;
    }
    if (in_transition && room.remove_dead_once()) continue;
    if (kind == data_daemon_ipc::IpcErrorKind::NoRoom && room.try_again_after_no_room()) continue;
    return Err(PublisherError{PublisherError::ServiceOpen{opened.error().text, in_transition}});
  }
}

// `create` (a port's creation), waiting for room as BuildRoom says when the service has no room
// for another port. The failure is a PublisherCreate.
template <class Port, class Create>
Result<Port, PublisherError> create_port(BuildRoom& room, Create create) {
  for (;;) {
    auto port = create();
    if (port) return std::move(port).value();
    if (port.error().kind == data_daemon_ipc::IpcErrorKind::NoRoom &&
        room.try_again_after_no_room()) {
      continue;
    }
    return Err(PublisherError{PublisherError::PublisherCreate{port.error().text}});
  }
}

// The value of a part, which leaves it empty.
template <class T>
T take(std::optional<T>& part) {
  T value = std::move(*part);
  part.reset();
  return value;
}

Result<ServiceName, PublisherError> service_name(std::string_view name) {
  auto result = ServiceName::create(name);
  if (!result) {
    return Err(PublisherError{
        PublisherError::ServiceOpen{"invalid service name: " + result.error().text}});
  }
  return std::move(result).value();
}

}  // namespace

IpcHandles::IpcHandles(Node node_, PortFactoryPublishSubscribe service, Publisher publisher,
                       QueryClient recording_ids, QueryClient health, QueryClient version)
    : node(std::move(node_)),
      commands_service(std::move(service)),
      commands_publisher(std::move(publisher)),
      recording_ids_service(std::move(recording_ids.service)),
      recording_ids_client(std::move(recording_ids.client)),
      health_service(std::move(health.service)),
      health_client(std::move(health.client)),
      version_service(std::move(version.service)),
      version_client(std::move(version.client)) {}

IpcHandles::IpcHandles(IpcHandles&& other) noexcept
    : node(std::move(other.node)),
      commands_service(std::move(other.commands_service)),
      commands_publisher(std::move(other.commands_publisher)),
      recording_ids_service(std::move(other.recording_ids_service)),
      recording_ids_client(std::move(other.recording_ids_client)),
      health_service(std::move(other.health_service)),
      health_client(std::move(other.health_client)),
      version_service(std::move(other.version_service)),
      version_client(std::move(other.version_client)),
      last_delivery(std::exchange(other.last_delivery, {})) {}

IpcHandles::~IpcHandles() {
  if (node.raw() == nullptr) return;  // moved from: holds nothing
  if (port::host_past_exit_point()) {
    std::move(*this).keep_forever();  // the members that follow are released empty
    return;
  }
  SETS_IN_RELEASE.fetch_add(1, std::memory_order_relaxed);
  wait_out_release_grace();
  // Declaration order, against C++'s default of the reverse.
  { auto released = std::move(node); }
  { auto released = std::move(commands_service); }
  { auto released = std::move(commands_publisher); }
  { auto released = std::move(recording_ids_service); }
  { auto released = std::move(recording_ids_client); }
  { auto released = std::move(health_service); }
  { auto released = std::move(health_client); }
  { auto released = std::move(version_service); }
  { auto released = std::move(version_client); }
  SETS_IN_RELEASE.fetch_sub(1, std::memory_order_release);
}

void IpcHandles::record_delivery() {
  last_delivery = Clock::now();
  const Clock::rep now = last_delivery.time_since_epoch().count();
  Clock::rep seen = PROCESS_LAST_DELIVERY.load(std::memory_order_relaxed);
  while (seen < now &&
         !PROCESS_LAST_DELIVERY.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void IpcHandles::wait_out_release_grace() const {
  if (last_delivery != Clock::time_point{})
    std::this_thread::sleep_until(last_delivery + kReleaseGrace);
}

void wait_out_process_release_grace(Clock::time_point until) {
  if (port::host_past_exit_point()) return;
  const Clock::rep last = PROCESS_LAST_DELIVERY.load(std::memory_order_relaxed);
  if (last != 0) {
    std::this_thread::sleep_until(
        std::min(Clock::time_point(Clock::duration(last)) + kReleaseGrace, until));
  }
  // A set whose grace is over may still be in its release: a process that ended in the middle of
  // it would leave its ports behind, holding their slots in the services until another process
  // removes them as dead.
  const auto give_up = std::min(Clock::now() + kReleaseWork, until);
  while (SETS_IN_RELEASE.load(std::memory_order_acquire) > 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(kRoomPause);
  }
}

void forget_process_link_history_after_fork() {
  SETS_IN_RELEASE.store(0, std::memory_order_relaxed);
  PROCESS_LAST_DELIVERY.store(0, std::memory_order_relaxed);
  PROCESS_CLEANED_UP.store(false, std::memory_order_relaxed);
}

void IpcHandles::keep_forever() && {
  last_delivery = {};  // nothing of a set kept forever is released, so nothing needs the grace
  std::move(node).keep_forever();
  std::move(commands_service).keep_forever();
  std::move(commands_publisher).keep_forever();
  std::move(recording_ids_service).keep_forever();
  std::move(recording_ids_client).keep_forever();
  std::move(health_service).keep_forever();
  std::move(health_client).keep_forever();
  std::move(version_service).keep_forever();
  std::move(version_client).keep_forever();
}

IpcHandlesParts::~IpcHandlesParts() {
  if (port::host_past_exit_point()) std::move(*this).keep_forever();
}

void IpcHandlesParts::keep_forever() && {
  auto keep = [](auto& part) {
    if (part) std::move(*part).keep_forever();
    part.reset();  // releases nothing: it was kept above
  };
  auto keep_query = [](std::optional<QueryClient>& part) {
    if (part) {
      std::move(part->service).keep_forever();
      std::move(part->client).keep_forever();
    }
    part.reset();
  };
  keep(node);
  keep(commands_service);
  keep(commands_publisher);
  keep_query(recording_ids);
  keep_query(health);
  keep_query(version);
}

namespace {

// The request-response service `name` with kQueryServiceSettings (opened as open_service opens a
// service) and a Static client on it.
Result<QueryClient, PublisherError> open_query_client(BuildRoom& room, const Node& node,
                                                      std::string_view name,
                                                      uint64_t initial_max_slice_len) {
  auto service_name_result = service_name(name);
  if (!service_name_result) return Err(service_name_result.error());
  auto service = open_service<PortFactoryRequestResponse>(room, [&] {
    return PortFactoryRequestResponse::open_or_create(node, service_name_result.value(),
                                                      kQueryServiceSettings);
  });
  if (!service) return Err(service.error());
  auto client = create_port<data_daemon_ipc::Client>(
      room, [&] { return service.value().client(initial_max_slice_len); });
  if (!client) return Err(client.error());
  return QueryClient{std::move(service).value(), std::move(client).value()};
}

// Fills `part` with open(), unless it holds its object already; the error of open() otherwise.
template <class T, class Open>
Result<data_daemon_shared::Unit, PublisherError> fill(std::optional<T>& part, Open open) {
  if (part) return data_daemon_shared::Unit{};
  auto made = open();
  if (!made) return Err(made.error());
  part.emplace(std::move(made).value());
  return data_daemon_shared::Unit{};
}

}  // namespace

Result<IpcHandles, PublisherError> open_ipc_handles(IpcHandlesParts& parts) {
  ++IPC_HANDLES_BUILDS;
  (void)register_publisher_atfork();
  // Before the first iceoryx2 call of this build, so the node's own messages are forwarded too.
  install_ipc_log_forwarding();
  BuildRoom room;

  auto node = fill(parts.node, []() -> Result<Node, PublisherError> {
    auto made = Node::create();
    if (!made) return Err(PublisherError{PublisherError::NodeCreate{made.error().text}});
    return std::move(made).value();
  });
  if (!node) return Err(node.error());

  auto service =
      fill(parts.commands_service, [&]() -> Result<PortFactoryPublishSubscribe, PublisherError> {
        auto commands_name = service_name(kCommandsService);
        if (!commands_name) return Err(commands_name.error());
        return open_service<PortFactoryPublishSubscribe>(room, [&] {
          return PortFactoryPublishSubscribe::open_or_create(*parts.node, commands_name.value(),
                                                             kCommandsServiceSettings);
        });
      });
  if (!service) return Err(service.error());

  // A full subscriber buffer is waited out by publish_with_deadline, which can tell a daemon
  // that is behind from one that died; the library's own blocking send would wait on a dead
  // daemon's buffer for ever.
  auto publisher = fill(parts.commands_publisher, [&] {
    return create_port<Publisher>(room, [&] {
      return parts.commands_service->publisher(MAX_ENVELOPE_BYTES,
                                               UnableToDeliverStrategy::DiscardSample);
    });
  });
  if (!publisher) return Err(publisher.error());

  const struct {
    std::optional<QueryClient>& part;
    std::string_view name;
    uint64_t max_slice_len;
  } queries[] = {
      {parts.recording_ids, kRecordingIdsService, kRecordingIdClientMaxSliceLen},
      {parts.health, kHealthService, kHealthClientMaxSliceLen},
      {parts.version, kVersionService, kVersionClientMaxSliceLen},
  };
  for (const auto& query : queries) {
    auto opened = fill(query.part, [&] {
      return open_query_client(room, *parts.node, query.name, query.max_slice_len);
    });
    if (!opened) return Err(opened.error());
  }

  IpcHandles handles(take(parts.node), take(parts.commands_service), take(parts.commands_publisher),
                     take(parts.recording_ids), take(parts.health), take(parts.version));
  BuildRoom::room_found();
  if (!PROCESS_CLEANED_UP.exchange(true, std::memory_order_relaxed)) (void)room.remove_dead_once();
  return handles;
}

uint64_t ipc_handles_build_count() { return IPC_HANDLES_BUILDS; }

}  // namespace data_daemon_bridge
