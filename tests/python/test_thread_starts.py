"""The starts of the module's threads, each in a producer process of its own (so that its
threads start afresh): a thread is refused only for want of the thread-local storage it touches
itself, a start that does not report in time fails instead of holding the call up, and each thread
has the stack it needs whatever the process's stack limit and its libraries' thread-local
storage."""
import os
import resource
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


def run_producer(daemon, script, *args, before_import="", preexec_fn=None, **env):
    """Runs script after PRELUDE in a process of its own, beside the daemon, with before_import
    ahead of PRELUDE and preexec_fn run in the child before it starts the interpreter; returns
    its stdout and its stderr's lines."""
    program = textwrap.dedent(before_import) + PRELUDE + textwrap.dedent(script)
    done = subprocess.run(
        [sys.executable, "-c", program, str(PACKAGE_ROOT), *args], cwd=daemon.sandbox.path,
        env=daemon.child_env(**env), preexec_fn=preexec_fn, capture_output=True, text=True,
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
# than the address space) and which no thread touches, loaded before the module or after it: a
# thread of the module is not refused for it, nor asks for a stack that holds it. The frame and the
# sample reach the daemon, and no line says a thread failed to start.
@pytest.mark.parametrize("loaded", ["before the module", "after the module"])
def test_a_large_thread_local_block_of_another_library_refuses_no_thread(loaded, daemon):
    load = """
        import ctypes, sys
        ctypes.CDLL(sys.argv[2])
    """
    script = """
        bridge.log_frame("large-block", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
        bridge.log_json("large-block", 0, "STATE", "gripper", b"{}", 5)
        bridge.flush_source("large-block", 0)
        print("flushed")
    """
    library = SUPPORT / "liblarge_thread_local_block.so"
    if loaded == "before the module":
        stdout, stderr = run_producer(daemon, script, str(library), before_import=load)
    else:
        stdout, stderr = run_producer(daemon, load + script, str(library))
    assert (stdout, stderr) == ("flushed\n", [])
    assert robot_envelopes(daemon, "large-block", ("SourceFlushed", None))[-3:] == [
        ("Data", 5), ("VideoChunkReady", [3]), ("SourceFlushed", None)]


def lowered_stack_limit(kib):
    """A preexec_fn that lowers the soft RLIMIT_STACK, from which the C library takes the default
    size of a thread's stack as the interpreter starts."""
    def lower():
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        resource.setrlimit(resource.RLIMIT_STACK, (kib * 1024, hard))
    return lower


def preloaded_static_block():
    """Preloads a library with a 256 KiB thread-local block, which the C library makes at the top
    of every thread's stack, after what the run preloads already (the sanitizer's runtime)."""
    library = str(SUPPORT / "libstatic_thread_local_block.so")
    return {"LD_PRELOAD": " ".join(filter(None, [os.environ.get("LD_PRELOAD"), library]))}


# The module's own threads send the samples, joint batches and chunk announcements (the data
# publisher, which makes its link to the daemon on its own stack), write the chunks and their
# images, and write the event lines. Each has a stack of a size of its own, of which the
# thread-local blocks the C library keeps at the stack's top take nothing. A main thread with a
# stack limit this low could not make its own link, so the session sends no command.
@pytest.mark.parametrize("preexec_fn, env", [
    pytest.param(lowered_stack_limit(160), {}, id="RLIMIT_STACK 160 KiB"),
    pytest.param(lowered_stack_limit(200), {}, id="RLIMIT_STACK 200 KiB"),
    pytest.param(lowered_stack_limit(256), {}, id="RLIMIT_STACK 256 KiB"),
    pytest.param(None, preloaded_static_block(), id="256 KiB of thread-locals at each stack's top"),
])
def test_the_module_threads_have_the_stacks_they_need(preexec_fn, env, daemon):
    robot = "own-stacks"
    script = f"""
        bridge.log_joints("{robot}", 0, "JOINT_POSITIONS", "arm", [0.5, 1.5], 1)
        bridge.log_json("{robot}", 0, "STATE", "gripper", b"{{}}", 2)
        bridge.log_frame("{robot}", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
        bridge.flush_source("{robot}", 0)
        print("flushed")
    """
    stdout, stderr = run_producer(daemon, script, preexec_fn=preexec_fn, **env)
    assert (stdout, stderr) == ("flushed\n", [])
    assert robot_envelopes(daemon, robot, ("SourceFlushed", None)) == [
        ("BatchedData", 1), ("Data", 2), ("VideoChunkReady", [3]), ("SourceFlushed", None)]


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
