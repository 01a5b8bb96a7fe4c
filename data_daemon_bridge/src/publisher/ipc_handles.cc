#include "publisher/ipc_handles.h"

#include <thread>
#include <utility>

#include "port/host_exit.h"
#include "publisher/limits.h"
#include "publisher/link_part.h"
#include "publisher/link_room.h"
#include "publisher/link_stack.h"

namespace data_daemon_bridge {

using data_daemon_ipc::Client;
using data_daemon_ipc::Publisher;
using data_daemon_ipc::UnableToDeliverStrategy;
using data_daemon_shared::Err;
using data_daemon_shared::Result;
using Clock = std::chrono::steady_clock;

namespace {

// Owner: the calling thread.
thread_local constinit uint64_t PORTS_MADE = 0;

// A port made by `create` on a service of the process's link: with the part's checks before it,
// waiting for room as LinkRoom says when the service has none.
template <class Port, class Create>
Result<Port, PublisherError> make_port(ProcessLink& process, const LinkPart& part, Create create) {
  auto claim = begin_making(part);
  if (!claim) return Err(claim.error());
  LinkRoom room(/*interruptible=*/true);
  for (;;) {
    auto port = create();
    if (port) {
      ++PORTS_MADE;
      process.port_made();
      return std::move(port).value();
    }
    if (port.error().kind == data_daemon_ipc::IpcErrorKind::NoRoom) {
      const LinkRoom::Next next = room.after_no_room();
      if (next == LinkRoom::Next::kTryAgain) continue;
      if (next == LinkRoom::Next::kInterrupted) {
        return Err(PublisherError{PublisherError::Interrupted{}});
      }
    }
    return Err(making_failed(part, part.failed(port.error().text)));
  }
}

// The calling thread's process link, counting the set as its user from its first making on.
ProcessLink& process_of(IpcHandles& handles) {
  if (handles.process == nullptr) {
    handles.process = &ProcessLink::current();
    handles.process->add_user();
  }
  return *handles.process;
}

// The stack check of every making of a part of the link: the IPC library runs deep in it.
std::optional<PublisherError> stack_shortage() {
  const char frame = 0;
  return link_stack_shortage(&frame);
}

}  // namespace

IpcHandles::~IpcHandles() {
  if (process == nullptr) return;  // never used, or kept forever
  if (port::host_past_exit_point()) {
    keep_forever();
    return;
  }
  process->release_begins();
  if (last_delivery != Clock::time_point{}) {
    std::this_thread::sleep_until(last_delivery + kReleaseGrace);
  }
  commands_publisher.reset();
  for (auto& client : clients) client.reset();
  process->remove_user();
  process->release_ends();
}

void IpcHandles::record_delivery() {
  last_delivery = Clock::now();
  process->record_delivery(last_delivery);
}

void IpcHandles::keep_forever() {
  last_delivery = {};  // nothing of a set kept forever is released, so nothing needs the grace
  process = nullptr;   // which keeps counting it as a user
  if (commands_publisher) std::move(*commands_publisher).keep_forever();
  commands_publisher.reset();  // releases nothing: it was kept above
  commands_service = nullptr;
  for (auto& client : clients) {
    if (client) std::move(*client).keep_forever();
    client.reset();
  }
}

Result<const Publisher*, PublisherError> commands_publisher(IpcHandles& handles) {
  if (handles.commands_publisher) return &*handles.commands_publisher;
  if (auto shortage = stack_shortage()) return Err(std::move(*shortage));
  ProcessLink& process = process_of(handles);
  auto service = process.commands_service();
  if (!service) return Err(service.error());
  const auto* factory = service.value();
  auto publisher = make_port<Publisher>(process, kPublisherPart, [&] {
    return factory->publisher(MAX_ENVELOPE_BYTES, UnableToDeliverStrategy::DiscardSample);
  });
  if (!publisher) return Err(publisher.error());
  handles.commands_publisher.emplace(std::move(publisher).value());
  handles.commands_service = factory;
  return &*handles.commands_publisher;
}

Result<const Client*, PublisherError> query_client(IpcHandles& handles, QueryService which) {
  std::optional<Client>& slot = handles.clients[static_cast<size_t>(which)];
  if (slot) return &*slot;
  if (auto shortage = stack_shortage()) return Err(std::move(*shortage));
  ProcessLink& process = process_of(handles);
  auto service = process.query_service(which);
  if (!service) return Err(service.error());
  const QueryServiceInfo& info = query_service_info(which);
  auto client = make_port<Client>(
      process, info.client, [&] { return service.value()->client(info.client_max_slice_len); });
  if (!client) return Err(client.error());
  slot.emplace(std::move(client).value());
  return &*slot;
}

void wait_out_process_release_grace(Clock::time_point until) {
  ProcessLink::current().wait_out_release_grace(until);
}

void release_unused_process_link() { ProcessLink::current().release_unused(); }

uint64_t ports_made_on_thread() { return PORTS_MADE; }

}  // namespace data_daemon_bridge
