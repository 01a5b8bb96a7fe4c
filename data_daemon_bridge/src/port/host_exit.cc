#include "port/host_exit.h"

#include <atomic>

namespace data_daemon_bridge::port {

namespace {

// Owner: the process; set by the module's entry, read by any thread.
std::atomic<HostExitProbe> HOST_EXIT_PROBE{nullptr};

}  // namespace

void set_host_exit_probe(HostExitProbe probe) {
  HOST_EXIT_PROBE.store(probe, std::memory_order_release);
}

bool host_past_exit_point() {
  const HostExitProbe probe = HOST_EXIT_PROBE.load(std::memory_order_acquire);
  return probe != nullptr && probe();
}

}  // namespace data_daemon_bridge::port
