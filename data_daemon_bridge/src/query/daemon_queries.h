// The three questions the module asks the daemon, each on its own request-response service, with
// the calling thread's query clients: its version, whether it is ready, and the cloud id of a
// recording.
//
// The time-out is the caller's bound on the whole query, not a window for each reply: a reply
// that arrives before it is the answer, however late within it. A query sends one request and
// waits for its response, asking again only where that response cannot come or says "not yet":
// - the request reached no server (no daemon listens): again after the retry interval, so that
//   a daemon that starts meanwhile gets the next one;
// - the server released it unanswered, or left: again after the retry interval;
// - the answer is not yet the one asked for (health not ready, no recording id yet, another
//   request's id echoed): again after the retry interval;
// - it has waited QUERY_REASK_INTERVAL unanswered (a daemon that is slow, stopped, or died
//   without another process noticing yet): again, once what dead nodes left is removed, keeping
//   the first request too, whose late reply is taken as well; at most kRequestsInFlight are kept.
// So a daemon that answers gets one request per question, or a few when it is slow. The first
// request is sent whatever the time-out, and waited for at least one reply window (20 ms, 40 ms
// for the recording id), so a time-out of 0 still asks once. Errors are returned at once and never
// retried.
//
// Any thread; blocks it by sleeping in polls of REPLY_POLL_INTERVAL, and ends early with
// Interrupted when its interrupt check asks (concurrency/wait_interruption.h). No lock is shared
// with other threads: each thread uses its own clients (publisher/ipc_handles.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "data_daemon_shared/result.h"
#include "publisher/publisher_error.h"

namespace data_daemon_bridge {

inline constexpr std::chrono::milliseconds QUERY_REPLY_WINDOW{20};
inline constexpr std::chrono::milliseconds RECORDING_ID_REPLY_WINDOW{40};
inline constexpr std::chrono::milliseconds REPLY_POLL_INTERVAL{2};
inline constexpr std::chrono::milliseconds QUERY_RETRY_INTERVAL{25};
inline constexpr std::chrono::milliseconds RECORDING_ID_RETRY_INTERVAL{50};
inline constexpr std::chrono::seconds QUERY_REASK_INTERVAL{1};
// Under the IPC library's default of 4 active requests a client, leaving room for a query made
// from a signal handler while another one of the thread waits.
inline constexpr size_t kRequestsInFlight = 2;

template <class T>
using QueryResult = data_daemon_shared::Result<std::optional<T>, PublisherError>;

// The monotonic clock the queries read their deadlines from, and the sleep between their polls,
// which returns false when the calling thread's interrupt check ended it. Tests put in a simulated
// clock that sleeps by advancing itself.
struct QueryPacer {
  std::chrono::steady_clock::time_point (*now)();
  bool (*sleep_for)(std::chrono::nanoseconds duration);
};

// The steady clock, and a sleep of the calling thread that its interrupt check may end.
extern const QueryPacer kRealQueryPacer;

// The daemon's version text; absent when no reply echoing this query's request id came in time.
QueryResult<std::string> query_daemon_version(double timeout_s,
                                              const QueryPacer& pacer = kRealQueryPacer);

// The daemon's non-zero ready value; absent when no such reply echoing this query's request id
// came in time (a ready value of 0 is "not yet").
QueryResult<uint32_t> query_health(double timeout_s, const QueryPacer& pacer = kRealQueryPacer);

// The recording's cloud id (possibly empty); absent when none came in time. `request` is an
// encoded RecordingIdRequest. A reply without an id is "not yet".
QueryResult<std::string> query_recording_id(std::span<const uint8_t> request, double timeout_s,
                                            const QueryPacer& pacer = kRealQueryPacer);

}  // namespace data_daemon_bridge
