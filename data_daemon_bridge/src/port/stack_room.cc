#include "port/stack_room.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#endif

namespace data_daemon_bridge::port {

namespace {

// [lowest, highest) of the calling thread's stack as the C library reports it.
struct StackSpan {
  uintptr_t lowest = 0;
  uintptr_t highest = 0;
};

// Exact for a thread the C library started, and so for the first thread of a child forked from
// one. Not for the main thread on Linux, where it is reckoned from RLIMIT_STACK (see the header).
std::optional<StackSpan> reported_stack() {
#if defined(__APPLE__)
  const pthread_t self = pthread_self();
  const auto highest = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(self));
  return StackSpan{highest - pthread_get_stacksize_np(self), highest};
#elif defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;  // allocates
  void* lowest = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &lowest, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return std::nullopt;
  return StackSpan{reinterpret_cast<uintptr_t>(lowest), reinterpret_cast<uintptr_t>(lowest) + size};
#else
  return std::nullopt;
#endif
}

#if defined(__linux__)

// The kernel's stack mapping [start, end), and the end of the mapping below it (0: none).
struct StackMapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  uintptr_t below_end = 0;
};

// The mapping that holds `at`, when it is the kernel's "[stack]".
std::optional<StackMapping> kernel_stack_mapping(uintptr_t at) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return std::nullopt;
  std::optional<StackMapping> found;
  uintptr_t below_end = 0;
  // A line longer than the buffer takes more than one read: only its first read is parsed, and
  // a mapping whose line did not fit whole (a long file name) is no "[stack]".
  char line[256];
  bool at_line_start = true;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    const std::string_view text(line);
    const bool starts_line = at_line_start;
    at_line_start = text.ends_with('\n');
    if (!starts_line) continue;
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line, "%lx-%lx", &start, &end) != 2) break;
    if (at >= start && at < end) {
      if (at_line_start && text.ends_with(" [stack]\n"))
        found = StackMapping{start, end, below_end};
      break;
    }
    below_end = end;
  }
  std::fclose(maps);
  return found;
}

// The gap the kernel keeps between a stack that grows and the mapping below it: the boot
// option stack_guard_gap (in pages) where it asks for more than the default of 256 pages.
uintptr_t stack_guard_gap(uintptr_t page) {
  unsigned long pages = 256;
  if (std::FILE* cmdline = std::fopen("/proc/cmdline", "re")) {
    char text[4096];
    const size_t length = std::fread(text, 1, sizeof text - 1, cmdline);
    std::fclose(cmdline);
    text[length] = '\0';
    constexpr std::string_view kOption = "stack_guard_gap=";
    for (const char* at = text; (at = std::strstr(at, kOption.data())) != nullptr;
         at += kOption.size()) {
      if (at == text || at[-1] == ' ') {
        pages = std::max(pages, std::strtoul(at + kOption.size(), nullptr, 10));
      }
    }
  }
  return pages * page;
}

// The address space in use (the kernel's count that RLIMIT_AS bounds), in bytes; 0 when unknown.
uint64_t address_space_in_use(uintptr_t page) {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  return read ? pages * static_cast<uint64_t>(page) : 0;
}

// The kernel grows the stack's mapping down to a new start as long as the mapping (end - new
// start) stays within RLIMIT_STACK, the process's address space within RLIMIT_AS, and the new start
// at least the guard gap above the mapping below.
std::optional<size_t> growing_room_below(uintptr_t at, const StackMapping& stack) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t gap = stack_guard_gap(page);
  uint64_t growth = stack.start > stack.below_end + gap ? stack.start - stack.below_end - gap : 0;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t size = stack.end - stack.start;
    growth = std::min<uint64_t>(growth, limit.rlim_cur > size ? limit.rlim_cur - size : 0);
  }
  if (getrlimit(RLIMIT_AS, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t used = address_space_in_use(page);
    if (used == 0) return std::nullopt;
    growth = std::min<uint64_t>(growth, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
  }
  return static_cast<size_t>(at - stack.start + growth / page * page);
}

// The kernel's stack mapping when `at` is on it. Only the process's first thread may run there,
// and not always: in a child forked from another thread, the forking thread is the first and runs
// on the stack the C library made for it. The raw system call rather than gettid(), which older
// C libraries do not declare.
std::optional<StackMapping> kernel_stack_holding(uintptr_t at) {
  if (getpid() != static_cast<pid_t>(syscall(SYS_gettid))) return std::nullopt;
  return kernel_stack_mapping(at);
}

#endif

}  // namespace

std::optional<size_t> growing_stack_room_below(const void* frame) {
#if defined(__linux__)
  const auto at = reinterpret_cast<uintptr_t>(frame);
  const std::optional<StackMapping> stack = kernel_stack_holding(at);
  if (!stack) return std::nullopt;
  return growing_room_below(at, *stack);
#else
  (void)frame;
  return std::nullopt;
#endif
}

std::optional<size_t> stack_room_below(const void* frame) {
  const auto at = reinterpret_cast<uintptr_t>(frame);
#if defined(__linux__)
  if (const std::optional<StackMapping> stack = kernel_stack_holding(at)) {
    return growing_room_below(at, *stack);
  }
#endif
  const std::optional<StackSpan> stack = reported_stack();
  if (!stack || at < stack->lowest || at >= stack->highest) return std::nullopt;
  return at - stack->lowest;
}

}  // namespace data_daemon_bridge::port
