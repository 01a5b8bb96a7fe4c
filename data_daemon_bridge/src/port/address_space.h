// Whether the process may still map memory.
#pragma once

#include <cstddef>

namespace data_daemon_bridge::port {

// Whether a mapping of `bytes` can be made now: one is made, without memory behind it, and removed
// at once. False where the address space is used up to RLIMIT_AS or the system refuses. Any thread.
bool address_space_left(size_t bytes);

}  // namespace data_daemon_bridge::port
