// The command link on the real service names, against the development daemon in another
// process. Each test process has an IPC namespace of its own (support/ipc_sandbox_main.cc), in
// which it and the daemons it starts are alone on those names.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrency/wait_interruption.h"
#include "data_daemon_ipc/publish_subscribe.h"
#include "data_daemon_shared/envelope.h"
#include "data_daemon_shared/query.h"
#include "gtest/gtest.h"
#include "port/host_exit.h"
#include "publisher/ipc_handles.h"
#include "publisher/ipc_handles_cell.h"
#include "publisher/publish.h"
#include "query/daemon_queries.h"
#include "support/child_process.h"

namespace data_daemon_bridge {
namespace {

using data_daemon_bridge::testing::ChildProcess;
using data_daemon_bridge::testing::helper_path;
using namespace data_daemon_shared;
using namespace std::chrono_literals;

std::vector<std::string> dev_daemon_argv(std::vector<std::string> options) {
  options.insert(options.begin(), {DDB_DEV_DAEMON, "--announce-ready"});
  return options;
}

class DevDaemon {
 public:
  explicit DevDaemon(std::vector<std::string> options = {})
      : process_(dev_daemon_argv(std::move(options))) {
    ready_ = process_.wait_for_line("{\"ready\":true}");
  }
  bool ready() const { return ready_; }
  std::optional<std::string> next_line() { return process_.read_line(); }

 private:
  ChildProcess process_;
  bool ready_ = false;
};

// The daemon's line for CancelRecording{robot_id, 0, timestamp_ns}.
std::string cancel_line(const std::string& robot_id, int64_t timestamp_ns) {
  return "{\"variant\":\"CancelRecording\",\"robot_id\":\"" + robot_id +
         "\",\"robot_instance\":0,\"timestamp_ns\":" + std::to_string(timestamp_ns) + "}";
}

Envelope cancel(const std::string& robot_id, int64_t timestamp_ns) {
  return CancelRecording{robot_id, 0, timestamp_ns};
}

// A Data envelope whose encoding is exactly `size` bytes.
Envelope data_of_encoded_size(size_t size) {
  Data data{"arm", 0, "json", std::nullopt, 1, 2, std::nullopt, {}};
  const size_t empty = encode_envelope(data).value().size() - 1;  // less the length byte
  for (size_t payload = size - empty - 3; payload <= size - empty; ++payload) {
    data.payload.assign(payload, 'x');
    if (encode_envelope(data).value().size() == size) return data;
  }
  std::abort();
}

// A publisher released before the subscriber first looked at it takes its undelivered samples
// with it, so every publishing thread below stays alive until the daemon has printed its lines.

TEST(CommandLink, EachThreadsCommandsArriveInItsOrderAndItMakesItsPublisherOnce) {
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  constexpr int kPerThread = 50;
  std::latch all_printed(1);
  auto publish_run = [&all_printed](const std::string& robot_id, uint64_t* ports) {
    for (int i = 0; i < kPerThread; ++i) {
      auto result = publish_envelope(cancel(robot_id, i));
      if (!result) ADD_FAILURE() << publisher_error_text(result.error());
    }
    *ports = ports_made_on_thread();
    all_printed.wait();
  };
  uint64_t builds_a = 0, builds_b = 0;
  std::thread a(publish_run, "a", &builds_a);
  std::thread b(publish_run, "b", &builds_b);

  std::map<std::string, int> next = {{"a", 0}, {"b", 0}};
  for (int line = 0; line < 2 * kPerThread; ++line) {
    auto got = daemon.next_line();
    if (!got) {
      ADD_FAILURE() << "only " << line << " lines";
      break;
    }
    const std::string robot = got->find("\"robot_id\":\"a\"") != std::string::npos ? "a" : "b";
    EXPECT_EQ(*got, cancel_line(robot, next[robot]++));
  }
  all_printed.count_down();
  a.join();
  b.join();
  EXPECT_EQ(builds_a, 1u);
  EXPECT_EQ(builds_b, 1u);
}

// Every send beyond the daemon's 64-envelope buffer is refused at first; each is tried again
// until it is taken, and none is lost or overtaken.
TEST(CommandLink, ADaemonThatReadsSlowerThanTheProducerGetsEveryCommandInOrder) {
  DevDaemon daemon({"--read-delay-us", "200"});
  ASSERT_TRUE(daemon.ready());
  constexpr int kCommands = 300;  // their lines fit in the pipe, read only afterwards
  const uint64_t retries_before = full_buffer_wait_counts().retries;
  for (int i = 0; i < kCommands; ++i) {
    auto result = publish_envelope(cancel("slow", i));
    ASSERT_TRUE(result.ok()) << publisher_error_text(result.error());
  }
  EXPECT_GT(full_buffer_wait_counts().retries, retries_before) << "the buffer was never full";
  for (int i = 0; i < kCommands; ++i) {
    auto line = daemon.next_line();
    ASSERT_TRUE(line.has_value()) << "only " << i << " lines";
    EXPECT_EQ(*line, cancel_line("slow", i));
  }
}

TEST(CommandLink, AThreadThatPublishesAndEndsAtOnceLosesNothing) {
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  constexpr int kThreads = 8;
  std::vector<std::string> expected;
  for (int i = 0; i < kThreads; ++i) {
    // Its set, with the publisher the daemon has yet to connect to, goes at the thread's end.
    std::thread([i] {
      auto result = publish_envelope(cancel("brief", i));
      if (!result) ADD_FAILURE() << publisher_error_text(result.error());
    }).join();
    expected.push_back(cancel_line("brief", i));
  }
  std::vector<std::string> got;
  for (int i = 0; i < kThreads; ++i) {
    auto line = daemon.next_line();
    if (!line) break;
    got.push_back(*line);
  }
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(CommandLink, TheLargestEnvelopeIsPublishedAndOneByteMoreIsRefusedUntouched) {
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  std::thread([&] {
    // Refused before any port is made.
    auto refused = publish_envelope(data_of_encoded_size(MAX_ENVELOPE_BYTES + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(publisher_error_text(refused.error()),
              "envelope payload 1048577 bytes exceeds limit 1048576 bytes");
    EXPECT_EQ(ports_made_on_thread(), 0u);

    auto largest = publish_envelope(data_of_encoded_size(MAX_ENVELOPE_BYTES));
    EXPECT_TRUE(largest.ok()) << publisher_error_text(largest.error());
    EXPECT_TRUE(publish_envelope(cancel("after", 1)).ok());

    auto first = daemon.next_line();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->starts_with("{\"variant\":\"Data\",\"robot_id\":\"arm\""));
    EXPECT_GT(first->size(), 2 * (MAX_ENVELOPE_BYTES - 64)) << "payload hex cut short";
    EXPECT_EQ(daemon.next_line(), cancel_line("after", 1)) << "the refused envelope was sent";
  }).join();
}

TEST(CommandLink, WithNoDaemonAPublishFailsAfterFiveSecondsAndThePublisherIsKept) {
  std::thread([] {
    const auto start = std::chrono::steady_clock::now();
    auto result = publish_envelope(cancel("nobody", 1));
    ASSERT_FALSE(result.ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(publisher_error_text(result.error()),
              "failed to send sample: no data-daemon command subscriber connected within 5s");

    DevDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    EXPECT_TRUE(publish_envelope(cancel("somebody", 2)).ok());
    EXPECT_EQ(daemon.next_line(), cancel_line("somebody", 2)) << "the failed one came late";
    EXPECT_EQ(ports_made_on_thread(), 1u);
  }).join();
}

// The exit's cap on waits for a daemon: a wait already under way ends there, not after its own
// 5 s, and the process then knows that no daemon listens, until a send reaches one.
TEST(CommandLink, UnderTheExitsCapAWaitForADaemonEndsThereAndTheProcessKnowsNoneListens) {
  std::thread([] {
    EXPECT_FALSE(daemon_known_absent());
    const auto start = std::chrono::steady_clock::now();
    std::thread exit([] {
      std::this_thread::sleep_for(300ms);
      cap_subscriber_waits(std::chrono::steady_clock::now());
    });
    auto result = publish_envelope(cancel("nobody", 1));
    exit.join();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(means_no_daemon(result.error()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, COMMAND_SUBSCRIBER_TIMEOUT);
    EXPECT_TRUE(daemon_known_absent());

    lift_subscriber_wait_cap();
    DevDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    EXPECT_TRUE(publish_envelope(cancel("somebody", 2)).ok());
    EXPECT_FALSE(daemon_known_absent());
    EXPECT_EQ(daemon.next_line(), cancel_line("somebody", 2));
  }).join();
}

// The exit's cap is its process's: a child forked while it holds waits for a daemon as any
// process does, here one that starts a second after the child's command.
TEST(CommandLink, AChildForkedWhileTheExitCapsTheWaitsWaitsForADaemonAsAnyProcessDoes) {
  std::thread([] {
    cap_subscriber_waits(std::chrono::steady_clock::now());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(publish_envelope(cancel("forked", 1)).ok() ? 0 : 1);
    std::this_thread::sleep_for(1s);
    DevDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(daemon.next_line(), cancel_line("forked", 1));
    lift_subscriber_wait_cap();
  }).join();
}

// A rival's commands service, made with safe overflow on: ours must have it off, so an open of it
// fails while the rival holds it.
std::pair<data_daemon_ipc::Node, data_daemon_ipc::PortFactoryPublishSubscribe>
misfit_commands_service() {
  auto node = data_daemon_ipc::Node::create().value();
  auto name = data_daemon_ipc::ServiceName::create(kCommandsService).value();
  auto settings = kCommandsServiceSettings;
  settings.enable_safe_overflow = true;
  auto rival = data_daemon_ipc::PortFactoryPublishSubscribe::open_or_create(node, name, settings);
  EXPECT_TRUE(rival.ok()) << rival.error().text;
  return {std::move(node), std::move(rival).value()};
}

TEST(CommandLink, AFailedMakingIsRetriedOnTheNextCallAndASuccessfulOneNeverAgain) {
  std::thread([] {
    {
      const auto rival = misfit_commands_service();
      auto failed = publish_envelope(cancel("x", 1));
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(publisher_error_text(failed.error()),
                "failed to open service: PublishSubscribeOpenOrCreateError::"
                "PublishSubscribeOpenError(IncompatibleOverflowBehavior)");
      EXPECT_FALSE(means_no_daemon(failed.error())) << "a misfit service is no missing daemon";
      EXPECT_EQ(ports_made_on_thread(), 0u);
    }
    // The rival is gone: the next call opens the service and makes the publisher, and never
    // again.
    DevDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    EXPECT_TRUE(publish_envelope(cancel("x", 2)).ok());
    EXPECT_EQ(ports_made_on_thread(), 1u);
    EXPECT_TRUE(publish_envelope(cancel("x", 3)).ok());
    EXPECT_EQ(ports_made_on_thread(), 1u);
    EXPECT_EQ(daemon.next_line(), cancel_line("x", 2));
    EXPECT_EQ(daemon.next_line(), cancel_line("x", 3));
  }).join();
}

// A thread makes only the ports it uses, on the process's one node and services: one that only
// sends commands has no client, one that asks one question has that question's client alone.
TEST(CommandLink, EachThreadMakesOnlyThePortsItUses) {
  DevDaemon daemon({"--version-text", "v3"});
  ASSERT_TRUE(daemon.ready());
  std::thread([] {
    ASSERT_TRUE(publish_envelope(cancel("only-commands", 1)).ok());
    const IpcHandles& handles = thread_ipc_handles();
    EXPECT_TRUE(handles.commands_publisher.has_value());
    for (const auto& client : handles.clients) EXPECT_FALSE(client.has_value());
  }).join();
  std::thread([] {
    auto version = query_daemon_version(20);
    ASSERT_TRUE(version.ok()) << publisher_error_text(version.error());
    EXPECT_EQ(version.value(), "v3");
    const IpcHandles& handles = thread_ipc_handles();
    EXPECT_FALSE(handles.commands_publisher.has_value());
    for (QueryService service :
         {QueryService::kRecordingIds, QueryService::kHealth, QueryService::kVersion}) {
      EXPECT_EQ(handles.clients[static_cast<size_t>(service)].has_value(),
                service == QueryService::kVersion);
    }
    EXPECT_EQ(ports_made_on_thread(), 1u);
  }).join();
}

// Starts `count` processes that each make a commands publisher and end without releasing it, as a
// process that ends by a signal does: their ports hold their slots in the services until their
// nodes are removed as dead. Returns once they have all ended.
void leave_dead_publishers(uint64_t count) {
  int built[2];
  int end[2];
  ASSERT_EQ(pipe(built), 0);
  ASSERT_EQ(pipe(end), 0);
  std::vector<pid_t> children;
  for (uint64_t i = 0; i < count; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(end[1]);
      const char done = commands_publisher(thread_ipc_handles()).ok() ? 'y' : 'n';
      (void)!write(built[1], &done, 1);
      char byte;
      (void)!read(end[0], &byte, 1);  // returns once the parent closes its end
      _exit(0);                       // the set stays unreleased
    }
    children.push_back(child);
  }
  close(end[0]);
  for (size_t i = 0; i < children.size(); ++i) {
    char done = 'n';
    ASSERT_EQ(read(built[0], &done, 1), 1);
    ASSERT_EQ(done, 'y') << "child " << i;
  }
  close(end[1]);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  close(built[0]);
  close(built[1]);
}

// With all 128 of the commands service's publisher slots held by ended processes, a new thread
// still gets one.
TEST(CommandLink, APublisherIsMadeWhileEndedProcessesHoldEveryPublisherSlot) {
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  std::thread([&daemon] {
    leave_dead_publishers(kCommandsServiceSettings.max_publishers);
    auto published = publish_envelope(cancel("after", 1));
    ASSERT_TRUE(published.ok()) << publisher_error_text(published.error());
    EXPECT_EQ(daemon.next_line(), cancel_line("after", 1));
  }).join();
}

// Many threads that make their publishers at once while ended processes hold most of the slots:
// each one that finds no room has the dead nodes removed, and the removals of one process take
// turns, so that none of them returns having removed nothing while another is under way (the IPC
// library lets one thread of a process into a removal at a time and sends the others away
// empty-handed).
TEST(CommandLink, ThreadsMakingPublishersAtOnceWhileEndedProcessesHoldTheirSlotsAllGetOne) {
  constexpr int kThreads = 100;
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  std::thread([] { leave_dead_publishers(kThreads); }).join();
  std::barrier start(kThreads);
  std::barrier built(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto publisher = commands_publisher(thread_ipc_handles());
      if (!publisher) errors[i] = publisher_error_text(publisher.error());
      built.arrive_and_wait();  // every publisher is held until all have been made
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors, std::vector<std::string>(kThreads));
}

// With no daemon the services live only while some process holds them: a process that ends leaves
// them to be removed with its dead node by the next one that removes dead nodes, while another
// one, started once the one before it has its answer, may be opening them. What a process finds
// half created or half removed is no daemon, like the services' absence: a query without a reply,
// a publish (here with no wait) that reached no subscriber.
TEST(CommandLink, ProcessesThatComeAndGoWithNoDaemonTakeServicesInTransitionAsNoDaemon) {
  constexpr int kProcesses = 60;
  const std::string no_subscriber =
      "failed to send sample: no data-daemon command subscriber connected within 5s";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t ending = -1;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // 'n': no daemon, as it should; 'a': an answer; 'e': another error.
      char outcome = 'n';
      if (i % 2 == 0) {
        auto ready = query_health(0.0);
        if (!ready) outcome = 'e';
        if (ready && ready.value()) outcome = 'a';
      } else {
        auto sent = publish_envelope(cancel("churn", i), 0s);
        if (sent) outcome = 'a';
        if (!sent && publisher_error_text(sent.error()) != no_subscriber) outcome = 'e';
      }
      (void)!write(report[1], &outcome, 1);
      _exit(0);
    }
    char outcome = 0;
    ASSERT_EQ(read(report[0], &outcome, 1), 1);
    EXPECT_EQ(outcome, 'n') << "process " << i;
    if (ending > 0) waitpid(ending, nullptr, 0);
    ending = child;
  }
  waitpid(ending, nullptr, 0);
  close(report[0]);
  close(report[1]);
}

TEST(CommandLink, AForkedChildMakesItsOwnLinkAndLeavesTheParentsAlone) {
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  // On a thread of its own, so that no thread of the process holds ports once the test is over.
  std::thread([&daemon] {
    ASSERT_TRUE(publish_envelope(cancel("parent", 1)).ok());
    EXPECT_EQ(daemon.next_line(), cancel_line("parent", 1));
    const uint64_t parent_ports = ports_made_on_thread();

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The inherited publisher was forgotten at the fork: this publish makes a new one, on a
      // node of the child's own.
      const bool published = publish_envelope(cancel("child", 2)).ok();
      const bool rebuilt = ports_made_on_thread() == parent_ports + 1;
      char byte;
      (void)!read(go[0], &byte, 1);  // the parent has seen the envelope arrive
      _exit(published && rebuilt ? 0 : 1);
    }
    EXPECT_EQ(daemon.next_line(), cancel_line("child", 2));
    (void)!write(go[1], "x", 1);
    close(go[0]);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // The parent's publisher still works after the child has gone.
    EXPECT_TRUE(publish_envelope(cancel("parent", 3)).ok());
    EXPECT_EQ(ports_made_on_thread(), parent_ports);
    EXPECT_EQ(daemon.next_line(), cancel_line("parent", 3));
  }).join();
}

// The child's host: past its exit point once the test says so.
std::atomic<bool> CHILD_PAST_EXIT_POINT{false};

// The process's end: one wait for the grace of every set of the process, whichever thread
// delivered last; past the host's exit point, a set that goes is kept at once, without a grace of
// its own, nothing waits, and what each set sent reaches the daemon. In a child, since the probe
// is the process's.
TEST(CommandLink, AProcessWaitsOutTheGraceOfAllItsSetsAndPastItsExitPointKeepsThemUnwaited) {
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  std::thread([&daemon] {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      using Clock = std::chrono::steady_clock;
      port::set_host_exit_probe([] { return CHILD_PAST_EXIT_POINT.load(); });
      // Another thread delivers and keeps its set, as the data publisher thread does.
      std::atomic<bool> published{false};
      std::atomic<Clock::rep> first_sent{0};
      std::thread([&] {
        published = publish_envelope(cancel("exit", 1)).ok();
        first_sent = Clock::now().time_since_epoch().count();
        for (;;) pause();
      }).detach();
      while (first_sent.load() == 0) std::this_thread::sleep_for(1ms);
      wait_out_process_release_grace();
      const bool graced =
          Clock::now() - Clock::time_point(Clock::duration(first_sent.load())) >= kReleaseGrace;
      CHILD_PAST_EXIT_POINT = true;
      Clock::time_point second_sent;
      std::thread([&] {
        published = publish_envelope(cancel("exit", 2)).ok() && published;
        second_sent = Clock::now();
      }).join();  // its set goes as the thread ends
      const bool waited_at_its_end = Clock::now() - second_sent >= kReleaseGrace;
      wait_out_process_release_grace();
      const bool waited_past_the_point = Clock::now() - second_sent >= kReleaseGrace;
      _exit(!published ? 1 : !graced ? 2 : waited_at_its_end ? 3 : waited_past_the_point ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // 1: a publish failed; 2: the process's wait ended before the other thread's grace; 3: the
    // second thread's end waited out a grace of its own; 4: the process's wait waited past the
    // exit point.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(daemon.next_line(), cancel_line("exit", 1));
    EXPECT_EQ(daemon.next_line(), cancel_line("exit", 2));
  }).join();
}

// A call made from a signal handler that a wait of the same thread ran (the Python surface's
// interrupt check runs them) uses the thread's link as it is; the wait then ends at the check's
// word, and what it had not sent is never sent.
TEST(CommandLink, ACallMadeFromAWaitsInterruptCheckUsesTheSameLinkAndTheWaitEndsSendingNothing) {
  std::thread([] {
    struct Nested {
      bool ran = false;
      std::string outcome;
    } nested;
    const InterruptScope scope(
        [](void* context) {
          auto& n = *static_cast<Nested*>(context);
          if (n.ran) return true;
          n.ran = true;
          auto version = query_daemon_version(0);
          n.outcome = !version          ? publisher_error_text(version.error())
                      : version.value() ? *version.value()
                                        : "none";
          return false;  // this handler raised nothing: the wait goes on
        },
        &nested);
    const auto start = std::chrono::steady_clock::now();
    auto result = publish_envelope(cancel("never", 1));  // no daemon: it waits
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(std::holds_alternative<PublisherError::Interrupted>(result.error().value));
    EXPECT_LT(std::chrono::steady_clock::now() - start, COMMAND_SUBSCRIBER_TIMEOUT);
    EXPECT_EQ(nested.outcome, "none");
    EXPECT_EQ(ports_made_on_thread(), 2u);  // the publisher, and the nested call's client
  }).join();
  // A daemon that starts now gets nothing of the interrupted command.
  DevDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  std::thread([&daemon] {
    ASSERT_TRUE(publish_envelope(cancel("after", 2)).ok());
    EXPECT_EQ(daemon.next_line(), cancel_line("after", 2));
  }).join();
}

TEST(CommandLink, The129thThreadGetsTheLibrarysPublisherLimitError) {
  constexpr int kHolders = 128;
  std::barrier built(kHolders + 1);
  std::barrier release(kHolders + 1);
  std::vector<std::thread> holders;
  std::atomic<int> failures{0};
  std::latch services_made(1);
  for (int i = 0; i < kHolders; ++i) {
    holders.emplace_back([&, i] {
      auto publisher = commands_publisher(thread_ipc_handles());
      if (!publisher) {
        ++failures;
        ADD_FAILURE() << publisher_error_text(publisher.error());
      }
      if (i == 0) services_made.count_down();
      built.arrive_and_wait();
      release.arrive_and_wait();
    });
    // The first thread creates the service; the others find it made.
    if (i == 0) services_made.wait();
  }
  built.arrive_and_wait();
  EXPECT_EQ(failures.load(), 0);
  if (failures.load() == 0) {
    std::thread([] {
      auto publisher = commands_publisher(thread_ipc_handles());
      ASSERT_FALSE(publisher.ok());
      EXPECT_EQ(publisher_error_text(publisher.error()),
                "failed to create publisher: PublisherCreateError::ExceedsMaxSupportedPublishers");
    }).join();
  }
  release.arrive_and_wait();
  for (auto& t : holders) t.join();
}

// iceoryx2 puts its own handlers in place of the host's only when a node that handles termination
// requests is waited on. The module never waits on a node, so the handlers alone cannot tell
// whether its nodes would: the test asks the node too.
TEST(CommandLink, TheHostsSignalHandlersStayInPlace) {
  // A host's handlers, installed before the module first publishes, as Python's are.
  struct sigaction ours {};
  ours.sa_handler = [](int) {};
  sigemptyset(&ours.sa_mask);
  const int host_signals[] = {SIGINT, SIGTERM};
  struct sigaction saved[2];
  for (int i = 0; i < 2; ++i) sigaction(host_signals[i], &ours, &saved[i]);
  // Signals the host left alone; iceoryx2 would take these too if it installed its handlers.
  const int untouched[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGTSTP};
  struct sigaction before[4];
  for (int i = 0; i < 4; ++i) sigaction(untouched[i], nullptr, &before[i]);

  {
    DevDaemon daemon;
    ASSERT_TRUE(daemon.ready());
    std::thread([] {
      EXPECT_TRUE(publish_envelope(cancel("signals", 1)).ok());
      // The process link's node is made as every node of the module is.
      auto node = data_daemon_ipc::Node::create();
      ASSERT_TRUE(node.ok());
      EXPECT_FALSE(node.value().handles_termination_requests());
    }).join();
  }

  for (int i = 0; i < 2; ++i) {
    struct sigaction now {};
    sigaction(host_signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, ours.sa_handler) << "signal " << host_signals[i];
    sigaction(host_signals[i], &saved[i], nullptr);
  }
  for (int i = 0; i < 4; ++i) {
    struct sigaction now {};
    sigaction(untouched[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << untouched[i];
  }
}

TEST(CommandLink, TheLibrarysLogGoesToTheEventSinkAndNeverToStderr) {
  // Separate processes, each making its first port: the library reports then which
  // configuration file it loaded, or warns that it found none.
  ChildProcess silent({helper_path("link_probe")}, ChildProcess::Stderr::Merge);
  EXPECT_EQ(silent.read_line(), "built");
  EXPECT_EQ(silent.read_line(), std::nullopt) << "more output than the probe's own";
  EXPECT_EQ(silent.wait(), 0);

  ChildProcess with_sink({helper_path("link_probe"), "--sink"}, ChildProcess::Stderr::Merge);
  std::vector<std::string> lines;
  while (auto line = with_sink.read_line()) lines.push_back(*line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "built");
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.ends_with(" data_daemon_bridge::ipc | iceoryx2 log");
                         }),
            lines.end());
}

// One request on `client`; the first response, if one comes within `limit`.
std::optional<std::vector<uint8_t>> ask(const data_daemon_ipc::Client& client,
                                        const std::vector<uint8_t>& request,
                                        std::chrono::milliseconds limit) {
  auto loan = client.loan_slice_uninit(request.size());
  if (!loan) return std::nullopt;
  std::copy(request.begin(), request.end(), loan.value().payload_mut().begin());
  auto pending = data_daemon_ipc::send(std::move(loan).value());
  if (!pending) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto response = pending.value().receive();
    if (response && response.value()) {
      auto payload = response.value()->payload();
      return std::vector<uint8_t>(payload.begin(), payload.end());
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// The calling thread's client on a query service.
const data_daemon_ipc::Client& client(QueryService service) {
  auto made = query_client(thread_ipc_handles(), service);
  if (!made) {
    ADD_FAILURE() << publisher_error_text(made.error());
    std::abort();
  }
  return *made.value();
}

TEST(DevDaemonQueries, AnswersEachQueryWithTheValuesOfItsOptions) {
  const auto recording_request =
      encode_recording_id_request(RecordingIdRequest{"arm", 0, 1'700'000'000}).value();
  const auto id_request = encode_request_id(42).value();
  {
    DevDaemon daemon({"--ready-value", "7", "--version-text", "v9", "--recording-id", "rec-1"});
    ASSERT_TRUE(daemon.ready());
    std::thread([&] {
      auto health = ask(client(QueryService::kHealth), id_request, 20s);
      ASSERT_TRUE(health.has_value());
      EXPECT_EQ(decode_health_reply(*health).value(), (HealthReply{7, 42}));
      auto version = ask(client(QueryService::kVersion), id_request, 20s);
      ASSERT_TRUE(version.has_value());
      EXPECT_EQ(decode_version_reply(*version).value(), (VersionReply{42, "v9"}));
      auto recording = ask(client(QueryService::kRecordingIds), recording_request, 20s);
      ASSERT_TRUE(recording.has_value());
      EXPECT_EQ(decode_recording_id_reply(*recording).value(), "rec-1");
    }).join();
  }
  {
    // Defaults, and a delay: nothing within the first 100 ms, the answer after that.
    DevDaemon daemon({"--reply-delay-ms", "300"});
    ASSERT_TRUE(daemon.ready());
    std::thread([&] {
      EXPECT_FALSE(ask(client(QueryService::kHealth), id_request, 100ms).has_value());
      auto health = ask(client(QueryService::kHealth), id_request, 20s);
      ASSERT_TRUE(health.has_value());
      EXPECT_EQ(decode_health_reply(*health).value(), (HealthReply{1, 42}));
      auto recording = ask(client(QueryService::kRecordingIds), recording_request, 20s);
      ASSERT_TRUE(recording.has_value());
      EXPECT_EQ(decode_recording_id_reply(*recording).value(), std::nullopt);
    }).join();
  }
}

}  // namespace
}  // namespace data_daemon_bridge
