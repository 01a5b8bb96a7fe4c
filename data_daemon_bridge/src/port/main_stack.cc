#include "port/main_stack.h"

#if defined(__linux__)
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#endif

namespace data_daemon_bridge::port {

#if defined(__linux__)

namespace {

constexpr uintptr_t kPage = 4096;  // the step of the reads; a larger page is read more than once
// Left unread above the lowest address the stack may reach, and the least address-space room
// (beyond the reserve itself) that the reads may use.
constexpr size_t kMargin = 256 * 1024;

// Reads one byte of each page from `from` down to `to` (exclusive), all of it below the caller's
// frame: memory no frame holds, so what it holds is never looked at, and the sanitizer's view of
// old frames there does not apply. Linux grows the stack for an access anywhere within its
// limit, however far below the stack pointer.
[[gnu::noinline]] [[gnu::no_sanitize_address]] void read_pages_down(uintptr_t from, uintptr_t to) {
  for (uintptr_t at = from; at > to; at -= kPage) {
    (void)*reinterpret_cast<const volatile unsigned char*>(at);
  }
}

// The address space in use, in bytes; 0 when unknown.
uint64_t address_space_in_use() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  return read ? pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// How far below `here` the main thread's stack may be read: its own limit, less the margin.
size_t room_below(uintptr_t here) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* lowest = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &lowest, &size) == 0;
  pthread_attr_destroy(&attr);
  const uintptr_t floor = reinterpret_cast<uintptr_t>(lowest) + kMargin;
  return known && here > floor ? here - floor : 0;
}

}  // namespace

void reserve_main_thread_stack(size_t bytes) {
  if (getpid() != static_cast<pid_t>(syscall(SYS_gettid))) return;  // not the main thread
  unsigned char here = 0;
  const size_t room = room_below(reinterpret_cast<uintptr_t>(&here));
  if (room < bytes) bytes = room;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t used = address_space_in_use();
    if (used == 0 || used + bytes + kMargin > limit.rlim_cur) return;
  }
  const uintptr_t below = reinterpret_cast<uintptr_t>(&here) / kPage * kPage - kPage;
  read_pages_down(below, below - bytes);
}

#else

void reserve_main_thread_stack(size_t /*bytes*/) {}

#endif

}  // namespace data_daemon_bridge::port
