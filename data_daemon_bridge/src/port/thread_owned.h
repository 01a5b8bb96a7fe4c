// Values of each thread that uses them, made on first use there and released when the thread
// ends, whose release is arranged without an allocation: POSIX thread keys, made on first use.
//
// A C++ thread_local object with a destructor has the C library register that destructor on the
// object's first use in a thread, with an allocation, and end the process when the allocation
// fails. A POSIX thread key's destructor needs none (for the first keys of a process), so a
// thread's first use of its value while memory is short fails as any allocation does, with
// std::bad_alloc.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace data_daemon_bridge::port {

// A POSIX thread key, made by its first setter without a lock, so that a fork never leaves one
// held. Declare it once for the process (constinit).
class LazyThreadKey {
 public:
  // `destructor` (may be null) is the key's: called at a thread's end with its non-null value.
  explicit constexpr LazyThreadKey(void (*destructor)(void*)) : destructor_(destructor) {}
  LazyThreadKey(const LazyThreadKey&) = delete;
  LazyThreadKey& operator=(const LazyThreadKey&) = delete;

  // The calling thread's value; nullptr before it set one. Allocates nothing, takes no lock.
  void* get() const {
    const uintptr_t key = key_plus_one_.load(std::memory_order_acquire);
    if (key == kNone || key == kNoKey) return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(key - 1));
  }

  // Sets the calling thread's value; false when no key can be had in the process, or no memory
  // for the thread's slot (which the first keys of a process never need).
  bool set(void* value) {
    const uintptr_t key = key_plus_one();
    return key != kNoKey && pthread_setspecific(static_cast<pthread_key_t>(key - 1), value) == 0;
  }

 private:
  static constexpr uintptr_t kNone = 0;             // no key made yet
  static constexpr uintptr_t kNoKey = UINTPTR_MAX;  // none could be made

  // The key, plus one; made by the first caller.
  uintptr_t key_plus_one() {
    uintptr_t seen = key_plus_one_.load(std::memory_order_acquire);
    if (seen != kNone) return seen;
    pthread_key_t key;
    const uintptr_t made =
        pthread_key_create(&key, destructor_) == 0 ? static_cast<uintptr_t>(key) + 1 : kNoKey;
    if (key_plus_one_.compare_exchange_strong(seen, made, std::memory_order_acq_rel)) return made;
    if (made != kNoKey) (void)pthread_key_delete(key);  // another thread's key won
    return seen;
  }

  void (*const destructor_)(void*);
  std::atomic<uintptr_t> key_plus_one_{kNone};
};

// Declare it once for the process (constinit), not thread_local: the values are the threads'.
template <class T>
class ThreadOwned {
 public:
  constexpr ThreadOwned() = default;
  ThreadOwned(const ThreadOwned&) = delete;
  ThreadOwned& operator=(const ThreadOwned&) = delete;

  // The calling thread's value, or nullptr before its first get(). Allocates nothing, takes no
  // lock. Any thread.
  T* find() const { return static_cast<T*>(key_.get()); }

  // The calling thread's value, made with T() on its first use. Throws what T() throws, and
  // std::bad_alloc when its release cannot be arranged (no memory for the thread's slot, or no
  // key left in the process); nothing is kept then.
  T& get() {
    if (T* value = find()) return *value;
    auto made = std::make_unique<T>();
    if (!key_.set(made.get())) throw std::bad_alloc();
    return *made.release();
  }

 private:
  static void release(void* value) { delete static_cast<T*>(value); }

  LazyThreadKey key_{&release};
};

}  // namespace data_daemon_bridge::port
