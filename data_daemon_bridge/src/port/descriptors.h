// How many file descriptors the process holds, against its limit.
#pragma once

#include <cstdint>
#include <optional>

namespace data_daemon_bridge::port {

struct DescriptorUse {
  uint64_t open;   // descriptors open now, this count's own excepted
  uint64_t limit;  // the soft RLIMIT_NOFILE
};

// The process's open descriptors and its soft limit; nullopt where the limit is unlimited or
// cannot be read, or the descriptors cannot be listed. With no descriptor left to list them, the
// count is the limit. Any thread; it reads the system's list of the process's descriptors (a
// directory walk), so it is for where a descriptor is about to be taken, not for hot paths.
std::optional<DescriptorUse> descriptor_use();

}  // namespace data_daemon_bridge::port
