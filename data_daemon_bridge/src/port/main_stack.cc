#include "port/main_stack.h"

#include "port/stack_room.h"

#if defined(__linux__)
#include <alloca.h>

#include <optional>
#endif

namespace data_daemon_bridge::port {

#if defined(__linux__)

namespace {

constexpr size_t kPage = 4096;  // the step of the reads; a larger page is read more than once
// Room the deepening leaves: the least there must be below the caller's frame beyond the reserve,
// for the reads' own frame and for what runs on the stack next.
constexpr size_t kMargin = 256 * 1024;

// Holds `bytes` of stack in its own frame and reads one byte of each of their pages, from the top
// down. Every read is at or above the stack pointer, where the kernel grows the stack for any
// access (x86 kernels before 4.20 refuse one more than 64 KiB below it), and where a tool that
// runs the program on a stack of its own sees no access out of bounds. Reads, not writes: a page
// that is only read maps the shared zero page, so resident memory does not grow. Not
// instrumented: the sanitizer would poison and unpoison the whole frame, which writes. What the
// pages hold is never looked at, so that it is unset is no fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
[[gnu::noinline]] [[gnu::no_sanitize_address]] void read_frame_pages(size_t bytes) {
  const auto* frame = static_cast<const volatile unsigned char*>(alloca(bytes));
  for (size_t above = bytes; above >= kPage; above -= kPage) (void)frame[above - 1];
  (void)frame[0];
}
#pragma GCC diagnostic pop

}  // namespace

void reserve_main_thread_stack(size_t bytes) {
  const unsigned char here = 0;
  const std::optional<size_t> room = growing_stack_room_below(&here);
  if (!room || *room < bytes + kMargin) return;
  read_frame_pages(bytes);
}

#else

void reserve_main_thread_stack(size_t /*bytes*/) {}

#endif

}  // namespace data_daemon_bridge::port
