// The daemon queries against a daemon side in another process (tests/query_peer.cc) that answers
// late, wrongly, or not at all, and without one.
#include "query/daemon_queries.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data_daemon_ipc/node.h"
#include "data_daemon_shared/query.h"
#include "support/child_process.h"
#include "support/peer_output.h"

namespace data_daemon_bridge {
namespace {

using testing::ChildProcess;
using testing::helper_path;

constexpr const char* kHealth = "quillspan/data_daemon/health";
constexpr const char* kVersion = "quillspan/data_daemon/version";
constexpr const char* kRecordingIds = "quillspan/data_daemon/recording_ids";

class DaemonQueries : public ::testing::Test {
 protected:
  // A query peer on `service` carrying out `actions`, serving once this returns.
  std::unique_ptr<ChildProcess> peer(const char* service, std::vector<std::string> actions) {
    std::vector<std::string> argv = {helper_path("query_peer"), service};
    argv.insert(argv.end(), actions.begin(), actions.end());
    return testing::start_ready_peer(argv);
  }
};

// The requests a peer saw: once it has been stopped, every line it printed, "ready" excluded.
// What the peer left is removed, so that the next peer may serve the service.
std::vector<std::string> requests_seen(ChildProcess& daemon) {
  daemon.signal(SIGKILL);
  (void)daemon.wait();
  data_daemon_ipc::cleanup_dead_nodes();
  std::vector<std::string> seen;
  while (auto line = daemon.read_line(std::chrono::seconds(5))) seen.push_back(*line);
  return seen;
}

// A reply is the answer however late it comes within the time-out, and a daemon that answers late
// is asked once: the query waits for the response of its request instead of asking again.
TEST_F(DaemonQueries, ALateReplyIsTheAnswerAndTheDaemonIsAskedOnce) {
  const auto id_request = data_daemon_shared::encode_recording_id_request({"arm", 1, 150}).value();
  for (const char* delay : {"25", "60", "300"}) {
    SCOPED_TRACE(std::string("reply after ") + delay + " ms");
    {
      auto daemon = peer(kHealth, {std::string("health:9@") + delay});
      auto result = query_health(3);
      ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
      EXPECT_EQ(result.value(), 9u);
      EXPECT_EQ(requests_seen(*daemon).size(), 1u);
    }
    {
      auto daemon = peer(kVersion, {std::string("version:1.2.3@") + delay});
      auto result = query_daemon_version(3);
      ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
      EXPECT_EQ(result.value(), "1.2.3");
      EXPECT_EQ(requests_seen(*daemon).size(), 1u);
    }
    {
      auto daemon = peer(kRecordingIds, {std::string("id:rec-7@") + delay});
      auto result = query_recording_id(id_request, 3);
      ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
      EXPECT_EQ(result.value(), std::optional<std::string>("rec-7"));
      EXPECT_EQ(requests_seen(*daemon).size(), 1u);
    }
  }
}

// A request left unanswered for QUERY_REASK_INTERVAL is asked again (a daemon that restarted
// without anyone noticing has lost it), and the first one's late reply is taken all the same.
TEST_F(DaemonQueries, AnUnansweredRequestIsAskedAgainAfterASecondAndItsLateReplyStillCounts) {
  auto daemon = peer(kVersion, {"version:first@1400", "version:second@1400"});
  auto result = query_daemon_version(5);
  ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
  EXPECT_EQ(result.value(), "first");
  const auto seen = requests_seen(*daemon);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);  // the same request id
}

// A reply that is not yet the answer, and a request released unanswered, are asked again with
// the same request id.
TEST_F(DaemonQueries, HealthSkipsNotReadyForeignAndDroppedRequestsAndResendsTheSameRequestId) {
  auto daemon = peer(kHealth, {"health:0", "health-other:5", "drop", "health:7"});
  auto result = query_health(20);
  ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
  EXPECT_EQ(result.value(), 7u);
  const auto seen = requests_seen(*daemon);
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& request : seen) EXPECT_EQ(request, seen[0]);
}

TEST_F(DaemonQueries, RecordingIdWaitsOutRepliesWithoutAnIdAndTakesAnEmptyOne) {
  const auto request = data_daemon_shared::encode_recording_id_request({"arm", 1, 150}).value();
  auto daemon = peer(kRecordingIds, {"no-id", "no-id", "id:"});
  auto result = query_recording_id(request, 20);
  ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
  EXPECT_EQ(result.value(), std::optional<std::string>(""));
  EXPECT_EQ(requests_seen(*daemon), std::vector<std::string>(3, "request 0361726d02ac02"));
}

// The error of one query, or "ok" when it succeeded. `n` varies the request between calls.
using ErrorOf = std::function<std::string(int n)>;

template <class T>
std::string error_text(const QueryResult<T>& result) {
  if (result.ok()) return "ok";
  EXPECT_TRUE(std::holds_alternative<PublisherError::Codec>(result.error().value));
  return publisher_error_text(result.error());
}

TEST_F(DaemonQueries, AnUndecodableReplyEndsTheQueryAtOnce) {
  const struct {
    const char* service;
    const char* reply;
    const char* text;
    ErrorOf query;
  } cases[] = {
      {kHealth, "bytes:ff", "failed to decode envelope: Hit the end of buffer, expected more data",
       [](int) { return error_text(query_health(20)); }},
      {kVersion, "bytes:0504fffefdfc", "failed to decode envelope: Tried to parse invalid utf-8",
       [](int) { return error_text(query_daemon_version(20)); }},
      {kRecordingIds, "bytes:02",
       "failed to decode envelope: Found an Option discriminant that wasn't 0 or 1",
       [](int n) {
         const auto request =
             data_daemon_shared::encode_recording_id_request({"arm", 1, n}).value();
         return error_text(query_recording_id(request, 20));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    auto daemon = peer(c.service, {c.reply});
    EXPECT_EQ(c.query(1), c.text);
    // No retry: the next request the peer sees is already the second query's own.
    EXPECT_EQ(c.query(2), c.text);
    const auto seen = testing::read_lines(*daemon, 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
  }
}

// A time-out of 0, NaN or below 0 asks once: a request released unanswered is asked again only
// after the retry interval, which comes after the one reply window such a query waits.
TEST_F(DaemonQueries, ATimeOutOfZeroNanOrBelowZeroAsksOnce) {
  auto daemon = peer(kHealth, {"drop"});
  for (double timeout : {0.0, std::numeric_limits<double>::quiet_NaN(), -1.0}) {
    auto result = query_health(timeout);
    ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
    EXPECT_FALSE(result.value().has_value()) << timeout;
  }
  // Each query has its own request id: three queries of one request each.
  const auto seen = requests_seen(*daemon);
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i - 1], seen[i]);
}

// A simulated monotonic clock that moves only when a query sleeps, and the sleeps, in order.
std::chrono::steady_clock::time_point simulated_now{};
std::vector<std::chrono::nanoseconds> simulated_sleeps;
constexpr QueryPacer kSimulated{
    [] { return simulated_now; },
    [](std::chrono::nanoseconds duration) {
      simulated_sleeps.push_back(duration);
      simulated_now += duration;
      return true;
    },
};

// The sleeps in runs: "25ms x4" for four sleeps of 25 ms.
std::string sleep_runs(const std::vector<std::chrono::nanoseconds>& sleeps) {
  std::string text;
  for (size_t i = 0; i < sleeps.size();) {
    size_t n = 1;
    while (i + n < sleeps.size() && sleeps[i + n] == sleeps[i]) ++n;
    if (!text.empty()) text += ", ";
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sleeps[i]).count();
    text += us % 1000 == 0 ? std::to_string(us / 1000) + "ms" : std::to_string(us) + "us";
    if (n > 1) text += " x" + std::to_string(n);
    i += n;
  }
  return text;
}

// With no daemon, a request reaches no server: the query asks again every retry interval (25 ms,
// 50 ms for the recording id), so that a daemon that starts meanwhile gets the next request, and
// ends at its time-out, or after one reply window when that is longer.
TEST_F(DaemonQueries, WithNoDaemonAQueryAsksAgainEveryRetryIntervalUntilItsTimeOut) {
  // The peers of the tests before are dead, but registered as servers until this removal.
  data_daemon_ipc::cleanup_dead_nodes();
  const auto id_request = data_daemon_shared::encode_recording_id_request({"arm", 0, 1}).value();
  using QueryOf = std::function<bool(double timeout_s)>;  // true: ended without an answer
  const struct {
    const char* what;
    double timeout_s;
    QueryOf query;
    const char* sleeps;
  } cases[] = {
      {"health", 0.1,
       [](double t) {
         auto r = query_health(t, kSimulated);
         return r.ok() && !r.value();
       },
       "25ms x4"},
      {"version", 0.1,
       [](double t) {
         auto r = query_daemon_version(t, kSimulated);
         return r.ok() && !r.value();
       },
       "25ms x4"},
      {"recording id", 0.1,
       [&](double t) {
         auto r = query_recording_id(id_request, t, kSimulated);
         return r.ok() && !r.value();
       },
       "50ms x2"},
      {"health, time-out below the reply window", 0.005,
       [](double t) {
         auto r = query_health(t, kSimulated);
         return r.ok() && !r.value();
       },
       "20ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    simulated_now = {};
    simulated_sleeps.clear();
    EXPECT_TRUE(c.query(c.timeout_s));
    EXPECT_EQ(sleep_runs(simulated_sleeps), c.sleeps);
  }
}

TEST_F(DaemonQueries, WithNoDaemonEachQueryReturnsNothingAfterItsTimeOut) {
  const auto id_request = data_daemon_shared::encode_recording_id_request({"arm", 0, 1}).value();
  auto version = query_daemon_version(0.05);
  ASSERT_TRUE(version.ok()) << publisher_error_text(version.error());
  EXPECT_FALSE(version.value().has_value());
  auto health = query_health(0);
  ASSERT_TRUE(health.ok()) << publisher_error_text(health.error());
  EXPECT_FALSE(health.value().has_value());
  auto id = query_recording_id(id_request, 0.1);
  ASSERT_TRUE(id.ok()) << publisher_error_text(id.error());
  EXPECT_FALSE(id.value().has_value());
}

}  // namespace
}  // namespace data_daemon_bridge
