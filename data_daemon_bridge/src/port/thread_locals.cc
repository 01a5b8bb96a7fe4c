#include "port/thread_locals.h"

#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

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

// The sizes the C library asks malloc for when a new thread first touches the blocks that
// prepare_thread_locals touches: the block itself, plus its alignment when that is more than
// malloc gives.
struct LazyBlocks {
  static constexpr size_t kMax = 2;  // the module's and the C++ runtime's
  size_t bytes[kMax] = {};
  size_t count = 0;
};

// What the walk of the loaded objects finds, once, as this code is loaded.
struct LoadedBlocks {
  LazyBlocks lazy;
  size_t on_stack = 0;  // static_thread_locals_bytes()
};

#if defined(__GLIBC__)

// The objects whose blocks the module's threads touch, each known by the address of a function
// in it: this code's own object (the module; the program itself in the C++ tests, which link this
// code in) and the C++ runtime's, which is the same object when that runtime is linked in.
struct BlockSearch {
  uintptr_t code[LazyBlocks::kMax];
  bool main_program = true;  // the C library shows the main program first
  LoadedBlocks blocks;
};

bool object_holds(const dl_phdr_info& info, uintptr_t address) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    if (address - (info.dlpi_addr + segment.p_vaddr) < segment.p_memsz) return true;
  }
  return false;
}

// The object's thread-local segment, or null.
const ElfW(Phdr) * tls_segment(const dl_phdr_info& info) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type == PT_TLS) return &info.dlpi_phdr[i];
  }
  return nullptr;
}

size_t lazy_block_bytes(const ElfW(Phdr) & segment) {
  const size_t align = segment.p_align > alignof(std::max_align_t) ? segment.p_align : 0;
  return segment.p_memsz == 0 ? 0 : segment.p_memsz + align;
}

int note_block(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto& search = *static_cast<BlockSearch*>(data);
  const bool main_program = std::exchange(search.main_program, false);
  const ElfW(Phdr)* segment = tls_segment(*info);
  if (segment == nullptr) return 0;
  // A block the calling thread has: one made with every thread, at the top of its stack (the
  // objects loaded with the program), or one this thread made on its first touch. Only blocks
  // that exist count: an object's block that no thread ever touched may be of any size.
  if (info->dlpi_tls_data != nullptr) {
    const size_t align = segment->p_align > 1 ? segment->p_align : 1;
    search.blocks.on_stack += (segment->p_memsz + align - 1) / align * align;
  }
  bool held = false;
  for (uintptr_t address : search.code) held = held || object_holds(*info, address);
  // The main program's block is made with each thread, as the thread is made: nothing lazy. So
  // are the blocks of the libraries loaded with the program, but nothing public tells those from a
  // library loaded later: such a block (the C++ runtime's, in a host linked with it; a few dozen
  // bytes) is reserved all the same, one allocation more at a thread's start.
  const size_t bytes = held && !main_program ? lazy_block_bytes(*segment) : 0;
  if (bytes != 0) search.blocks.lazy.bytes[search.blocks.lazy.count++] = bytes;
  return 0;
}

// Walks the loaded objects, under the C library's loader lock: never on a thread's start, where a
// fork could have left that lock held for good (a child's copy of it is never released).
LoadedBlocks find_loaded_blocks() {
  BlockSearch search;
  search.code[0] = reinterpret_cast<uintptr_t>(&prepare_thread_locals);
  search.code[1] = reinterpret_cast<uintptr_t>(&abi::__cxa_get_globals);
  dl_iterate_phdr(&note_block, &search);
  return search.blocks;
}

#else

// The other C libraries keep no thread-local block on the stack a thread asked a size of (musl adds
// its blocks to that size, macOS keeps them elsewhere), and make the blocks with the thread.
LoadedBlocks find_loaded_blocks() { return {}; }

#endif

// Owner: the process. Found once, as this code is loaded (the module's import, a test program's
// start), before any thread can be started by it; read only after that.
const LoadedBlocks LOADED_BLOCKS = find_loaded_blocks();

// Allocates and frees one block of each size the thread's first touches will ask for: false when
// one cannot be had. Freed at once, the blocks stay in the allocator's cache of this thread,
// where those allocations find them.
bool reserve_lazy_blocks() {
  void* reserved[LazyBlocks::kMax];
  size_t made = 0;
  for (; made < LOADED_BLOCKS.lazy.count; ++made) {
    reserved[made] = ALLOCATE(LOADED_BLOCKS.lazy.bytes[made]);
    if (reserved[made] == nullptr) break;
  }
  const bool all = made == LOADED_BLOCKS.lazy.count;
  while (made > 0) RELEASE(reserved[--made]);
  return all;
}

}  // namespace

size_t static_thread_locals_bytes() noexcept { return LOADED_BLOCKS.on_stack; }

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
