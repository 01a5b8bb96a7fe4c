"""The starts of the module's threads, each in a producer process of its own (so that its
threads start afresh): a thread is refused only for want of the thread-local storage it touches
itself, and a start that does not report in time fails instead of holding the call up."""
import os
import subprocess
import sys
import textwrap

import pytest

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


# The first data publisher thread is held up in its first allocation (the preloaded
# thread_malloc_faults library, DDB_MALLOC_STALL_THREADS) for longer than a start waits: the call
# that started it returns, its sample dropped with an ERROR line, and the next call starts a thread
# that works. Once released, the first thread reports to nobody and never runs: the channel of the
# dropped sample went with the failed start, and the sample never reaches the daemon.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a preloaded malloc cannot come before the sanitizer's")
def test_a_thread_that_does_not_report_in_time_is_no_start_and_never_runs(daemon):
    stall_s = 8
    script = f"""
        bridge.log_json("slow-start", 0, "STATE", "gripper", b"{{}}", 1)
        bridge.log_json("slow-start", 0, "STATE", "gripper", b"{{}}", 2)
        bridge.flush_source("slow-start", 0)
        time.sleep({stall_s})  # the first thread is released meanwhile
        bridge.log_json("slow-start", 0, "STATE", "gripper", b"{{}}", 3)
        bridge.flush_source("slow-start", 0)
        print("flushed")
    """
    preload = " ".join(filter(None, [str(SUPPORT / "libthread_malloc_faults.so"),
                                     os.environ.get("LD_PRELOAD")]))
    stdout, stderr = run_producer(daemon, script, LD_PRELOAD=preload,
                                  DDB_MALLOC_STALL_THREADS="data-publisher",
                                  DDB_MALLOC_STALL_MS=str(stall_s * 1000))
    assert stdout == "flushed\n"
    assert stderr == ["ERROR data_daemon_bridge::publisher: failed to spawn data publisher thread; "
                      'dropping sample error="thread did not start within 5s"']
    assert robot_envelopes(daemon, "slow-start", ("SourceFlushed", None)) == [
        ("Data", 2), ("SourceFlushed", None)]
    assert robot_envelopes(daemon, "slow-start", ("SourceFlushed", None)) == [
        ("Data", 3), ("SourceFlushed", None)]
    daemon.assert_quiet()
