#include "port/thread_locals.h"

#include <cxxabi.h>

#include <cstddef>
#include <cstdlib>

#if defined(__GLIBC__)
#include <link.h>
#endif

#include "port/thread_owned.h"

namespace data_daemon_bridge::port {

namespace {

// Touched to make the module's block exist: a volatile store needs its address.
thread_local constinit volatile char MODULE_BLOCK_TOUCHED = 0;

// Called through these, so that the compiler cannot drop an allocation whose memory is unused.
void* (*volatile const ALLOCATE)(size_t) = std::malloc;
void (*volatile const RELEASE)(void*) = std::free;

#if defined(__GLIBC__)

// The sizes the C library will ask for when the calling thread first touches each block it has
// not allocated yet: the block itself, plus its alignment when that is more than malloc gives.
struct LazyBlocks {
  static constexpr size_t kMax = 64;  // more loaded libraries with thread-locals go unreserved
  size_t bytes[kMax];
  size_t count = 0;
};

int note_lazy_block(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto& blocks = *static_cast<LazyBlocks*>(data);
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_TLS || segment.p_memsz == 0) continue;
    const size_t align = segment.p_align > alignof(std::max_align_t) ? segment.p_align : 0;
    blocks.bytes[blocks.count++] = segment.p_memsz + align;
    return blocks.count == LazyBlocks::kMax ? 1 : 0;
  }
  return 0;
}

// Allocates and frees one block of each size the thread's first touches will ask for: false when
// one cannot be had. Freed at once, the blocks stay in the allocator's cache of this thread,
// where those allocations find them.
bool reserve_lazy_blocks() {
  LazyBlocks blocks;
  dl_iterate_phdr(&note_lazy_block, &blocks);
  void* reserved[LazyBlocks::kMax];
  size_t made = 0;
  for (; made < blocks.count; ++made) {
    reserved[made] = ALLOCATE(blocks.bytes[made]);
    if (reserved[made] == nullptr) break;
  }
  const bool all = made == blocks.count;
  while (made > 0) RELEASE(reserved[--made]);
  return all;
}

#else

bool reserve_lazy_blocks() { return true; }

#endif

}  // namespace

bool prepare_thread_locals() noexcept {
  if (!reserve_lazy_blocks()) return false;
  MODULE_BLOCK_TOUCHED = 1;
  // Declared const, so a call whose result is unused may be dropped: its result is kept.
  abi::__cxa_eh_globals* volatile globals = abi::__cxa_get_globals();
  (void)globals;
  return true;
}

namespace {

// Non-null in each thread prepared by ensure_thread_locals. Without a key (the process used up
// its keys) every call prepares its thread again.
constinit LazyThreadKey PREPARED{nullptr};
char PREPARED_MARK = 0;  // the value stored, for its address

}  // namespace

bool ensure_thread_locals() noexcept {
  if (PREPARED.get() != nullptr) return true;
  if (!prepare_thread_locals()) return false;
  // Fails only without a key or memory for the slot: the next call prepares the thread again.
  (void)PREPARED.set(&PREPARED_MARK);
  return true;
}

}  // namespace data_daemon_bridge::port
