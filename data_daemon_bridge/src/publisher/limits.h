// The command link's limits.
#pragma once

#include <chrono>
#include <cstdint>

namespace data_daemon_bridge {

// The largest encoded envelope that is published; exactly this many bytes pass. The commands
// publisher can loan no more (Static allocation).
inline constexpr uint64_t MAX_ENVELOPE_BYTES = 1'048'576;

// How long a publish keeps trying while its send reaches no subscriber, and the pause between
// two such attempts.
inline constexpr std::chrono::seconds COMMAND_SUBSCRIBER_TIMEOUT{5};
inline constexpr std::chrono::milliseconds COMMAND_RETRY_INTERVAL{10};

// How long an open of a service is tried again while another participant creates or removes
// it (a thread or process that ends releases the services it alone held), and the pause between
// two tries. A creation or removal is a few file and shared-memory operations; a service still
// in transition after this is taken as no daemon, whose services nobody holds.
inline constexpr std::chrono::milliseconds kServiceTransitionWait{200};
inline constexpr std::chrono::milliseconds kServiceTransitionPause{2};

// How long a making of the process's node or a thread's port waits for room in a service that has
// none, and the pause between two tries (link_room.h). The ports of threads that ended hold theirs
// for the release grace, and a moment more while they are released.
inline constexpr std::chrono::milliseconds kRoomWait{1000};
inline constexpr std::chrono::milliseconds kRoomPause{2};

// iceoryx2 0.8.1 connects a subscriber to a publisher only when the subscriber next looks at the
// service. A publisher released before the daemon has looked once takes every sample it sent with
// it, although each send counted the daemon; so does one whose process ended, once another process
// has removed the dead process's resources. So a thread whose publisher delivered a command within
// the last kReleaseGrace waits out the rest of it before its ports are released: a thread that
// publishes just before it ends loses nothing, and pays at most kReleaseGrace once, at its end. A
// process about to end waits out the grace of all its ports together
// (ProcessLink::wait_out_release_grace), so that the daemon connects while it is alive.
inline constexpr std::chrono::milliseconds kReleaseGrace{500};

// How long a process about to end waits, beyond the grace, for the ports of ended threads to be
// released: a release is a few file and shared-memory operations.
inline constexpr std::chrono::milliseconds kReleaseWork{500};

// The first pause after a send refused by a full subscriber buffer; it doubles with each refusal
// in a row, up to the retry interval. Short, so that a daemon that is only behind gets the next
// envelope soon after it made room: at 64 envelopes a buffer, a fixed 10 ms pause would cap
// delivery near 6,400 a second whatever the daemon could take.
inline constexpr std::chrono::microseconds kFullBufferFirstBackoff{20};

}  // namespace data_daemon_bridge
