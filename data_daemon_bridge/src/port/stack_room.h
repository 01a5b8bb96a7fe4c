// How much stack the calling thread has left below a frame of its own: for the calls that run
// deep (the IPC library's, when a thread makes its link to the daemon), which a thread of the host
// may not have room for, and for the main thread's deepening at import (port/main_stack.h).
//
// A thread the C library started has its whole stack mapped from its start: what is left below a
// frame is exact. The main thread's stack is the kernel's, which grows on demand: what is left
// is what is mapped below the frame and what the mapping may still grow by, which is bounded by
// the stack's own limit (RLIMIT_STACK, counted over the whole mapping, the program's arguments
// and environment included), by the address-space limit, and by the guard gap the kernel keeps
// above the mapping below the stack. These bounds are read from the stack's mapping itself
// (/proc/self/maps), not from the C library's figure for the main thread's stack, which it
// derives from RLIMIT_STACK alone and which runs past the stack's end when the limit was
// lowered below what the stack already holds.
#pragma once

#include <cstddef>
#include <optional>

namespace data_daemon_bridge::port {

// Whether the calling thread is the process's main thread (its first).
bool on_main_thread();

// The bytes of stack the calling thread may still use below `frame`, an address in the caller's
// own frame. nullopt where that cannot be known: a main thread whose frame is not in the kernel's
// stack mapping (a program run under valgrind, which gives it a stack of its own, or a stack the
// host switched to), a thread whose frame is outside the stack the C library reports, a file or
// an allocation that fails, and platforms without the means. Any thread.
std::optional<size_t> stack_room_below(const void* frame);

}  // namespace data_daemon_bridge::port
