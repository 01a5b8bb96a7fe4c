/*
 * Turns each PublisherError alternative into its display text, and decides whether an error means
 * that no daemon is there. The visit picks the branch by the alternative's type at compile time.
 * Most branches put a fixed prefix before the text the error carries; the stack and descriptor
 * errors build their message from their numbers. Only ServiceOpen with in_transition and Send with
 * no_subscriber count as no daemon.
 */
#include "publisher/publisher_error.h"

#include <type_traits>

namespace data_daemon_bridge {

std::string publisher_error_text(const PublisherError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, PublisherError::NodeCreate>) {
          return "failed to create iceoryx2 node: " + e.text;
        } else if constexpr (std::is_same_v<E, PublisherError::ServiceOpen>) {
          return "failed to open service: " + e.text;
        } else if constexpr (std::is_same_v<E, PublisherError::PublisherCreate>) {
          return "failed to create publisher: " + e.text;
        } else if constexpr (std::is_same_v<E, PublisherError::ClientCreate>) {
          return "failed to create query client: " + e.text;
        } else if constexpr (std::is_same_v<E, PublisherError::Loan>) {
          return "failed to loan sample: " + e.text;
        } else if constexpr (std::is_same_v<E, PublisherError::Send>) {
          return "failed to send sample: " + e.text;
        } else if constexpr (std::is_same_v<E, PublisherError::Codec>) {
          // Codec errors keep the shared codec's own text, with no prefix.
          return data_daemon_shared::codec_error_text(e.error);
        } else if constexpr (std::is_same_v<E, PublisherError::StackTooSmall>) {
          // Whole KiB: what is left rounded down, what is needed and the shortfall rounded up.
          const uint64_t left = e.left / 1024;
          const uint64_t needed = (e.needed + 1023) / 1024;
          return "the calling thread's stack is too small for its link to the daemon: " +
                 std::to_string(left) + " KiB left, " + std::to_string(needed) + " KiB needed (" +
                 std::to_string(needed - left) + " KiB short)";
        } else if constexpr (std::is_same_v<E, PublisherError::TooManyOpenFiles>) {
          return "too many open files: " + std::to_string(e.open) + " of the process's limit of " +
                 std::to_string(e.limit) +
                 " (RLIMIT_NOFILE) are open; the link to the daemon needs " +
                 std::to_string(e.needed) + " more for " + std::string(e.part) +
                 ", and the module leaves " + std::to_string(e.reserve) + " to the host";
        } else if constexpr (std::is_same_v<E, PublisherError::Interrupted>) {
          return "interrupted";
        } else {
          // The last branch asserts which type remains, so an alternative added to the variant
          // without its own branch here fails to compile.
          static_assert(std::is_same_v<E, PublisherError::PayloadTooLarge>);
          return "envelope payload " + std::to_string(e.len) + " bytes exceeds limit " +
                 std::to_string(e.limit) + " bytes";
        }
      },
      error.value);
}

bool means_no_daemon(const PublisherError& error) {
  if (const auto* open = std::get_if<PublisherError::ServiceOpen>(&error.value)) {
    return open->in_transition;
  }
  if (const auto* send = std::get_if<PublisherError::Send>(&error.value)) {
    return send->no_subscriber;
  }
  // Every other alternative, ServiceOpen and Send without their flags included, is a failure of
  // its own and not an absent daemon.
  return false;
}

}  // namespace data_daemon_bridge
