// The stack a thread needs for making its link to the daemon, and the check a thread's build
// makes before it begins.
//
// The IPC library makes a thread's node, services and ports on the calling thread (its ports
// belong to the thread that made them), and it runs deep there: loading its configuration,
// opening a service that exists and removing what dead processes left take up to about 165 KiB
// below the build's first frame (172 KiB in the AddressSanitizer build); a publish or a query on
// a link once made takes under 16 KiB. A thread of the host started with a small stack
// (threading.stack_size) would die of SIGSEGV there, so a build that does not have the room is
// not begun.
#pragma once

#include <cstddef>
#include <optional>

#include "publisher/publisher_error.h"

namespace data_daemon_bridge {

// What a build needs below its first frame: the deepest build measured, with a third as much
// again for what varies with the IPC library's configuration, its compiler and its rarer paths;
// and no more, so that a thread made with a round 256 KiB (Python's frames take about 8 KiB of
// it) still gets its link.
inline constexpr size_t kLinkBuildStackBytes = 224 * 1024;

// StackTooSmall when the calling thread's stack leaves less than kLinkBuildStackBytes below
// `frame`, an address in the caller's frame; nullopt when it leaves enough, or when that cannot
// be known (port/stack_room.h), which does not refuse the build.
std::optional<PublisherError> link_stack_shortage(const void* frame);

}  // namespace data_daemon_bridge
