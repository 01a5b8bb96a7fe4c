/*
 * Compares the stack room reported below a frame with what a link build needs, refusing only a
 * known shortage.
 */
#include "publisher/link_stack.h"

#include "port/stack_room.h"

namespace data_daemon_bridge {

std::optional<PublisherError> link_stack_shortage(const void* frame) {
  const std::optional<size_t> room = port::stack_room_below(frame);
  if (!room || *room >= kLinkBuildStackBytes) return std::nullopt;
  return PublisherError{PublisherError::StackTooSmall{*room, kLinkBuildStackBytes}};
}

}  // namespace data_daemon_bridge
