// What every making of a part of a link to the daemon checks first: the process's node and
// services (process_link.h) and a thread's ports (ipc_handles.h).
//
// File descriptors. The IPC library keeps a descriptor open for each file and shared-memory object
// it maps: a node holds 3 (its details, its monitor and the monitor's lock), a service 2 (its
// static file and its dynamic shared memory), a publisher 2 (its data segment, and its connection
// to the daemon's subscriber), a query client 4 (its data segment, the daemon's response segment,
// and a connection each way). The soft RLIMIT_NOFILE of most processes is 1,024. Raising it is the
// host's choice; the module makes no part that would leave the host less than a quarter of it, and
// a part that finds none left fails with TooManyOpenFiles, never with the library's own error for a
// descriptor it could not open.
//
// Memory. Where an allocation of the library fails, it goes on with a null pointer (the process
// dies of SIGSEGV), so a part is made only while kLinkPartAddressSpace can still be mapped;
// without, its making fails with the part's error, "out of memory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data_daemon_shared/result.h"
#include "publisher/publisher_error.h"

namespace data_daemon_bridge {

// Measured: a node, a service and a query client together take about 512 KiB.
inline constexpr size_t kLinkPartAddressSpace = 1 << 20;

struct LinkPart {
  std::string_view name;  // as a TooManyOpenFiles error names it
  uint64_t descriptors;
  PublisherError (*failed)(std::string text);  // the part's error carrying `text`
};

extern const LinkPart kNodePart;
extern const LinkPart kServicePart;
extern const LinkPart kPublisherPart;
extern const LinkPart kRecordingIdClientPart;
extern const LinkPart kHealthClientPart;
extern const LinkPart kVersionClientPart;

// The descriptors of a part being made, counted as taken until it is made or has failed, so that
// threads that make theirs at the same time count each other's. Released when it goes.
class DescriptorClaim {
 public:
  DescriptorClaim(DescriptorClaim&& other) noexcept;
  DescriptorClaim& operator=(DescriptorClaim&&) = delete;
  ~DescriptorClaim();

 private:
  friend data_daemon_shared::Result<DescriptorClaim, PublisherError> begin_making(
      const LinkPart& part);
  explicit DescriptorClaim(uint64_t count) : count_(count) {}
  uint64_t count_;  // 0 once moved from
};

// Before a part is made: its error "out of memory" when kLinkPartAddressSpace cannot be mapped;
// TooManyOpenFiles when the process's open descriptors, those claimed by parts under way and the
// part's own would leave the host less than a quarter of the process's limit; else the part's
// claim. Where the limit cannot be known (port/descriptors.h), nothing is refused for it. Any
// thread.
data_daemon_shared::Result<DescriptorClaim, PublisherError> begin_making(const LinkPart& part);

// TooManyOpenFiles when the process has fewer than `needed` descriptors left for `what`.
std::optional<PublisherError> out_of_descriptors(uint64_t needed, std::string_view what);

// The error of a part whose making failed: TooManyOpenFiles when the process has no descriptors
// left for it (the library failed to open one), else `error` as it is.
PublisherError making_failed(const LinkPart& part, PublisherError error);

}  // namespace data_daemon_bridge
