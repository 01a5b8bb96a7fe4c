// What the module does as its process ends normally (interpreter_exit.h says when): what the
// process's calls queued is delivered to a daemon that is up, the daemon gets the time to connect
// to the process's publishers, and the queued event lines go out. With the interpreter lock
// released; bounded by kExitBudget in all.
//
// Delivering means the data publisher's channel drained, and the video writer's frames written,
// every open chunk sealed and announced (as the idle sweep would, without waiting for the chunks
// to go idle; no SourceFlushed is sent, which only flush_source sends), with those announcements
// drained after them. Nothing is started for it: a process without a writer or a data publisher
// thread has nothing of theirs to deliver.
//
// No daemon may be listening. The exit waits for one at most kExitSubscriberWait, and not at all
// once the process knows that none listens (publish.h: daemon_known_absent); then the frames are
// not written either, since nothing could announce their chunks. What is still queued when the
// budget is spent is left, with one WARN event that counts it ("exit budget spent; dropping what
// is left", fields items and frames).
#pragma once

#include <chrono>

namespace data_daemon_bridge {

// All of the exit's waits together: delivery, the release grace, the event lines.
inline constexpr std::chrono::milliseconds kExitBudget{3000};

// How long the exit's deliveries wait for a daemon that may not be there, from the exit's start.
inline constexpr std::chrono::milliseconds kExitSubscriberWait{500};

// Any thread but the module's own, with no lock of the module held; may run more than once (a
// program that runs its exit callbacks early, a spawned multiprocessing worker). Never throws.
void finish_before_exit() noexcept;

}  // namespace data_daemon_bridge
