// How much stack the calling thread has left below a frame of its own: for the calls that run
// deep (the IPC library's, when a thread makes its link to the daemon), which a thread of the host
// may not have room for, and for the main thread's deepening at import (port/main_stack.h).
//
// A thread the C library started has its whole stack mapped from its start: what is left below a
// frame is exact. That holds as well for the first thread of a child forked from such a thread,
// which runs on the stack its parent's thread had, although it is the child's first thread (in a
// process that exec started, the first thread runs on the kernel's stack). The kernel's stack
// grows on demand: what is left is what is mapped below the frame and what the mapping may still
// grow by, which is bounded by the stack's own limit (RLIMIT_STACK, counted over the whole mapping,
// the program's arguments and environment included), by the address-space limit, and by the guard
// gap the kernel keeps above the mapping below the stack. These bounds are read from the stack's
// mapping itself (/proc/self/maps), not from the C library's figure for the main thread's stack,
// which it derives from RLIMIT_STACK alone and which runs past the stack's end when the limit was
// lowered below what the stack already holds.
#pragma once

#include <cstddef>
#include <optional>

namespace data_daemon_bridge::port {

// The bytes of stack the calling thread may still use below `frame`, an address in the caller's
// own frame, when the frame is on the kernel's stack, the one that grows on demand: the process's
// main thread's on Linux. nullopt on any other stack: another thread's; the main thread's under
// valgrind, which gives the program a stack of its own, or a stack the host switched to; and the
// stack of the first thread of a child forked from another thread, which is the stack the C
// library made for that thread (the kernel's stack is still mapped there, but no thread of the
// child runs on it). nullopt also when a file cannot be read, and on other platforms.
std::optional<size_t> growing_stack_room_below(const void* frame);

// The bytes of stack the calling thread may still use below `frame`: growing_stack_room_below
// where the frame is on the kernel's stack; elsewhere what the C library reports for the
// thread's stack, which is exact for a thread it started and, for the main thread of a program
// run under valgrind, what it reckons from RLIMIT_STACK (valgrind makes that stack as deep, and
// at least 1 MiB).
// nullopt where neither holds the frame (a stack the host switched to), where a file or an
// allocation fails, and on platforms without the means. Any thread, also in a forked child.
std::optional<size_t> stack_room_below(const void* frame);

}  // namespace data_daemon_bridge::port
