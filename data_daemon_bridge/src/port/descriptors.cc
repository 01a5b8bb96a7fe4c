#include "port/descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>

namespace data_daemon_bridge::port {

namespace {

// The directory that lists the calling process's open descriptors, one entry each.
#if defined(__linux__)
constexpr const char* kDescriptorDirectory = "/proc/self/fd";
#else
constexpr const char* kDescriptorDirectory = "/dev/fd";
#endif

}  // namespace

std::optional<DescriptorUse> descriptor_use() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const auto soft = static_cast<uint64_t>(limit.rlim_cur);
  DIR* dir = opendir(kDescriptorDirectory);
  if (dir == nullptr) {
    if (errno == EMFILE) return DescriptorUse{soft, soft};
    return std::nullopt;
  }
  uint64_t entries = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++entries;  // "." and ".."
  }
  closedir(dir);
  // The listing's own descriptor is among the entries.
  return DescriptorUse{entries > 0 ? entries - 1 : 0, soft};
}

}  // namespace data_daemon_bridge::port
