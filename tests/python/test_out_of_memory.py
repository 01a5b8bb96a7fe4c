"""Memory that runs out: a producer process lowers its own address-space limit.

Under a call, until the call's copy cannot be made: the caller gets MemoryError (an Exception,
which it can catch), nothing of the failed call is queued, and the same call works once the limit
is raised again. On the module's own threads, with a little room left, so that the video writer
cannot open a chunk (its 8 MiB buffer) and the other threads are short of memory as well: the
process goes on, the flush returns, and once the limit is raised the next frame opens a chunk of
its own, which the next flush announces."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD_DIR, PACKAGE_ROOT, WAIT_S

pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's shadow memory does not fit under an address-space limit")

# argv[1]: the package root. Imports the module and defines address_space(), the process's
# address space now, and limit(headroom), which leaves that many bytes of it for what follows.
PRELUDE = textwrap.dedent("""
    import resource, sys
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)

    def limit(headroom):
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, hard))
""")

# argv: the package root, the function ("frame" or "json"), the payload sizes of the call that
# fails and of the call after it. Prints what the failing call raised.
PRODUCER = PRELUDE + textwrap.dedent("""
    kind, failing, after = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    payloads = {size: bytes(size) for size in (failing, after)}  # made while memory lasts

    def call(size):
        if kind == "frame":
            bridge.log_frame("oom", 0, "RGB_IMAGES", "cam", size // 3 // 1024, 1024, "uint8",
                             payloads[size], 1)
        else:
            bridge.log_json("oom", 0, "STATE", "gripper", payloads[size], 1)

    # Room for the call's small allocations, not for its copy of the payload.
    limit(16 << 20)
    try:
        call(failing)
        print("returned")
    except Exception as error:
        print(type(error).__name__)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    call(after)
    bridge.flush_source("oom", 0)
""")

FRAME = 48 << 20  # 16384 x 1024 RGB

# (function, payload bytes of the failing call and of the call after it, what the daemon gets
# from the source up to its flush marker)
CASES = [
    pytest.param("frame", FRAME, FRAME,
                 [("VideoHeartbeat", None), ("VideoChunkReady", (FRAME // 3 // 1024, 1024, 1)),
                  ("SourceFlushed", None)], id="log_frame-pixel-mapping"),
    pytest.param("json", FRAME, 9, [("Data", "00" * 9), ("SourceFlushed", None)],
                 id="log_json-payload-copy"),
]


def summary(envelope):
    if envelope["variant"] == "VideoChunkReady":
        return envelope["variant"], (envelope["width"], envelope["height"], envelope["frame_count"])
    if envelope["variant"] == "Data":
        return envelope["variant"], envelope["payload"]
    return envelope["variant"], None


@pytest.mark.parametrize("kind, failing, after, received", CASES)
def test_memory_error_leaves_nothing_behind(kind, failing, after, received, daemon):
    done = subprocess.run(
        [sys.executable, "-c", PRODUCER, PACKAGE_ROOT, kind, str(failing), str(after)],
        cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True, text=True,
        timeout=WAIT_S * 4)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "MemoryError\n", done.stderr

    source = []
    while not source or source[-1][0] != "SourceFlushed":
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == "oom":
            source.append(summary(envelope))
    assert source == received


# argv: the package root, the levels of calls, the headroom in KiB. A first query on the main
# thread, made that many levels of the interpreter's C calls deep, with the address space used up
# but for the headroom: prints what the query returned or raised.
DEEP_QUERY = PRELUDE + textwrap.dedent("""
    levels, headroom = int(sys.argv[2]), int(sys.argv[3])

    def query():
        limit(headroom << 10)
        try:
            bridge.daemon_version(0.5)
            print("returned", flush=True)
        except RuntimeError as error:  # what the link could not be made whole without
            print("RuntimeError:", error, flush=True)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    def nested(level):  # each level a C call of the interpreter's on the main thread's stack
        return query() if level == 0 else list(map(nested, [level - 1]))[0]

    nested(levels)
""")


# The link's making runs some 160 KiB deep on the calling thread; below the deepest the main
# thread's stack had been, that is growth, which the used-up address space has no room for: the
# thread would die of SIGSEGV, or, since the build checks its stack first, be refused. The stack
# made deeper at import is room enough: the link is made, as far as memory allows.
@pytest.mark.parametrize("levels", [200, 400])
@pytest.mark.parametrize("headroom_kib", [16, 64])
def test_a_deep_first_query_on_the_main_thread_has_its_stack(levels, headroom_kib, daemon):
    done = subprocess.run(
        [sys.executable, "-c", DEEP_QUERY, PACKAGE_ROOT, str(levels), str(headroom_kib)],
        cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True, text=True,
        timeout=WAIT_S * 4)
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stdout == "returned\n" or (
        done.stdout.startswith("RuntimeError: failed to") and "stack" not in done.stdout), (
        done.stdout + done.stderr)


# argv: the package root, the robot_id, the headroom in MiB. A frame, a sample and a flush with
# that little room (a call that raises MemoryError prints it), then, with the limit raised, a
# frame (capture time 7) and a flush.
THREADS_PRODUCER = PRELUDE + textwrap.dedent("""
    robot_id, headroom = sys.argv[2], int(sys.argv[3])

    def call(function, *args):
        try:
            function(*args)
        except MemoryError:
            print("MemoryError", flush=True)

    limit(headroom << 20)
    call(bridge.log_frame, robot_id, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
    call(bridge.log_json, robot_id, 0, "STATE", "gripper", b"{}", 5)
    call(bridge.flush_source, robot_id, 0)
    print("flushed", flush=True)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    bridge.log_frame(robot_id, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 7)
    bridge.flush_source(robot_id, 0)
    print("flushed", flush=True)
""")

# The lines of the module's threads that say memory ran out: an item dropped for it, a thread
# that could not be started, the daemon link's shared memory that could not be mapped.
OUT_OF_MEMORY_MARKS = ("out of memory;", "failed to spawn", "UnableToCreateDataSegment")


# From about 6 MiB up to about 32 MiB of room, what runs short moves from the threads' start to
# the writer's chunk buffer and to the data publisher's shared memory.
@pytest.mark.parametrize("headroom_mib", [6, 8, 10, 12, 15, 18, 20, 25, 32])
def test_module_threads_go_on_when_memory_runs_out(headroom_mib, daemon):
    robot_id = f"oom-threads-{headroom_mib}"
    done = subprocess.run(
        [sys.executable, "-c", THREADS_PRODUCER, PACKAGE_ROOT, robot_id, str(headroom_mib)],
        cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True, text=True,
        timeout=WAIT_S * 4)
    assert done.returncode == 0, done.stderr
    printed = done.stdout.splitlines()
    assert printed[-2:] == ["flushed", "flushed"], done.stdout + done.stderr
    # No case passes without memory running out.
    assert "MemoryError" in printed or any(
        mark in line for line in done.stderr.splitlines() for mark in OUT_OF_MEMORY_MARKS), (
        done.stdout + done.stderr)

    # Whatever of the first part reached the daemon, the frame logged once the limit was raised
    # is the whole of a chunk of its own, and the source's SourceFlushed follows its announcement.
    received = []
    while received[-2:] != [("VideoChunkReady", [7]), ("SourceFlushed", None)]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") != robot_id or envelope["variant"] == "VideoHeartbeat":
            continue
        if envelope["variant"] == "VideoChunkReady":
            assert envelope["frame_count"] == len(envelope["frame_timestamps_ns"]), envelope
            received.append((envelope["variant"], envelope["frame_timestamps_ns"]))
        else:
            received.append((envelope["variant"], None))


# A module thread that gets no memory at all from its first line (the C library's own allocations
# for it included, such as its thread-local blocks): the preloaded thread_malloc_faults library
# fails every malloc of the first thread of a name (DDB_MALLOC_FAULT_THREADS), or, after '+', of
# every thread of it; DDB_CALLOC_FAULT_THREADS does the same to calloc.
MALLOC_FAULTS = BUILD_DIR / "data_daemon_bridge" / "libthread_malloc_faults.so"


def without_memory(daemon, threads="", calloc_threads=""):
    """child_env for a producer whose threads of the given names get no memory from malloc, or
    from calloc."""
    preload = " ".join(filter(None, [str(MALLOC_FAULTS), os.environ.get("LD_PRELOAD")]))
    return daemon.child_env(LD_PRELOAD=preload, DDB_MALLOC_FAULT_THREADS=threads,
                            DDB_CALLOC_FAULT_THREADS=calloc_threads)


# argv: the package root, the robot_id. A frame, a sample and a flush; then a frame (capture time
# 7) and a flush.
TWO_FLUSHES = PRELUDE + textwrap.dedent("""
    robot_id = sys.argv[2]
    bridge.log_frame(robot_id, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
    bridge.log_json(robot_id, 0, "STATE", "gripper", b"{}", 5)
    bridge.flush_source(robot_id, 0)
    bridge.log_frame(robot_id, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 7)
    bridge.flush_source(robot_id, 0)
    print("flushed", flush=True)
""")


# (thread, the line its failed start leaves on stderr)
THREAD_STARTS = [
    ("qs-video-writer", "ERROR data_daemon_bridge::writer: failed to spawn video writer thread; "
                        'dropping frame error="Cannot allocate memory"'),
    ("data-publisher", "ERROR data_daemon_bridge::publisher: failed to spawn data publisher thread; "
                       'dropping sample error="Cannot allocate memory"'),
    ("png-compress-0", "WARN data_daemon_bridge::writer: failed to spawn PNG compression worker "
                       'error="Cannot allocate memory"'),
]


@pytest.mark.parametrize("thread, line", THREAD_STARTS, ids=[t for t, _ in THREAD_STARTS])
def test_a_thread_that_gets_no_memory_is_not_started_and_the_next_one_works(thread, line, daemon):
    robot_id = f"no-memory-{thread}"
    done = subprocess.run(
        [sys.executable, "-c", TWO_FLUSHES, PACKAGE_ROOT, robot_id],
        cwd=daemon.sandbox.path, env=without_memory(daemon, thread), capture_output=True,
        text=True, timeout=WAIT_S * 4)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "flushed\n", done.stderr
    assert line in done.stderr.splitlines(), done.stderr
    # The frame logged after the failed start reaches a chunk, announced before the last flush's
    # marker.
    received = []
    while received[-2:] != [("VideoChunkReady", 7), ("SourceFlushed", None)]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") != robot_id or envelope["variant"] == "VideoHeartbeat":
            continue
        received.append((envelope["variant"], envelope.get("frame_timestamps_ns", [None])[-1]))


# The C library registers a thread_local object's release with calloc on the object's first use in
# a thread, and ends the process when it cannot: the module's own objects of a thread (a PNG
# thread's scratch, the writer's cached end of the data publisher's channel) are released
# otherwise. Without calloc the writer starts no PNG thread and encodes itself.
@pytest.mark.parametrize("threads", [",".join(f"+png-compress-{i}" for i in range(4)),
                                     "+qs-video-writer"], ids=["png-threads", "writer"])
def test_module_threads_whose_first_thread_locals_cannot_be_registered_go_on(threads, daemon):
    done = subprocess.run(
        [sys.executable, "-c", TWO_FLUSHES, PACKAGE_ROOT, "no-calloc"], cwd=daemon.sandbox.path,
        env=without_memory(daemon, calloc_threads=threads), capture_output=True, text=True,
        timeout=WAIT_S * 4)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "flushed\n", done.stderr
    received = []
    while received[-2:] != [("VideoChunkReady", [7]), ("SourceFlushed", None)]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == "no-calloc" and envelope["variant"] != "VideoHeartbeat":
            received.append((envelope["variant"], envelope.get("frame_timestamps_ns")))
    assert received[-5:] == [("Data", None), ("VideoChunkReady", [3]), ("SourceFlushed", None),
                             ("VideoChunkReady", [7]), ("SourceFlushed", None)]


def test_the_lines_of_an_event_log_that_never_started_are_written_at_exit(daemon):
    script = PRELUDE + textwrap.dedent("""
        bridge.log_frame("no-event-log", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
    """)
    done = subprocess.run(
        [sys.executable, "-c", script, PACKAGE_ROOT], cwd=daemon.sandbox.path,
        env=without_memory(daemon, "qs-video-writer,+qs-event-log"), capture_output=True,
        text=True, timeout=WAIT_S * 4)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [THREAD_STARTS[0][1]]


def test_a_callers_thread_without_memory_for_its_first_call_gets_memory_error(daemon):
    # The thread renames itself, with the call made beforehand, so that its allocations fail only
    # under the first name.
    script = PRELUDE + textwrap.dedent("""
        import ctypes, threading
        prctl = ctypes.CDLL(None).prctl
        PR_SET_NAME = 15
        names = {name: ctypes.create_string_buffer(name) for name in (b"no-memory-call", b"caller")}
        outcome = []

        def caller():
            prctl(PR_SET_NAME, names[b"no-memory-call"], 0, 0, 0)
            try:
                bridge.log_json("caller-thread", 0, "STATE", "s", b"{}", 1)
                outcome.append("returned")
            except MemoryError:
                outcome.append("MemoryError")
            prctl(PR_SET_NAME, names[b"caller"], 0, 0, 0)
            bridge.log_json("caller-thread", 0, "STATE", "s", b"{}", 2)
            bridge.flush_source("caller-thread", 0)
            outcome.append("flushed")

        thread = threading.Thread(target=caller)
        thread.start()
        thread.join()
        print(*outcome)
    """)
    done = subprocess.run(
        [sys.executable, "-c", script, PACKAGE_ROOT], cwd=daemon.sandbox.path,
        env=without_memory(daemon, "no-memory-call"), capture_output=True, text=True,
        timeout=WAIT_S * 4)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "MemoryError flushed\n", done.stdout + done.stderr
    received = []
    while received[-1:] != [("SourceFlushed", None)]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == "caller-thread":
            received.append((envelope["variant"], envelope.get("timestamp_ns")))
    assert received == [("Data", 2), ("SourceFlushed", None)]
