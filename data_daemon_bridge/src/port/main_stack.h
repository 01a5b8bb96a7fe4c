// Room on the main thread's stack for the module's deepest calls, made while memory lasts.
//
// The main thread's stack grows as deeper calls use it, and on Linux the growth counts against
// the process's address-space limit: a host that limits its address space and then uses it up has
// no room left for that growth, and the thread dies of SIGSEGV at its next deep call. The IPC
// library's making of a thread's link runs about 165 KiB deep. So the main thread's stack is made
// deeper once, as the module is loaded, by reading it page by page: the stack's mapping stays
// that large for the rest of the process, and a page that is only read takes no memory of its
// own. The other threads' stacks are mapped whole when they start.
#pragma once

#include <cstddef>

namespace data_daemon_bridge::port {

// How deep below the caller's frame the main thread's stack is made to reach.
inline constexpr size_t kMainStackReserve = 1024 * 1024;

// On the stack the kernel grows on demand (Linux's main thread's): reads the stack down to
// `bytes` below the caller's frame, only where its room (port/stack_room.h) holds that and a
// margin more; nothing where it does not, or where the room cannot be known. Nothing on any other
// stack: another thread's, the program's under valgrind (which gives it a stack of its own), or
// the first thread's in a child forked from another thread (the stack the C library made).
void reserve_main_thread_stack(size_t bytes);

}  // namespace data_daemon_bridge::port
