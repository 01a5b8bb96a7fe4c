#include "publisher/delivery_ticket.h"

#include <atomic>
#include <utility>

namespace data_daemon_bridge {

namespace {

// Monotonic sums, so that the threads that make tickets and those that release them never write
// the same cache line: what is undelivered is their difference.
struct alignas(64) Sums {
  std::atomic<uint64_t> items{0};
  std::atomic<uint64_t> frames{0};
};

// Owner: the process (delivery_ticket.h). Tickets made before the cut, and those released.
constinit Sums MADE;
constinit Sums RELEASED;
// Read by every ticket made, written once: on a line of its own.
alignas(64) constinit std::atomic<bool> CUT{false};

}  // namespace

DeliveryTicket::DeliveryTicket(uint32_t items, uint32_t frames)
    : items_(items), frames_(frames), before_cut_(!CUT.load(std::memory_order_relaxed)) {
  if (!before_cut_) return;
  if (items_ != 0) MADE.items.fetch_add(items_, std::memory_order_relaxed);
  if (frames_ != 0) MADE.frames.fetch_add(frames_, std::memory_order_relaxed);
}

DeliveryTicket DeliveryTicket::for_items(uint32_t items) { return DeliveryTicket(items, 0); }

DeliveryTicket DeliveryTicket::for_frames(uint32_t frames) { return DeliveryTicket(0, frames); }

DeliveryTicket::DeliveryTicket(DeliveryTicket&& other) noexcept
    : items_(std::exchange(other.items_, 0)),
      frames_(std::exchange(other.frames_, 0)),
      before_cut_(other.before_cut_) {}

DeliveryTicket& DeliveryTicket::operator=(DeliveryTicket&& other) noexcept {
  if (this != &other) {
    release();
    items_ = std::exchange(other.items_, 0);
    frames_ = std::exchange(other.frames_, 0);
    before_cut_ = other.before_cut_;
  }
  return *this;
}

bool DeliveryTicket::cut_off() const {
  return !empty() && before_cut_ && CUT.load(std::memory_order_relaxed);
}

bool DeliveryTicket::joins(const DeliveryTicket& other) const {
  return empty() || other.empty() || before_cut_ == other.before_cut_;
}

void DeliveryTicket::join(DeliveryTicket&& other) {
  if (other.empty()) return;
  if (empty()) before_cut_ = other.before_cut_;
  items_ += std::exchange(other.items_, 0);
  frames_ += std::exchange(other.frames_, 0);
}

void DeliveryTicket::forfeit() {
  items_ = 0;
  frames_ = 0;
}

void DeliveryTicket::release() {
  if (!before_cut_) return;
  // Release: a reader that sees this sees the ticket's making as well.
  if (items_ != 0) RELEASED.items.fetch_add(std::exchange(items_, 0), std::memory_order_release);
  if (frames_ != 0) RELEASED.frames.fetch_add(std::exchange(frames_, 0), std::memory_order_release);
}

void cut_off_undelivered() { CUT.store(true, std::memory_order_relaxed); }

Undelivered undelivered_before_cut() {
  // Released first: a release seen here comes with its ticket's making, so that no difference
  // counts a release without the making it balances.
  const uint64_t released_items = RELEASED.items.load(std::memory_order_acquire);
  const uint64_t released_frames = RELEASED.frames.load(std::memory_order_acquire);
  return {MADE.items.load(std::memory_order_relaxed) - released_items,
          MADE.frames.load(std::memory_order_relaxed) - released_frames};
}

void reset_delivery_ledger_after_fork() {
  MADE.items.store(0, std::memory_order_relaxed);
  MADE.frames.store(0, std::memory_order_relaxed);
  RELEASED.items.store(0, std::memory_order_relaxed);
  RELEASED.frames.store(0, std::memory_order_relaxed);
  CUT.store(false, std::memory_order_relaxed);
}

}  // namespace data_daemon_bridge
