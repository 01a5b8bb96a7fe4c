#include "query/daemon_queries.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "clock/publish_clock.h"
#include "concurrency/wait_interruption.h"
#include "data_daemon_ipc/node.h"
#include "data_daemon_shared/query.h"
#include "events/events.h"
#include "publisher/ipc_handles_cell.h"
#include "publisher/link_part.h"
#include "query/query_timeout.h"

namespace data_daemon_bridge {

const QueryPacer kRealQueryPacer{
    [] { return std::chrono::steady_clock::now(); },
    [](std::chrono::nanoseconds duration) {
      return sleep_interruptibly_for(duration) != WaitEnd::kInterrupted;
    },
};

namespace {

using data_daemon_ipc::PendingResponse;
using data_daemon_shared::Err;
using Clock = std::chrono::steady_clock;

PublisherError codec(data_daemon_shared::CodecError error) {
  return PublisherError{PublisherError::Codec{error}};
}

// What the queries differ in.
struct QueryKind {
  QueryService service;
  std::chrono::milliseconds reply_window;
  std::chrono::milliseconds retry_interval;
  std::string_view receive_failed;  // the DEBUG event's message
};

constexpr QueryKind kVersionQuery{QueryService::kVersion, QUERY_REPLY_WINDOW, QUERY_RETRY_INTERVAL,
                                  "version receive failed; treating as no reply"};
constexpr QueryKind kHealthQuery{QueryService::kHealth, QUERY_REPLY_WINDOW, QUERY_RETRY_INTERVAL,
                                 "health receive failed; treating as no reply"};
constexpr QueryKind kRecordingIdQuery{QueryService::kRecordingIds, RECORDING_ID_REPLY_WINDOW,
                                      RECORDING_ID_RETRY_INTERVAL,
                                      "recording-id receive failed; treating as no reply"};

// One query, as daemon_queries.h describes it: `request` on the calling thread's client of the
// kind's service until `accept` turns a reply into an answer (or an error), or `deadline` has
// passed. `accept` gives absent for a reply that is "not yet".
template <class T, class Accept>
QueryResult<T> ask(const QueryKind& kind, std::span<const uint8_t> request,
                   std::chrono::nanoseconds timeout, const QueryPacer& pacer, Accept accept) {
  IpcHandles& handles = thread_ipc_handles();
  const Clock::time_point deadline = pacer.now() + timeout;
  std::optional<Clock::time_point> end;  // the deadline, or the first reply window's end
  Clock::time_point next_send = pacer.now();
  std::vector<PendingResponse> in_flight;  // oldest first
  for (;;) {
    Clock::time_point now = pacer.now();
    if (now >= next_send && (!end || now < *end)) {
      next_send = now + kind.retry_interval;  // unless the request reaches a server
      // Asked again while unanswered: a server that died leaves its requests unanswered and itself
      // registered until dead nodes are removed, and this request would go to it again.
      if (!in_flight.empty()) data_daemon_ipc::cleanup_dead_nodes();
      auto client = query_client(handles, kind.service);
      if (client) {
        auto loaned = client.value()->loan_slice_uninit(request.size());
        if (!loaned) {
          return Err(out_of_descriptors(1, "a request")
                         .value_or(PublisherError{PublisherError::Loan{loaned.error().text}}));
        }
        std::copy(request.begin(), request.end(), loaned.value().payload_mut().begin());
        auto pending = data_daemon_ipc::send(std::move(loaned).value());
        if (!pending) {
          return Err(out_of_descriptors(1, "a request")
                         .value_or(PublisherError{PublisherError::Send{pending.error().text}}));
        }
        if (pending.value().number_of_server_connections() > 0) {
          if (in_flight.size() == kRequestsInFlight) in_flight.pop_back();
          in_flight.push_back(std::move(pending).value());
          next_send = now + QUERY_REASK_INTERVAL;
        }
      } else if (!means_no_daemon(client.error())) {
        return Err(client.error());
      }
      if (!end) end = std::max(deadline, now + kind.reply_window);
    }
    for (auto it = in_flight.begin(); it != in_flight.end();) {
      // Asked before the receive: a server answers before it releases the request, so one found
      // gone here has left any answer for the receive to find.
      const bool connected = it->is_connected();
      auto received = it->receive();
      if (!received) {
        // Receiving connects to a server that came since: a descriptor it could not open is no
        // missing reply.
        if (auto short_of = out_of_descriptors(1, "a reply")) return Err(std::move(*short_of));
        emit_event(EventLevel::Debug, kQueryLogTarget, kind.receive_failed,
                   {{"error", received.error().text}});
      } else if (received.value()) {
        QueryResult<T> answer = accept(received.value()->payload());
        if (!answer || answer.value()) return answer;
      } else if (connected) {
        ++it;
        continue;
      }
      // Answered "not yet", unreadable, or released unanswered: ask again after the interval.
      it = in_flight.erase(it);
      next_send = std::min(next_send, pacer.now() + kind.retry_interval);
    }
    now = pacer.now();
    if (now >= *end) return std::optional<T>();
    // Polls while a request is in flight; else sleeps until the next request is due.
    auto wake = std::min(*end, next_send);
    if (!in_flight.empty()) wake = std::min(wake, now + REPLY_POLL_INTERVAL);
    if (!pacer.sleep_for(std::max<Clock::duration>(wake - now, {}))) {
      return Err(PublisherError{PublisherError::Interrupted{}});
    }
  }
  // The requests still in flight are released on the way out; a reply to them is never read.
}

template <class T, class Accept>
QueryResult<T> ask_with_request_id(const QueryKind& kind, double timeout_s, const QueryPacer& pacer,
                                   Accept accept) {
  const auto request_id = static_cast<uint64_t>(publish_clock_ns());
  auto request = data_daemon_shared::encode_request_id(request_id);
  if (!request) return Err(codec(request.error()));
  return ask<T>(kind, request.value(), duration_from_timeout_s(timeout_s), pacer,
                [&](std::span<const uint8_t> bytes) { return accept(bytes, request_id); });
}

}  // namespace

QueryResult<std::string> query_daemon_version(double timeout_s, const QueryPacer& pacer) {
  return ask_with_request_id<std::string>(
      kVersionQuery, timeout_s, pacer,
      [](std::span<const uint8_t> bytes, uint64_t request_id) -> QueryResult<std::string> {
        auto reply = data_daemon_shared::decode_version_reply(bytes);
        if (!reply) return Err(codec(reply.error()));
        if (reply.value().request_id != request_id) return std::optional<std::string>();
        return std::optional<std::string>(std::move(reply.value().version));
      });
}

QueryResult<uint32_t> query_health(double timeout_s, const QueryPacer& pacer) {
  return ask_with_request_id<uint32_t>(
      kHealthQuery, timeout_s, pacer,
      [](std::span<const uint8_t> bytes, uint64_t request_id) -> QueryResult<uint32_t> {
        auto reply = data_daemon_shared::decode_health_reply(bytes);
        if (!reply) return Err(codec(reply.error()));
        if (reply.value().ready_value == 0 || reply.value().request_id != request_id) {
          return std::optional<uint32_t>();
        }
        return std::optional<uint32_t>(reply.value().ready_value);
      });
}

QueryResult<std::string> query_recording_id(std::span<const uint8_t> request, double timeout_s,
                                            const QueryPacer& pacer) {
  return ask<std::string>(kRecordingIdQuery, request, duration_from_timeout_s(timeout_s), pacer,
                          [](std::span<const uint8_t> bytes) -> QueryResult<std::string> {
                            auto reply = data_daemon_shared::decode_recording_id_reply(bytes);
                            if (!reply) return Err(codec(reply.error()));
                            return std::move(reply).value();
                          });
}

}  // namespace data_daemon_bridge
