/*
 * Probes for free address space by mapping the asked size, inaccessible and unbacked, then
 * unmapping it.
 */
#include "port/address_space.h"

#include <sys/mman.h>

namespace data_daemon_bridge::port {

bool address_space_left(size_t bytes) {
  // No page is ever touched, so the probe takes address space but no memory.
  void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

}  // namespace data_daemon_bridge::port
