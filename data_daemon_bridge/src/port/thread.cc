#include "port/thread.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "port/system_error.h"
#include "port/thread_locals.h"

namespace data_daemon_bridge::port {

namespace {

// What the starting thread hands the new one, on the starting thread's stack: the new thread
// takes what it needs out of it before it reports, and never touches it after.
struct ThreadStart {
  ThreadStart(const std::string& n, std::function<void()> b) : name(n), body(std::move(b)) {}

  const std::string& name;
  std::function<void()> body;
  std::mutex mutex;
  std::condition_variable reported;
  bool done = false;     // guarded by mutex
  bool running = false;  // guarded by mutex; the thread's verdict once done
};

void set_current_thread_name(const std::string& name) {
#if defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  pthread_setname_np(pthread_self(), name.c_str());
#endif
}

// The new thread: names itself, makes its thread-locals ready, and only then tells the starting
// thread whether it runs. Nothing before the body allocates or throws.
void* thread_trampoline(void* arg) {
  auto& start = *static_cast<ThreadStart*>(arg);
  set_current_thread_name(start.name);
  const bool running = prepare_thread_locals();
  std::function<void()> body;
  if (running) body = std::move(start.body);
  {
    std::lock_guard lock(start.mutex);
    start.done = true;
    start.running = running;
    start.reported.notify_one();  // under the lock: the starter cannot be gone yet
  }
  if (running) body();
  return nullptr;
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
  const std::string visible = visible_thread_name(name);
  ThreadStart start(visible, std::move(body));
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return Err(system_error_text(rc));
  if (stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_trampoline, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(system_error_text(rc));
  std::unique_lock lock(start.mutex);
  start.reported.wait(lock, [&] { return start.done; });
  if (!start.running) return Err(system_error_text(ENOMEM));
  return data_daemon_shared::Unit{};
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "";
  return buf;
}

}  // namespace data_daemon_bridge::port
