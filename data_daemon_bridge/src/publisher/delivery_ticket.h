// What the module was handed and the daemon has not got yet, for the process's exit to count:
// the samples and flush markers queued for the data publisher thread, and every frame from its
// admission to the writer queue until the announcement of the chunk that holds it reaches the
// daemon.
//
// Each of them travels with a DeliveryTicket, moved along with it: from the call into a queue, to
// the thread that handles it, into a chunk, into the chunk's announcement. A ticket counts in the
// process's ledger from when it is made until it is released, when the ticket goes: then what it
// stands for has reached the daemon, or was dropped with an event of its own (a publish that
// failed, a frame that could not be written, a chunk that cancel_recording dropped). So the ledger
// holds exactly what is neither delivered nor reported lost, wherever it is, without anyone
// tracking the stages it passes. What is not the caller's (the barriers, the heartbeats) carries
// an empty ticket.
//
// The exit's cut (cut_off_undelivered): once the exit has spent its time for delivery, every
// ticket made before it is cut off. The data publisher then delivers nothing that carries one: it
// forfeits the ticket, which stays counted. So what the exit reports as dropped
// (undelivered_before_cut) does not reach the daemon after all, while what is handed over after
// the cut (by a program that goes on, say) is delivered as before, and is not counted.
//
// Owner of the ledger: the process. A forked child, a process of its own, starts from an empty
// ledger and no cut (reset_delivery_ledger_after_fork, run by the publisher's fork handler); its
// parent's tickets are never released in it.
#pragma once

#include <cstdint>

namespace data_daemon_bridge {

// Move-only; any thread, one at a time, like what it travels with.
class DeliveryTicket {
 public:
  // Stands for nothing.
  DeliveryTicket() = default;
  // Samples or flush markers; frames.
  static DeliveryTicket for_items(uint32_t items);
  static DeliveryTicket for_frames(uint32_t frames);

  DeliveryTicket(DeliveryTicket&& other) noexcept;
  DeliveryTicket& operator=(DeliveryTicket&& other) noexcept;
  DeliveryTicket(const DeliveryTicket&) = delete;
  DeliveryTicket& operator=(const DeliveryTicket&) = delete;
  ~DeliveryTicket() { release(); }

  bool empty() const { return items_ == 0 && frames_ == 0; }

  // Made before the exit's cut, which has come: what it stands for must not be delivered.
  bool cut_off() const;

  // Whether `other` may join this ticket: both come from the same side of the cut, or one of them
  // stands for nothing. A chunk's frames are announced together, so a chunk never mixes sides.
  bool joins(const DeliveryTicket& other) const;
  // Takes over what `other` stands for. REQUIRES: joins(other).
  void join(DeliveryTicket&& other);

  // Lets go of what it stands for without releasing it: it stays counted as undelivered. For what
  // the cut keeps from the daemon.
  void forfeit();

 private:
  DeliveryTicket(uint32_t items, uint32_t frames);
  void release();

  uint32_t items_ = 0;
  uint32_t frames_ = 0;
  bool before_cut_ = false;  // made before the cut: counted in the ledger
};

struct Undelivered {
  uint64_t items = 0;
  uint64_t frames = 0;
};

// From now on every ticket made until now is cut off, and the tickets made later are not counted.
// The exit's; once per process. Any thread.
void cut_off_undelivered();

// What the tickets made before the cut stand for and have not released: queued, in a thread's
// hands, in an open or unannounced chunk, or forfeited at the cut. Any thread.
Undelivered undelivered_before_cut();

// In a forked child, on the forking thread: an empty ledger, no cut.
void reset_delivery_ledger_after_fork();

}  // namespace data_daemon_bridge
