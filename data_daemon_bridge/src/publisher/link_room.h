// Room in a service for the process's node or a thread's port, as one making of them sees it.
//
// A service without room may be held by dead nodes (of processes that ended without releasing
// their ports), whose removal frees it at once, or by the ports of threads that ended within
// kReleaseGrace, of this process or another one, each of which frees its room once its grace is
// over. So a making that finds no room has what dead nodes left removed (once), and then tries
// again every kRoomPause until kRoomWait has passed since it first found none: only a service
// that holds as many live ports as it takes outlasts that. The rule is the same for every making,
// whatever the ones before it found.
#pragma once

#include <chrono>
#include <optional>

namespace data_daemon_bridge {

class LinkRoom {
 public:
  // `interruptible`: whether the pauses end when the calling thread's interrupt check asks
  // (concurrency/wait_interruption.h); not where a lock is held.
  explicit LinkRoom(bool interruptible) : interruptible_(interruptible) {}

  // Removes what dead nodes left, unless this making did already; true when it ran now.
  bool remove_dead_once();

  enum class Next { kTryAgain, kGiveUp, kInterrupted };
  // After a step found no room: try again (the removal ran, or after a pause within the wait),
  // give up (the wait is over), or stop (interrupted during the pause).
  Next after_no_room();

 private:
  const bool interruptible_;
  bool removed_ = false;
  std::optional<std::chrono::steady_clock::time_point> wait_ends_;  // set by the first wait
};

}  // namespace data_daemon_bridge
