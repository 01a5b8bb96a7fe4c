// One value per process, made on its first use in the process.
//
// A forked child never uses its parent's value: a lock in it may be held for good by a thread that
// did not survive the fork, and releasing what it holds could take such locks. The child's first
// use makes a value of its own and puts it in place; the inherited one is kept, untouched and
// unreleased, until the process ends. That is the one rule by which such state is reset: nothing
// else of it needs a reset of its own after a fork.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "concurrency/keep_forever.h"

namespace data_daemon_bridge {

inline uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

template <class T>
class ProcessLocal {
 public:
  constexpr ProcessLocal() = default;
  ProcessLocal(const ProcessLocal&) = delete;
  ProcessLocal& operator=(const ProcessLocal&) = delete;

  // The calling process's value; `make()` gives it (as a prvalue, so T need not move) on the
  // first use in the process. Any thread. Never waits, so it never waits for a lock that was held
  // at a fork; two threads that come first at once may both call make(), and one result is kept.
  template <class Make>
  T& get(Make&& make) {
    const uint32_t pid = current_process_id();
    Cell* cell = cell_.load(std::memory_order_acquire);
    while (cell == nullptr || cell->pid != pid) {
      auto* fresh = new Cell{pid, std::forward<Make>(make)()};
      if (cell_.compare_exchange_strong(cell, fresh, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        if (cell != nullptr) keep_forever(cell);  // the parent's, never touched again
        return fresh->value;
      }
      delete fresh;  // another thread of this process won; `cell` now holds its cell
    }
    return cell->value;
  }

 private:
  struct Cell {
    const uint32_t pid;  // the process this cell belongs to
    T value;
  };
  // The calling process's cell. Owner: the process; a cell is never released in the process that
  // made it.
  std::atomic<Cell*> cell_{nullptr};
};

}  // namespace data_daemon_bridge
