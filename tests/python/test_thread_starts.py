"""The starts of the module's threads, each in a producer process of its own (so that its
threads start afresh): a thread is refused only for want of the thread-local storage it touches
itself."""
import subprocess
import sys
import textwrap

from conftest import BUILD_DIR, PACKAGE_ROOT, WAIT_S

PRELUDE = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
""")

SUPPORT = BUILD_DIR / "data_daemon_bridge"


def run_producer(daemon, script, *args, **env):
    """Runs script after PRELUDE in a process of its own, beside the daemon; returns its stdout
    and its stderr's lines."""
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(script), str(PACKAGE_ROOT), *args],
        cwd=daemon.sandbox.path, env=daemon.child_env(**env), capture_output=True, text=True,
        timeout=WAIT_S * 2)
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr.splitlines()


def robot_envelopes(daemon, robot, until):
    """The robot's envelopes (heartbeats left out), as (variant, capture times), until the
    robot's last one is `until`."""
    received = []
    while received[-1:] != [until]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") != robot or envelope["variant"] == "VideoHeartbeat":
            continue
        times = envelope.get("frame_timestamps_ns", envelope.get("timestamp_ns"))
        received.append((envelope["variant"], times))
    return received


# A library beside the module whose thread-local block no allocation could ever hold (it is larger
# than the address space) and which no thread touches: a thread of the module is not refused for
# it. The frame and the sample reach the daemon, and no line says a thread failed to start.
def test_a_large_thread_local_block_of_another_library_refuses_no_thread(daemon):
    script = """
        import ctypes
        ctypes.CDLL(sys.argv[2])
        bridge.log_frame("large-block", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
        bridge.log_json("large-block", 0, "STATE", "gripper", b"{}", 5)
        bridge.flush_source("large-block", 0)
        print("flushed")
    """
    library = SUPPORT / "liblarge_thread_local_block.so"
    stdout, stderr = run_producer(daemon, script, str(library))
    assert (stdout, stderr) == ("flushed\n", [])
    assert robot_envelopes(daemon, "large-block", ("SourceFlushed", None))[-3:] == [
        ("Data", 5), ("VideoChunkReady", [3]), ("SourceFlushed", None)]
