"""Video frames end to end: log_frame, flush_source and cancel_recording against the development
daemon in another process, with the chunk files it is told about decoded by ffmpeg."""
import multiprocessing
import os
import pathlib
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from quillspan.data_daemon import _data_bridge as bridge

from conftest import WAIT_S, unknown_uid

STALLED = ("video logging stalled: the data daemon is not draining the spool backlog (frame "
           "rejected after 1s of backpressure)")


def depth_to_rgb(depth):
    """The colour code of depth samples (metres): 0 to 10 m spread over 24 bits, R high."""
    v = depth.astype(np.float32)
    nan = np.isnan(v)
    v = np.clip(np.where(nan, np.float32(0), v), np.float32(0), np.float32(10))
    q = (v / np.float32(10)) * np.float32(16_777_215)
    code = np.where(nan, 0, np.floor(q)).astype(np.uint32)
    return np.stack([(code >> 16) & 0xFF, (code >> 8) & 0xFF, code & 0xFF], -1).astype(np.uint8)


def chunk_path(root, chunk):
    return (pathlib.Path(root) / ".rgb_spool" / chunk["robot_id"] / str(chunk["robot_instance"])
            / chunk["data_type"] / chunk["name"]
            / f"chunk_{chunk['chunk_start_ns']}_{chunk['writer_thread_id']}.nut")


def decode(path):
    """Every frame of a chunk file as ffmpeg decodes it, as RGB24 bytes."""
    done = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", str(path),
         "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, timeout=WAIT_S, check=True)
    return done.stdout


def until_flushed(daemon, robot_id, robot_instance=0):
    """The video envelopes of one source, in arrival order, up to and including its
    SourceFlushed."""
    received = []
    while True:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") != robot_id or envelope.get("robot_instance") != robot_instance:
            continue
        if envelope["variant"] in ("VideoChunkReady", "SourceFlushed", "VideoHeartbeat"):
            received.append(envelope)
        if envelope["variant"] == "SourceFlushed":
            return received


def chunks_of(envelopes, name=None):
    return [e for e in envelopes
            if e["variant"] == "VideoChunkReady" and name in (None, e["name"])]


def rgb_frame(seed, width=32, height=24):
    return np.random.default_rng(seed).integers(0, 256, (height, width, 3), np.uint8)


def log_rgb(robot_id, name, pixels, timestamp_ns, instance=0, **extra):
    height, width = pixels.shape[:2]
    bridge.log_frame(robot_id, instance, "RGB_IMAGES", name, width, height, "uint8", pixels,
                     timestamp_ns, **extra)


def test_two_cameras_of_one_source(daemon, recordings_root):
    robot = "e2e"
    rng = np.random.default_rng(7)
    rgb, depth, stamps = [], [], []
    base = time.time_ns()
    bridge.start_recording(robot, 0)
    for k in range(6):
        stamps.append(base + k * 33_333_333)
        rgb.append(rgb_frame(k))
        d = rng.uniform(-1, 12, (12, 16)).astype(np.float32)
        d[0, k] = np.nan
        depth.append(d)
        # Seconds given for the colour camera only: the depth camera gets timestamp_ns / 1e9.
        log_rgb(robot, "front", rgb[-1], stamps[-1], timestamp_s=k * 0.5)
        # Depth travels as its raw bytes: a float array itself is no byte buffer.
        bridge.log_frame(robot, 0, "DEPTH_IMAGES", "front_depth", 16, 12, "float32",
                         d.view(np.uint8), stamps[-1])
    bridge.stop_recording(robot, 0)
    bridge.flush_source(robot, 0)

    envelopes = until_flushed(daemon, robot)
    assert envelopes[-1]["variant"] == "SourceFlushed"
    assert envelopes[-1]["producer_pid"] == os.getpid()
    heartbeats = [e for e in envelopes if e["variant"] == "VideoHeartbeat"]
    assert heartbeats and heartbeats[0]["producer_pid"] == os.getpid()

    for name, frames, expected_rgb, seconds in [
            ("front", rgb, rgb, [k * 0.5 for k in range(6)]),
            ("front_depth", depth, [depth_to_rgb(d) for d in depth], [s / 1e9 for s in stamps])]:
        chunks = chunks_of(envelopes, name)
        assert sum(c["frame_count"] for c in chunks) == len(frames), name  # nothing missing
        chunk = chunks[0]
        assert len(chunks) == 1
        assert chunk["dtype"] == ("Rgb8" if name == "front" else "DepthF32")
        assert (chunk["width"], chunk["height"]) == (frames[0].shape[1], frames[0].shape[0])
        assert chunk["producer_pid"] == os.getpid()
        assert chunk["frame_timestamps_ns"] == stamps
        assert chunk["frame_timestamps_s"] == seconds
        offsets = chunk["frame_offsets_us"]
        assert offsets[0] == 0 and offsets == sorted(offsets)
        path = chunk_path(recordings_root, chunk)
        assert path.stat().st_size == chunk["bytes_written"]
        assert decode(path) == b"".join(f.tobytes() for f in expected_rgb), name


def test_geometry_change_and_flush_without_stream(daemon, recordings_root):
    robot = "geometry"
    log_rgb(robot, "cam", rgb_frame(1, 4, 4), 1_000)
    log_rgb(robot, "cam", rgb_frame(2, 4, 4), 2_000)
    log_rgb(robot, "cam", rgb_frame(3, 2, 6), 3_000)
    bridge.flush_source(robot, 0)
    chunks = chunks_of(until_flushed(daemon, robot))
    assert [(c["width"], c["height"], c["frame_count"]) for c in chunks] == [(4, 4, 2), (2, 6, 1)]
    for chunk in chunks:
        assert len(decode(chunk_path(recordings_root, chunk))) == (
            chunk["width"] * chunk["height"] * 3 * chunk["frame_count"])

    # A source that never logged a frame: only SourceFlushed, and flushing again is the same.
    for _ in range(2):
        bridge.flush_source("nobody", 3)
        assert [e["variant"] for e in until_flushed(daemon, "nobody", 3)] == ["SourceFlushed"]


def test_half_float_depth_travels_as_its_bytes(daemon):
    robot = "half"
    depth = np.full((480, 640), 1.0, np.float16)
    with pytest.raises(BufferError) as refused:
        bridge.log_frame(robot, 0, "DEPTH_IMAGES", "d", 640, 480, "float16", depth, 1)
    assert str(refused.value) == "buffer contents are not compatible with u8"
    # Seconds absent or None: timestamp_ns / 1e9.
    bridge.log_frame(robot, 0, "DEPTH_IMAGES", "d", 640, 480, "float16", depth.view(np.uint8),
                     1_500_000_000, timestamp_s=None)
    bridge.log_frame(robot, 0, "DEPTH_IMAGES", "d", 640, 480, "float16",
                     memoryview(depth).cast("B"), 1_500_000_001)
    bridge.flush_source(robot, 0)
    [chunk] = chunks_of(until_flushed(daemon, robot))
    assert (chunk["dtype"], chunk["frame_count"]) == ("DepthF16", 2)
    assert chunk["frame_timestamps_s"] == [1.5, 1.500000001]


def test_raw_byte_limit_seals_at_the_44th_full_hd_frame(daemon):
    robot = "fullhd"
    black = np.zeros((1080, 1920, 3), np.uint8)
    for k in range(45):
        log_rgb(robot, "cam", black, k * 1_000_000)
    bridge.flush_source(robot, 0)
    assert [c["frame_count"] for c in chunks_of(until_flushed(daemon, robot))] == [44, 1]


def test_idle_chunk_is_sealed_about_five_seconds_after_its_start(daemon):
    robot = "idle"
    log_rgb(robot, "cam", rgb_frame(1), 1_000)
    while True:
        envelope = daemon.next_envelope(timeout=WAIT_S)
        if envelope["variant"] == "VideoChunkReady" and envelope["robot_id"] == robot:
            break
    assert time.time_ns() - envelope["chunk_start_ns"] >= 5_000_000_000
    assert envelope["frame_count"] == 1


def test_cancel_keeps_the_files_and_announces_nothing(daemon, recordings_root):
    robot = "cancelled"
    frames = [rgb_frame(k, 8, 8) for k in range(3)]
    for k, pixels in enumerate(frames):
        log_rgb(robot, "cam", pixels, k)
    before = time.time_ns()
    assert bridge.cancel_recording(robot, 0) is None
    after = time.time_ns()
    while True:
        envelope = daemon.next_envelope()
        assert envelope["variant"] not in ("VideoChunkReady", "SourceFlushed")
        if envelope["variant"] == "CancelRecording":
            break
    assert envelope["robot_id"] == robot
    assert before <= envelope["timestamp_ns"] <= after

    stream = pathlib.Path(recordings_root) / ".rgb_spool" / robot / "0" / "RGB_IMAGES" / "cam"
    [kept] = list(stream.iterdir())
    assert decode(kept) == b"".join(f.tobytes() for f in frames)

    # The next frame opens a new chunk, announced by the next flush.
    log_rgb(robot, "cam", frames[0], 10)
    bridge.flush_source(robot, 0)
    chunks = chunks_of(until_flushed(daemon, robot))
    assert [c["frame_count"] for c in chunks] == [1]
    assert len(list(stream.iterdir())) == 2


BACKPRESSURE = textwrap.dedent("""
    import os, sys, time
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    spool = os.path.join(os.environ["QUILLSPAN_DAEMON_RECORDINGS_ROOT"], ".rgb_spool")
    os.makedirs(spool, exist_ok=True)
    backlog = os.path.join(spool, "backlog")
    with open(backlog, "wb") as f:
        f.truncate(600 * 1024 * 1024)  # sparse: its length is what counts
    frame = bytes(12)
    def log():
        bridge.log_frame("stalled", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", frame, 1)
    # The writer measures the spool when it starts; frames queued before that pass.
    for attempt in range(200):
        start = time.monotonic()
        try:
            log()
        except bridge.LoggingStalledError as e:
            print(type(e).__mro__[1].__name__, time.monotonic() - start, str(e), sep="|")
            break
        time.sleep(0.05)
    else:
        print("no stall")
    os.remove(backlog)
    for attempt in range(20):
        try:
            log()
            print("passed")
            break
        except bridge.LoggingStalledError:
            pass
    else:
        print("still stalled")
    sys.stdout.flush()
    os._exit(0)
""")


def test_spool_over_budget_stalls_then_frames_pass_again(tmp_path):
    package_root = next(p for p in sys.path if p.endswith(f"python{sys.version_info[0]}."
                                                          f"{sys.version_info[1]}"))
    env = dict(os.environ, QSM_SPOOL_LIMIT="1", QUILLSPAN_DAEMON_RECORDINGS_ROOT=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", BACKPRESSURE, package_root], env=env,
                          capture_output=True, text=True, timeout=WAIT_S * 4)
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout + done.stderr
    base, elapsed, text = lines[0].split("|")
    assert base == "RuntimeError"
    assert float(elapsed) >= 1.0
    assert text == STALLED
    assert lines[1] == "passed"


UNRESOLVED = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    os.setuid(int(sys.argv[2]))  # a user without a password-database entry, hence no home
    def log():
        try:
            bridge.log_frame("r", 0, "RGB_IMAGES", "cam", 1, 1, "uint8", bytes(3), 1)
            print("accepted")
        except RuntimeError as e:
            print(type(e).__name__, e, sep="|")
    log()
    log()
    os.environ["QUILLSPAN_DAEMON_RECORDINGS_ROOT"] = "/tmp"  # too late: resolved once
    log()
    print(bridge.flush_source("r", 0))
    sys.stdout.flush()
    os._exit(0)
""")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to become a user without a home")
def test_unresolved_recordings_root_refuses_every_frame():
    uid = unknown_uid()
    package_root = next(p for p in sys.path if p.endswith(f"python{sys.version_info[0]}."
                                                          f"{sys.version_info[1]}"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("HOME", "QUILLSPAN_DAEMON_RECORDINGS_ROOT", "QUILLSPAN_DAEMON_DB_PATH")}
    done = subprocess.run([sys.executable, "-c", UNRESOLVED, package_root, str(uid)], env=env,
                          cwd="/", capture_output=True, text=True, timeout=WAIT_S)
    refusal = ("RuntimeError|could not determine the user's home directory; set "
               "QUILLSPAN_DAEMON_RECORDINGS_ROOT (or QUILLSPAN_DAEMON_DB_PATH) to an absolute path")
    assert done.stdout.splitlines() == [refusal, refusal, refusal, "None"], done.stderr


def child_logs_and_flushes(robot):
    for k in range(2):
        log_rgb(robot, "cam", rgb_frame(100 + k, 8, 8), 100 + k)
    bridge.flush_source(robot, 0)


# AddressSanitizer's allocator is not fork-safe: a child forked while one of the parent's threads
# holds its lock waits forever at its first allocation. The plain build runs this test.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator is not fork-safe with threads running")
@pytest.mark.parametrize("how", ["os.fork", "multiprocessing"])
def test_forked_child_writes_its_own_chunks(daemon, recordings_root, how):
    robot = f"fork-{how}"
    parent_frames = [rgb_frame(k, 8, 8) for k in range(5)]
    for k in range(3):
        log_rgb(robot, "cam", parent_frames[k], k)  # the parent's chunk is open at the fork

    if how == "os.fork":
        child = os.fork()
        if child == 0:
            try:
                child_logs_and_flushes(robot)
            finally:
                os._exit(0)
        os.waitpid(child, 0)
    else:
        process = multiprocessing.get_context("fork").Process(
            target=child_logs_and_flushes, args=(robot,))
        process.start()
        process.join(WAIT_S)
        child = process.pid
        assert process.exitcode == 0

    # An idle sweep of the parent may seal its chunk meanwhile: tell chunks apart by process.
    envelopes = until_flushed(daemon, robot)
    assert envelopes[-1]["producer_pid"] == child
    [child_chunk] = [c for c in chunks_of(envelopes) if c["producer_pid"] == child]
    assert decode(chunk_path(recordings_root, child_chunk)) == b"".join(
        rgb_frame(100 + k, 8, 8).tobytes() for k in range(2))

    for k in range(3, 5):
        log_rgb(robot, "cam", parent_frames[k], k)
    bridge.flush_source(robot, 0)
    envelopes += until_flushed(daemon, robot)
    parent_chunks = [c for c in chunks_of(envelopes) if c["producer_pid"] == os.getpid()]
    assert sum(c["frame_count"] for c in parent_chunks) == 5
    decoded = b""
    for chunk in parent_chunks:
        path = chunk_path(recordings_root, chunk)
        assert path != chunk_path(recordings_root, child_chunk)
        # Not one byte of the child's reached the parent's file.
        assert path.stat().st_size == chunk["bytes_written"]
        decoded += decode(path)
    assert decoded == b"".join(f.tobytes() for f in parent_frames)


ABSOLUTE = ('{} "{}" is an absolute path; chunk files stay below the spool, so pass it without '
            'its leading slash ("camera/color/image_raw" for the topic "/camera/color/image_raw")')
DOT = ('{} "{}" has a "{}" path component; each component of robot_id, data_type and name is a '
       'directory of its own below the spool')

# (argument, value, the refusal's text as a function of the two): "{tmp}" stands for the test's
# own temporary directory, beside the recordings root. The frames that do not name a robot are
# the robot "refused-<id>"'s.
REFUSED_PATH_PARTS = [
    pytest.param("name", "/camera/color/image_raw", ABSOLUTE, id="topic-with-leading-slash"),
    pytest.param("name", "{tmp}/cam", ABSOLUTE, id="absolute-name"),
    pytest.param("name", "/{tmp}//cam", ABSOLUTE, id="double-slash-name"),
    pytest.param("robot_id", "{tmp}/refused-robot", ABSOLUTE, id="absolute-robot-id"),
    pytest.param("data_type", "/RGB_IMAGES", ABSOLUTE, id="absolute-data-type"),
    # Four levels up from a name's directory is the recordings root, five its parent.
    pytest.param("name", "../../../../refused-beside-spool", DOT, id="name-up-to-root"),
    pytest.param("name", "cam/../../../../../refused-outside", DOT, id="name-up-past-root"),
    pytest.param("name", "..", DOT, id="name-parent"),
    pytest.param("name", "cam/..", DOT, id="name-ends-in-parent"),
    pytest.param("name", ".", DOT, id="name-dot"),
    pytest.param("name", "./cam", DOT, id="name-leading-dot"),
    pytest.param("name", "cam/./depth", DOT, id="name-inner-dot"),
    pytest.param("name", "cam/.", DOT, id="name-trailing-dot"),
    pytest.param("robot_id", "..", DOT, id="robot-id-beside-spool"),
    pytest.param("robot_id", "../../refused-robot", DOT, id="robot-id-outside"),
    pytest.param("robot_id", "refused-fleet/./arm", DOT, id="robot-id-inner-dot"),
    pytest.param("data_type", "../RGB_IMAGES", DOT, id="data-type-up"),
]


def tree(top):
    """Every path below top."""
    found = set()
    for directory, subdirectories, files in os.walk(top):
        found.update(os.path.join(directory, entry) for entry in subdirectories + files)
    return found


@pytest.mark.parametrize("argument, value, refusal", REFUSED_PATH_PARTS)
def test_path_part_that_leaves_its_directory_is_refused(daemon, recordings_root, tmp_path,
                                                        request, argument, value, refusal):
    value = value.replace("{tmp}", str(tmp_path))
    frame = dict(robot_id=f"refused-{request.node.callspec.id}", data_type="RGB_IMAGES",
                 name="cam")
    frame[argument] = value
    component = next((c for c in value.split("/") if c in (".", "..")), None)
    everything = pathlib.Path(recordings_root).parent  # the session's temporary directories
    spool = str(pathlib.Path(recordings_root) / ".rgb_spool")
    before = tree(everything)
    camera_before = os.path.lexists("/camera")

    with pytest.raises(ValueError) as raised:
        bridge.log_frame(frame["robot_id"], 0, frame["data_type"], frame["name"], 2, 2, "uint8",
                         bytes(12), 1_000)
    assert str(raised.value) == refusal.format(argument, value, component)
    # Whatever was queued before the flush is written when it returns.
    bridge.flush_source(frame["robot_id"], 0)

    written = tree(everything) - before
    # Only other tests' chunks, inside the spool; nothing of this frame's anywhere.
    assert not [p for p in written if not p.startswith(spool + os.sep)]
    assert not [p for p in written if "refused" in p]
    assert os.path.lexists("/camera") == camera_before


@pytest.mark.parametrize("robot_id, name", [
    pytest.param("accepted-topic", "camera/color/image_raw", id="topic-without-slash"),
    pytest.param("accepted-trailing", "cam/", id="trailing-slash"),
    pytest.param("accepted-double", "cam//depth", id="double-slash-inside"),
    pytest.param("accepted-dots", "...", id="three-dots"),
    pytest.param("accepted-dotted", ".hidden/..cam../x.", id="dots-in-components"),
    pytest.param("accepted-fleet/arm", "cam", id="nested-robot-id"),
    pytest.param("accepted-arm/", "cam", id="robot-id-trailing-slash"),
])
def test_nested_names_keep_their_directories(daemon, recordings_root, robot_id, name):
    log_rgb(robot_id, name, rgb_frame(1, 4, 4), 1_000)
    bridge.flush_source(robot_id, 0)
    [chunk] = chunks_of(until_flushed(daemon, robot_id))
    assert (chunk["robot_id"], chunk["name"]) == (robot_id, name)
    # The daemon's join of the announced fields, as the module's: each part after a "/" unless
    # the path ends in one already; empty components and trailing slashes stay as they are.
    spool = os.path.join(str(recordings_root), ".rgb_spool")
    path = spool
    for part in (chunk["robot_id"], str(chunk["robot_instance"]), chunk["data_type"],
                 chunk["name"], f"chunk_{chunk['chunk_start_ns']}_{chunk['writer_thread_id']}.nut"):
        path = os.path.join(path, part)
    assert os.path.getsize(path) == chunk["bytes_written"]
    assert os.path.realpath(path).startswith(os.path.realpath(spool) + os.sep)
    assert len(decode(path)) == 4 * 4 * 3
