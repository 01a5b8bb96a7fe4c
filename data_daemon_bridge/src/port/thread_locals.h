// The thread-local storage that a new thread of the module needs, made ready before the thread
// is taken as started.
//
// A library loaded at run time, as this module is, gets its thread-local block in each thread
// only when the thread first touches it; so does the C++ runtime's exception state (the block
// of the C++ standard library). The C library allocates the block then, and when that allocation
// fails it ends the process on the spot: a thread whose first exception, or first use of a
// thread_local, came while memory had run out took the whole host with it. So a new thread
// touches both blocks first, after making sure that the memory for them is there: it allocates
// and frees blocks of their sizes. The reserve relies on the allocator's per-thread cache: the
// blocks freed stay in this thread's cache, where the C library's allocations that follow at once
// find them. A thread for which that memory cannot be had does not run.
//
// The sizes are those of the two blocks alone (not of every library in the host), read from the
// loaded objects once, as this code is loaded. So is the size of the blocks that glibc makes with
// each thread, at the top of the thread's stack, which a thread's stack size must allow for.
// Nothing here takes a lock that a fork can leave held for good in the child: the loader's list is
// never walked on a thread's start (its lock is the one the C library does not reset in a child),
// and the allocator's and the thread-local storage's own locks are reset there.
#pragma once

#include <cstddef>

namespace data_daemon_bridge::port {

// The bytes of thread-local storage the C library keeps at the top of a new thread's stack, out of
// the size the thread's start asked for: on glibc the blocks of the objects loaded with the
// program (and of the few that are loaded later into the spare room it keeps there for them).
// Counted as this code is loaded, over the blocks the loading thread has then: those, and any it
// made on its first touch of a library's block, which are counted although they are not on the
// stack (never less than the stack holds, and only blocks that exist: one no thread ever touched
// may be of any size). Not counted: the C library's own control block of the thread and that
// spare room, a few KiB. 0 on other C libraries (musl adds its blocks to the size asked for, macOS
// keeps them elsewhere). Any thread.
size_t static_thread_locals_bytes() noexcept;

// On the new thread, before anything else of it: true once the module's and the C++ runtime's
// thread-local blocks exist for it; false when the memory for them cannot be had (nothing was
// touched then). Allocates nothing that outlives the call and never throws.
bool prepare_thread_locals() noexcept;

// The same for a thread the module did not start (a caller's), at the start of each of its calls
// into the module: the first call prepares the thread, and the thread remembers that in a slot
// that needs no thread-local block (a POSIX thread key), so that later calls only look there.
// False when the memory cannot be had: the call must then touch nothing thread-local, nor throw.
bool ensure_thread_locals() noexcept;

}  // namespace data_daemon_bridge::port
