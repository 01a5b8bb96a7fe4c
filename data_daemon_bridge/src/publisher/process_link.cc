/*
 * Keeps the process's one node and four service factories behind a mutex, making each on first
 * need and releasing them only when no thread's set uses them. Each service call takes the lock,
 * makes the node if needed, checks the name, claims descriptors and opens, retrying while the
 * service is in transition or has no room. Atomics outside the lock carry what the exit path
 * reads: the last delivery time, the releases under way and the cap on subscriber waits.
 */
#include "publisher/process_link.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "concurrency/process_local.h"
#include "port/host_exit.h"
#include "publisher/ipc_log.h"
#include "publisher/limits.h"
#include "publisher/link_part.h"
#include "publisher/link_room.h"
#include "publisher/publisher_atfork.h"

namespace data_daemon_bridge {

using data_daemon_ipc::Node;
using data_daemon_ipc::PortFactoryPublishSubscribe;
using data_daemon_ipc::PortFactoryRequestResponse;
using data_daemon_ipc::ServiceName;
using data_daemon_shared::Err;
using data_daemon_shared::Result;

namespace {

// Indexed by QueryService's value, so its order must follow the enum's: kRecordingIds, kHealth,
// kVersion.
const std::array<QueryServiceInfo, kQueryServiceCount> kQueryServices{{
    {kRecordingIdsService, 4096, kRecordingIdClientPart},
    {kHealthService, 1024, kHealthClientPart},
    {kVersionService, 1024, kVersionClientPart},
}};

// Owner: the process (concurrency/process_local.h).
constinit ProcessLocal<ProcessLink> PROCESS_LINK;

// `open` (an open_or_create) until it succeeds, fails for another reason than a service in
// transition or without room, or has been tried for kServiceTransitionWait. A service without
// room (for the process's node) is waited for as LinkRoom says; one still in transition when that
// time is up may be held by dead nodes: it is tried once more after their removal. The failure is
// a ServiceOpen, marked in_transition when the service was in transition at the last try.
template <class Factory, class Open>
Result<Factory, PublisherError> open_service(Open open) {
  LinkRoom room(/*interruptible=*/false);  // under the process link's lock
  const auto give_up = std::chrono::steady_clock::now() + kServiceTransitionWait;
  for (;;) {
    auto opened = open();
    if (opened) return std::move(opened).value();
    const data_daemon_ipc::IpcErrorKind kind = opened.error().kind;
    const bool in_transition = kind == data_daemon_ipc::IpcErrorKind::ServiceInTransition;
    // Until kServiceTransitionWait has passed, a transition is only slept through, about 100
    // pauses of 2 ms, with no removal.
    if (in_transition && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kServiceTransitionPause);
      continue;
    }
    // After that, dead nodes are removed and the open is tried once more; a further in-transition
    // failure falls through to the error, marked in_transition.
    if (in_transition && room.remove_dead_once()) continue;
    // LinkRoom removes dead nodes first unless the in-transition path already did, then pauses
    // until kRoomWait; it cannot return kInterrupted here, as room is not interruptible.
    if (kind == data_daemon_ipc::IpcErrorKind::NoRoom &&
        room.after_no_room() == LinkRoom::Next::kTryAgain) {
      continue;
    }
    // in_transition is false for NoRoom and every other kind.
    return Err(PublisherError{PublisherError::ServiceOpen{opened.error().text, in_transition}});
  }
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

const QueryServiceInfo& query_service_info(QueryService service) {
  return kQueryServices[static_cast<size_t>(service)];
}

ProcessLink& ProcessLink::current() {
  // The lambda makes the link only on this process's first call.
  return PROCESS_LINK.get([] { return ProcessLink(); });
}

// REQUIRES: mutex_ held.
Result<const Node*, PublisherError> ProcessLink::node() {
  // Until a node exists, every call, failed ones included, reruns the atfork registration and the
  // log setup below.
  if (node_) return &*node_;
  (void)register_publisher_atfork();
  // Before the first iceoryx2 call, so the node's own messages are forwarded too.
  install_ipc_log_forwarding();
  // A refused claim leaves node_ empty, so the next call goes through the whole sequence again.
  auto claim = begin_making(kNodePart);
  if (!claim) return Err(claim.error());
  auto made = Node::create();
  if (!made) return Err(making_failed(kNodePart, kNodePart.failed(made.error().text)));
  node_.emplace(std::move(made).value());
  return &*node_;
}

// REQUIRES: mutex_ held.
template <class Factory, class Open>
Result<const Factory*, PublisherError> ProcessLink::service(std::optional<Factory>& slot,
                                                            std::string_view name, Open open) {
  if (slot) return &*slot;
  // Made before the service's claim, so a node failure surfaces as the node's own error.
  auto node = this->node();
  if (!node) return Err(node.error());
  auto valid_name = service_name(name);
  if (!valid_name) return Err(valid_name.error());
  auto claim = begin_making(kServicePart);
  if (!claim) return Err(claim.error());
  // The lambda binds the made node and checked name, so open_service repeats the same open on each
  // retry.
  auto opened = open_service<Factory>([&] { return open(*node.value(), valid_name.value()); });
  // ServiceOpen becomes TooManyOpenFiles when fewer than 2 descriptors remain.
  if (!opened) return Err(making_failed(kServicePart, std::move(opened.error())));
  slot.emplace(std::move(opened).value());
  return &*slot;
}

Result<const PortFactoryPublishSubscribe*, PublisherError> ProcessLink::commands_service() {
  std::lock_guard lock(mutex_);
  return service(commands_, kCommandsService, [](const Node& node, const ServiceName& name) {
    return PortFactoryPublishSubscribe::open_or_create(node, name, kCommandsServiceSettings);
  });
}

Result<const PortFactoryRequestResponse*, PublisherError> ProcessLink::query_service(
    QueryService which) {
  std::lock_guard lock(mutex_);
  // Slot and name are both picked by the enum's value, so queries_ follows kQueryServices' order.
  return service(queries_[static_cast<size_t>(which)], query_service_info(which).name,
                 [](const Node& node, const ServiceName& name) {
                   return PortFactoryRequestResponse::open_or_create(node, name,
                                                                     kQueryServiceSettings);
                 });
}

void ProcessLink::add_user() {
  std::lock_guard lock(mutex_);
  ++users_;
}

void ProcessLink::remove_user() {
  std::lock_guard lock(mutex_);
  --users_;
}

void ProcessLink::release_unused() {
  std::lock_guard lock(mutex_);
  // While any set is a user nothing is released, so the pointers handed out stay valid.
  if (users_ != 0) return;
  // Services before the node they were opened on.
  commands_.reset();
  for (auto& query : queries_) query.reset();
  node_.reset();
}

void ProcessLink::port_made() {
  // The exchange lets only the first port of the process run the cleanup; later calls read true
  // and skip it.
  if (!dead_nodes_removed_.exchange(true, std::memory_order_relaxed)) {
    data_daemon_ipc::cleanup_dead_nodes();
  }
}

void ProcessLink::record_delivery(Clock::time_point at) {
  const Clock::rep now = at.time_since_epoch().count();
  Clock::rep seen = last_delivery_.load(std::memory_order_relaxed);
  // Keeps the maximum: a failed exchange reloads seen and retries only while it is still older, so
  // a late record with an earlier time never moves the mark back.
  while (seen < now &&
         !last_delivery_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void ProcessLink::wait_out_release_grace(Clock::time_point until) {
  if (port::host_past_exit_point()) return;
  const Clock::rep last = last_delivery_.load(std::memory_order_relaxed);
  // Without a delivery there is no grace to wait out. Example: last delivery at 10.0 s and until
  // at 10.3 s sleeps to 10.3 s, not 10.5 s.
  if (last != 0) {
    std::this_thread::sleep_until(
        std::min(Clock::time_point(Clock::duration(last)) + kReleaseGrace, until));
  }
  const auto give_up = std::min(Clock::now() + kReleaseWork, until);
  // The release wait is timed from after the grace sleep; acquire pairs with release_ends'
  // release, so a count read as 0 sees those releases finished.
  while (releases_.load(std::memory_order_acquire) > 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(kRoomPause);
  }
}

void ProcessLink::cap_subscriber_waits(Clock::time_point until) {
  // A later call replaces the earlier cap, whether it comes sooner or later.
  subscriber_wait_cap_.store(until.time_since_epoch().count(), std::memory_order_relaxed);
}

void ProcessLink::lift_subscriber_wait_cap() {
  subscriber_wait_cap_.store(kNoCap, std::memory_order_relaxed);
}

ProcessLink::Clock::time_point ProcessLink::capped(Clock::time_point deadline) const {
  const Clock::rep cap = subscriber_wait_cap_.load(std::memory_order_relaxed);
  // kNoCap is the largest count, so it never stands for a real cap and leaves the deadline
  // unchanged.
  return cap == kNoCap ? deadline : std::min(deadline, Clock::time_point(Clock::duration(cap)));
}

}  // namespace data_daemon_bridge
