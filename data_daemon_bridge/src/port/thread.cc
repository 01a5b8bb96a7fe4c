#include "port/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "port/system_error.h"
#include "port/thread_locals.h"

namespace data_daemon_bridge::port {

namespace {

// Where a start stands. Pending until the new thread reports, or until the starter gives up on
// it; the first of the two decides.
enum class Verdict { kPending, kRunning, kRefused, kAbandoned };

// What the starting thread and the new one share. Either of them may be the last to hold it: the
// starter gives up on a thread that has not reported by kThreadStartDeadline and returns, and
// such a thread may still report later (or never).
struct ThreadStart {
  ThreadStart(std::string n, std::function<void()> b) : name(std::move(n)), body(std::move(b)) {}

  const std::string name;
  std::mutex mutex;
  std::condition_variable reported;
  // Guarded by mutex. Taken by the thread when it runs; otherwise by the starter, so that a body
  // that never runs goes down on the starter's thread, as it would had no thread been made.
  std::function<void()> body;
  Verdict verdict = Verdict::kPending;  // guarded by mutex
  std::atomic<int> holders{2};          // the starter and the thread; the last one deletes it
};

void let_go(ThreadStart* start) {
  if (start->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete start;
}

void set_current_thread_name(const std::string& name) {
#if defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  pthread_setname_np(pthread_self(), name.c_str());
#endif
}

// The new thread: names itself, makes its thread-locals ready, and only then tells the starting
// thread whether it runs; a thread the starter gave up on meanwhile does not run. Nothing before
// the body allocates beyond that readiness, throws, or takes a lock that a fork can leave held
// in a child (port/thread_locals.h).
void* thread_trampoline(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  set_current_thread_name(start->name);
  const bool ready = prepare_thread_locals();
  std::function<void()> body;
  {
    std::lock_guard lock(start->mutex);
    if (start->verdict == Verdict::kPending) {
      start->verdict = ready ? Verdict::kRunning : Verdict::kRefused;
      if (ready) body = std::move(start->body);
      start->reported.notify_one();
    }
  }
  let_go(start);
  if (body) body();
  return nullptr;
}

// The thread-local blocks the C library keeps at a stack's top, in whole pages: it maps a stack in
// pages, and a part page at the top would go unused.
size_t thread_locals_pages() {
  const size_t bytes = static_thread_locals_bytes();
  const long page = sysconf(_SC_PAGESIZE);
  if (bytes == 0 || page <= 0) return bytes;
  const auto page_bytes = static_cast<size_t>(page);
  return (bytes + page_bytes - 1) / page_bytes * page_bytes;
}

std::string not_started_text() {
  return "thread did not start within " + std::to_string(kThreadStartDeadline.count()) + "s";
}

}  // namespace

size_t max_thread_name_chars() {
#if defined(__APPLE__)
  return 63;
#else
  return 15;
#endif
}

std::string shorten_thread_name(std::string_view name, size_t max_chars) {
  constexpr std::string_view kPrefix = "qs-";
  if (name.size() > max_chars && name.substr(0, kPrefix.size()) == kPrefix) {
    name.remove_prefix(kPrefix.size());
  }
  if (name.size() > max_chars) name.remove_prefix(name.size() - max_chars);
  return std::string(name);
}

std::string visible_thread_name(std::string_view name) {
  return shorten_thread_name(name, max_thread_name_chars());
}

data_daemon_shared::Result<data_daemon_shared::Unit, std::string> start_detached_thread(
    std::string name, size_t stack_bytes, std::function<void()> body) {
  using data_daemon_shared::Err;
  std::unique_ptr<ThreadStart> made(new (std::nothrow)
                                        ThreadStart(visible_thread_name(name), std::move(body)));
  if (made == nullptr) return Err(system_error_text(ENOMEM));
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return Err(system_error_text(rc));
  if (stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, stack_bytes + thread_locals_pages());
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_trampoline, made.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(system_error_text(rc));
  ThreadStart* start = made.release();  // the thread holds it too from here on

  std::function<void()> not_run;  // a body that does not run, released as this call returns
  Verdict verdict;
  {
    std::unique_lock lock(start->mutex);
    start->reported.wait_for(lock, kThreadStartDeadline,
                             [start] { return start->verdict != Verdict::kPending; });
    if (start->verdict == Verdict::kPending) start->verdict = Verdict::kAbandoned;
    verdict = start->verdict;
    if (verdict != Verdict::kRunning) not_run = std::move(start->body);
  }
  let_go(start);
  if (verdict == Verdict::kAbandoned) return Err(not_started_text());
  if (verdict == Verdict::kRefused) return Err(system_error_text(ENOMEM));
  return data_daemon_shared::Unit{};
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "";
  return buf;
}

}  // namespace data_daemon_bridge::port
