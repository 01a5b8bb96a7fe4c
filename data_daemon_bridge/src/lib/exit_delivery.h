// What the module does as its process ends normally (interpreter_exit.h says when): what the
// process's calls queued is delivered to a daemon that is up, the daemon gets the time to connect
// to the process's publishers, and the queued event lines go out. With the interpreter lock
// released; bounded by kExitBudget in all, once per process, whichever hooks run it.
//
// Delivering means the data publisher's channel drained, and the video writer's frames written,
// every open chunk sealed and announced (as the idle sweep would, without waiting for the chunks
// to go idle; no SourceFlushed is sent, which only flush_source sends), with those announcements
// drained after them. Nothing is started for it: a process without a writer or a data publisher
// thread has nothing of theirs to deliver.
//
// No daemon may be listening. The exit waits for one at most kExitSubscriberWait, and not at all
// once the process knows that none listens (publish.h: daemon_known_absent); then the frames are
// not written either, since nothing could announce their chunks.
//
// When the time for delivery is over, the exit cuts off what was handed over until then
// (delivery_ticket.h): what has not reached the daemon by then never does, but for what the data
// publisher is sending at that moment, which may still arrive within the grace. After the release
// grace, one WARN event counts it, if anything ("exit budget spent; dropping what is left",
// fields items: samples and flush markers, frames: frames in no announced chunk), as the ledger
// holds it: what was dropped with an event of its own is not counted again, and the exit's own
// barriers count for nothing.
#pragma once

#include <chrono>

namespace data_daemon_bridge {

// All of the exit's waits together: delivery, the release grace, the event lines.
inline constexpr std::chrono::milliseconds kExitBudget{3000};

// How long the exit's deliveries wait for a daemon that may not be there, from the exit's start.
inline constexpr std::chrono::milliseconds kExitSubscriberWait{500};

// Any thread but the module's own, with no lock of the module held. The first call in a process
// is its exit; every later one (a spawned multiprocessing worker's atexit after its threading
// hook, a program's real exit after it ran its exit callbacks early) returns at once. Never
// throws.
void finish_before_exit() noexcept;

}  // namespace data_daemon_bridge
