// A process-wide record made on first use, with a per-thread cache of the value it hands out in
// front of it, both healed after a fork: a call is served from the calling thread's cache (no
// lock, no system call) and locks the record only on a miss.
//
// A forked child never serves its parent's value:
// - the forking thread's cache is emptied in the child by the user's ForkChildHandler, registered
//   before the first value is cached; when that registration failed, the handler's policy says
//   whether caches hold nothing or compare the process id;
// - the record is one per process. A child's copy of the parent's mutex may be locked for good
//   (its holder did not survive the fork), and releasing what the parent's record holds could
//   take locks held just as well. So the child never touches the record it inherited: its first
//   slow path makes a record of its own and puts it in place, and the inherited one is kept,
//   unreleased, until the process ends.
// What the record holds, and how the value is found or made, is the user's.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "concurrency/fork_child_handler.h"
#include "concurrency/keep_forever.h"
#include "concurrency/process_local.h"
#include "port/thread_owned.h"

namespace data_daemon_bridge {

// Each thread's cached value, released when its thread ends. Declare it once for the process
// (constinit), not thread_local: each thread's value sits in a slot of the thread's own
// (port/thread_owned.h), so that a thread's first use of a cache registers nothing with the C
// library, which would end the process when it found no memory for that.
template <class Value>
class ThreadCache {
 public:
  constexpr ThreadCache() = default;

  // The cached value when it may serve this call: always while `handler` is registered (a fork
  // empties the forking thread's cache), otherwise only in the process that stored it. A value
  // stored in another process (a parent's, seen in a child without the handler) is let go as by
  // forget_after_fork, and nullptr returned.
  const Value* find(const ForkChildHandler& handler) {
    Slot* slot = slots_.find();
    if (slot == nullptr || !slot->value) return nullptr;
    if (handler.registered() || slot->pid == current_process_id()) return &*slot->value;
    forget_after_fork();
    return nullptr;
  }

  // A copy of the cached value, or absent, whichever process stored it.
  std::optional<Value> peek() const {
    const Slot* slot = slots_.find();
    return slot == nullptr ? std::nullopt : slot->value;
  }

  // Caches value for the calling process, releasing the value held before. A thread whose slot
  // cannot be made for want of memory caches nothing, and takes the slow path again.
  void store(Value value) {
    Slot* slot = nullptr;
    try {
      slot = &slots_.get();
    } catch (const std::bad_alloc&) {
      return;
    }
    slot->value = std::move(value);
    slot->pid = current_process_id();
  }

  // Empties the cache without releasing its value, which belongs to the parent and is kept until
  // the process ends. For the fork-child handler, on the forking thread.
  void forget_after_fork() {
    Slot* slot = slots_.find();
    if (slot == nullptr) return;
    if (slot->value) keep_forever(std::move(*slot->value));
    slot->value.reset();
  }

 private:
  struct Slot {
    std::optional<Value> value;
    uint32_t pid = 0;  // the process that stored value
  };
  port::ThreadOwned<Slot> slots_;
};

// What a slow path hands back: the caller's value, and whether the record holds it. Only a held
// value is cached; one that is not (a thread that could not be started) goes to the caller alone,
// and the next call takes the slow path again.
template <class Value>
struct SlowPathValue {
  Value value;
  bool held;
};

template <class Record>
class ProcessSingleton {
 public:
  // `handler` empties the users' thread caches in a forked child; `init` makes the record a
  // process starts with.
  constexpr ProcessSingleton(ForkChildHandler& handler, Record (*init)())
      : handler_(handler), init_(init) {}
  ProcessSingleton(const ProcessSingleton&) = delete;
  ProcessSingleton& operator=(const ProcessSingleton&) = delete;

  // Any thread.
  // 1. A value that `cache` may serve (ThreadCache::find) is returned; no lock is taken.
  // 2. Otherwise the handler is registered (once per process), the calling process's record is
  //    locked, and slow_path(record, pid) runs under that lock with the process id: it finds or
  //    makes the value and says whether the record holds it.
  // 3. Once the record is unlocked, a held value is stored in `cache`, unless the handler is not
  //    registered and its policy is to cache nothing then.
  // An exception from slow_path unlocks the record and leaves the cache as it was.
  template <class Value, class SlowPath>
  Value get(ThreadCache<Value>& cache, SlowPath&& slow_path) {
    if (const Value* cached = cache.find(handler_)) return *cached;
    const bool may_cache = handler_.register_once() ||
                           handler_.policy().fallback == WithoutForkHandler::kCheckProcessId;
    const uint32_t pid = current_process_id();
    Cell& cell = this->cell();
    std::unique_lock lock(cell.mutex);
    SlowPathValue<Value> found = std::forward<SlowPath>(slow_path)(cell.record, pid);
    lock.unlock();
    if (found.held && may_cache) cache.store(found.value);
    return std::move(found.value);
  }

  // Runs look(record, pid) on the calling process's record, locked, and returns its result:
  // for what only reads the record (whether a thread runs in this process, say). Caches nothing.
  // Any thread.
  template <class Look>
  decltype(auto) look(Look&& look) {
    const uint32_t pid = current_process_id();
    Cell& cell = this->cell();
    std::lock_guard lock(cell.mutex);
    return std::forward<Look>(look)(std::as_const(cell.record), pid);
  }

 private:
  struct Cell {
    std::mutex mutex;
    Record record;  // guarded by mutex
  };

  // The calling process's cell, made on its first use in the process (process_local.h).
  Cell& cell() {
    return cells_.get([this] { return Cell{{}, init_()}; });
  }

  ForkChildHandler& handler_;
  Record (*const init_)();
  ProcessLocal<Cell> cells_;
};

}  // namespace data_daemon_bridge
