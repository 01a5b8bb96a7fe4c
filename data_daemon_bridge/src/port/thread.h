// Named, detached threads with a chosen stack size, and the names the platform shows for them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "data_daemon_shared/result.h"

namespace data_daemon_bridge::port {

// The longest thread name the platform keeps: 15 characters on Linux, 63 on macOS.
size_t max_thread_name_chars();

// The name shortened to at most max_chars characters. Our names have the form "qs-role" or
// "qs-role-{index}"; the distinguishing part is at the end, so a name that is too long first
// loses its "qs-" prefix ("qs-png-compress-0" shows as "png-compress-0") and, if still too long,
// keeps its last max_chars characters. A name that fits is kept whole.
std::string shorten_thread_name(std::string_view name, size_t max_chars);

// shorten_thread_name with this platform's limit: the name a thread given `name` shows.
std::string visible_thread_name(std::string_view name);

// How long a start waits for the new thread to report. Generous: a thread is ready within
// microseconds, and only a thread stuck for good (on a lock that nothing in this process will
// release) or a machine that runs nothing for seconds reaches it.
inline constexpr std::chrono::seconds kThreadStartDeadline{5};

// Starts a detached thread that names itself visible_thread_name(name) and then runs body. Its
// stack holds stack_bytes for the body, the thread's control block (a few KiB) included, and
// beside them the static thread-local storage that the C library keeps at the stack's top
// (port/thread_locals.h), which is added to the size asked for; with 0 it has the platform's
// default size (on Linux one that follows RLIMIT_STACK as the process started) and nothing added.
// Returns once the thread has made its thread-local storage ready (port/thread_locals.h): a thread
// that cannot is no start, and neither is one that has not reported by kThreadStartDeadline; such
// a thread is abandoned, and never runs body should it report later. On failure nothing runs, body
// is released on the calling thread before this returns, and the result carries the error's text.
// The caller may hold a lock that body takes: the thread takes none before it is started.
data_daemon_shared::Result<data_daemon_shared::Unit, std::string> start_detached_thread(
    std::string name, size_t stack_bytes, std::function<void()> body);

// The calling thread's name as the platform shows it ("" if it cannot be read).
std::string current_thread_name();

}  // namespace data_daemon_bridge::port
