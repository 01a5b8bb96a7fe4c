/*
 * Tests the publisher thread that drain_data_publisher, get_or_spawn_data_publisher and
 * cached_data_publisher_sender start on first use. set_data_publisher_thread_starter_for_testing
 * swaps in the thread start, so each test can count starts, refuse them or stall them. Each case
 * runs inside run_in_child and passes only when the child reports "exit 0". The cases cover racing
 * first calls, a failed start followed by a retry, forks after a start, and a fork while a start
 * is stalled.
 */
#include "publisher/data_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "port/thread.h"
#include "support/event_capture.h"
#include "support/forked_child.h"

// Every test runs its publisher in a forked child, so each starts from a process without one.
namespace data_daemon_bridge {
namespace {

using data_daemon_shared::Err;
using data_daemon_shared::Result;
using data_daemon_shared::Unit;
using testing::run_in_child;

// Counts the starts that pass through counting_starter. Because it is a global, a forked process
// begins with its parent's count.
std::atomic<int> spawns{0};

// Refuses any start not named "qs-data-publisher" or not asking for kDataPublisherStackBytes, so a
// wrong name or stack size turns into a failed start and a failed check. Otherwise it counts the
// start and hands it to port::start_detached_thread.
Result<Unit, std::string> counting_starter(std::string name, size_t stack_bytes,
                                           std::function<void()> body) {
  if (name != "qs-data-publisher") return Err("unexpected thread name " + name);
  if (stack_bytes != kDataPublisherStackBytes) {
    return Err("expected a stack of its own, not " + std::to_string(stack_bytes) + " bytes");
  }
  spawns.fetch_add(1);
  return port::start_detached_thread(std::move(name), stack_bytes, std::move(body));
}

// Refuses every start with a fixed error text, which the log checks expect to find in each event's
// "error" field.
Result<Unit, std::string> failing_starter(std::string, size_t, std::function<void()>) {
  return Err(std::string("Resource temporarily unavailable"));
}

PublisherItem sample() { return {PublisherItem::Json{JsonSample{}}}; }

// Eight threads make two calls each, so answered reaches 16 only if every call in every thread
// succeeded, while spawns stays 1 only if the race started a single thread.
TEST(DataPublisher, RacingFirstCallersStartOneThread) {
  const std::string ended = run_in_child([] {
    set_data_publisher_thread_starter_for_testing(counting_starter);
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // The latch releases all eight threads together, so their first calls race for the start.
        start.arrive_and_wait();
        if (drain_data_publisher()) answered.fetch_add(1);
        // The thread's end is cached for its next calls.
        if (cached_data_publisher_sender()) answered.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    CHILD_CHECK(answered.load() == 2 * kThreads);
    CHILD_CHECK(spawns.load() == 1);
    // A later call from the main thread reuses the running thread instead of starting another.
    CHILD_CHECK(drain_data_publisher());
    CHILD_CHECK(spawns.load() == 1);
    return 0;
  });
  EXPECT_EQ(ended, "exit 0");
}

TEST(DataPublisher, FailedStartDropsTheItemLogsAndLetsTheNextCallRetry) {
  const std::string ended = run_in_child([] {
    testing::EventCapture capture;
    set_data_publisher_thread_starter_for_testing(failing_starter);
    // With the starter refusing, the send fails and the item is dropped rather than kept for a
    // later start.
    CHILD_CHECK(!get_or_spawn_data_publisher().send(sample()).ok());
    CHILD_CHECK(!drain_data_publisher());  // returns at once: nothing to wait for
    CHILD_CHECK(!cached_data_publisher_sender().has_value());
    const auto events = capture.events("data_daemon_bridge::publisher");
    CHILD_CHECK(events.size() == 2);  // one a failed start
    // Each event carries the spawn-failure message and the starter's own error text.
    for (const auto& e : events) {
      CHILD_CHECK(e.level == EventLevel::Error);
      CHILD_CHECK(e.target == "data_daemon_bridge::publisher");
      CHILD_CHECK(e.message == "failed to spawn data publisher thread; dropping sample");
      CHILD_CHECK(e.field("error") == "Resource temporarily unavailable");
    }

    // Once starts succeed again, the next drain starts the thread, so an earlier failed start does
    // not block later ones.
    set_data_publisher_thread_starter_for_testing(counting_starter);
    CHILD_CHECK(drain_data_publisher());
    CHILD_CHECK(spawns.load() == 1);
    CHILD_CHECK(cached_data_publisher_sender().has_value());
    return 0;
  });
  EXPECT_EQ(ended, "exit 0");
}

TEST(DataPublisher, ForkedChildStartsItsOwnThreadAndChannel) {
  const std::string ended = run_in_child([] {
    set_data_publisher_thread_starter_for_testing(counting_starter);
    CHILD_CHECK(drain_data_publisher());
    CHILD_CHECK(cached_data_publisher_sender().has_value());
    CHILD_CHECK(spawns.load() == 1);

    // The grandchild inherits a cached end and a singleton naming its parent's thread.
    const std::string grandchild = run_in_child([] {
      // Right after the fork, the grandchild reports no cached sending end, though its parent's
      // thread had one.
      CHILD_CHECK(!cached_data_publisher_sender().has_value());
      // The grandchild inherited the child's count of 1, and resetting it lets the next check
      // count only the grandchild's own start.
      spawns.store(0);
      CHILD_CHECK(drain_data_publisher());
      CHILD_CHECK(spawns.load() == 1);
      return 0;
    });
    // A grandchild failure becomes exit status 2, so the outer EXPECT_EQ sees it.
    if (grandchild != "exit 0") return 2;

    CHILD_CHECK(drain_data_publisher());  // the parent's thread is untouched
    CHILD_CHECK(spawns.load() == 1);
    return 0;
  });
  EXPECT_EQ(ended, "exit 0");
}

// Holds DATA_PUBLISHER's lock (the start happens under it) until `release_start` is set.
std::atomic<bool> start_entered{false};
// The main thread sets this only after the forked child has returned, so the fork happens while
// the start is still stalled.
std::atomic<bool> release_start{false};

// Marks that the start has begun, then sleeps in 1 ms steps until release_start is set, and only
// then starts the thread.
Result<Unit, std::string> stalling_starter(std::string name, size_t stack_bytes,
                                           std::function<void()> body) {
  start_entered.store(true);
  while (!release_start.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port::start_detached_thread(std::move(name), stack_bytes, std::move(body));
}

TEST(DataPublisher, ForkWhileAnotherThreadHoldsTheLockLeavesTheChildUsable) {
  const std::string ended = run_in_child([] {
    set_data_publisher_thread_starter_for_testing(stalling_starter);
    // holder stays inside stalling_starter, under the publisher's lock, until release_start is
    // set.
    std::thread holder([] { (void)drain_data_publisher(); });
    while (!start_entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string child = run_in_child(
        [] {
          set_data_publisher_thread_starter_for_testing(counting_starter);
          CHILD_CHECK(drain_data_publisher());
          // Here spawns is 1 because stalling_starter never counts, so the child inherited 0 and
          // counted only its own start, made while its parent's start was stalled.
          CHILD_CHECK(spawns.load() == 1);
          return 0;
        },
        30);

    release_start.store(true);
    holder.join();
    CHILD_CHECK(child == "exit 0");
    // After the release, the stalled start completes and the parent's publisher answers as well.
    CHILD_CHECK(drain_data_publisher());
    return 0;
  });
  EXPECT_EQ(ended, "exit 0");
}

}  // namespace
}  // namespace data_daemon_bridge
