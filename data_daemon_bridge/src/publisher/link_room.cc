/*
 * Decides, for one making that found no room, whether to try again, give up or stop, removing dead
 * nodes once before any pause.
 */
#include "publisher/link_room.h"

#include <thread>

#include "concurrency/wait_interruption.h"
#include "data_daemon_ipc/node.h"
#include "publisher/limits.h"

namespace data_daemon_bridge {

bool LinkRoom::remove_dead_once() {
  if (removed_) return false;
  removed_ = true;
  data_daemon_ipc::cleanup_dead_nodes();
  return true;
}

LinkRoom::Next LinkRoom::after_no_room() {
  if (remove_dead_once()) return Next::kTryAgain;
  const auto now = std::chrono::steady_clock::now();
  // Timed from the first no-room after the removal ran, so the removal's own retry uses none of
  // kRoomWait.
  if (!wait_ends_) wait_ends_ = now + kRoomWait;
  if (now >= *wait_ends_) return Next::kGiveUp;
  if (!interruptible_) {
    std::this_thread::sleep_for(kRoomPause);
  } else if (sleep_interruptibly_for(kRoomPause) == WaitEnd::kInterrupted) {
    return Next::kInterrupted;
  }
  return Next::kTryAgain;
}

}  // namespace data_daemon_bridge
