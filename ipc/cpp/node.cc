#include "data_daemon_ipc/node.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace data_daemon_ipc {

namespace {

std::once_flag GLOBAL_CONFIG_ONCE;

// The process's removals of dead nodes take turns. Owner: the process.
// REMOVER: the id of the process one of whose threads is removing, 0 when none. A forked child
// finds its parent's id there when a parent thread was removing at the fork; no thread of the
// child is, so the child takes the turn over.
std::atomic<pid_t> REMOVER{0};
// Removals begun in the process (a forked child goes on counting).
std::atomic<uint64_t> REMOVALS_BEGUN{0};

constexpr std::chrono::milliseconds kTurnPause{1};

}  // namespace

IpcResult<Node> Node::create() {
  // The library loads its configuration lazily on the first node. Loaded here once, under a
  // once-flag that every creating thread observes, two threads' first nodes never both load it
  // (which would log a warning) and the load visibly happens before any node uses it.
  std::call_once(GLOBAL_CONFIG_ONCE, [] { ddb_ipc_load_global_config(nullptr); });
  ddb_ipc_node* raw = nullptr;
  auto status = ipc_call([&](ddb_ipc_error* e) { return ddb_ipc_node_create(&raw, e); });
  if (!status) return Err(status.error());
  return Node(raw);
}

IpcResult<ServiceName> ServiceName::create(std::string_view name) {
  ddb_ipc_service_name* raw = nullptr;
  auto status = ipc_call([&](ddb_ipc_error* e) {
    return ddb_ipc_service_name_new(name.data(), name.size(), &raw, e);
  });
  if (!status) return Err(status.error());
  return ServiceName(raw);
}

void cleanup_dead_nodes() {
  const uint64_t asked = REMOVALS_BEGUN.load(std::memory_order_acquire);
  const pid_t self = getpid();
  for (;;) {
    pid_t seen = REMOVER.load(std::memory_order_acquire);
    if (seen != self && REMOVER.compare_exchange_strong(seen, self, std::memory_order_acq_rel)) {
      break;
    }
    std::this_thread::sleep_for(kTurnPause);  // another thread of this process removes
  }
  // A removal begun since this caller asked has removed what it needed removed: it is over now.
  if (REMOVALS_BEGUN.load(std::memory_order_acquire) == asked) {
    REMOVALS_BEGUN.fetch_add(1, std::memory_order_acq_rel);
    ddb_ipc_cleanup_dead_nodes();
  }
  REMOVER.store(0, std::memory_order_release);
}

void set_log_handler(ddb_ipc_log_callback handler) { ddb_ipc_set_log_callback(handler); }

void set_log_filter(ddb_ipc_log_filter filter) { ddb_ipc_set_log_filter(filter); }

}  // namespace data_daemon_ipc
