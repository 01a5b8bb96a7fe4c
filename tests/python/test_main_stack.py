"""The main thread's stack, which the module makes deeper at import: the import and a first session
on the main thread hold where the stack is not the kernel's (under valgrind, which runs the
program on a stack of its own) and where a lowered stack limit leaves the stack no room to grow."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import PACKAGE_ROOT, WAIT_S

skip_under_asan = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                     reason="valgrind cannot run AddressSanitizer's runtime")

HERE = os.path.dirname(os.path.abspath(__file__))

# argv[1]: the package root, argv[2]: the robot_id. A first session on the main thread.
SESSION = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    robot_id = sys.argv[2]
    bridge.start_recording(robot_id, 0)
    bridge.log_joints(robot_id, 0, "JOINT_POSITIONS", "arm", [0.5, 1.5], 10)
    bridge.log_json(robot_id, 0, "STATE", "gripper", b"{}", 11)
    bridge.log_frame(robot_id, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 12)
    bridge.stop_recording(robot_id, 0)
    bridge.flush_source(robot_id, 0)
    print("done", flush=True)
""")


def valgrind_command(tool):
    valgrind = shutil.which("valgrind")
    assert valgrind, "valgrind is not installed (scripts/setup.sh installs it)"
    command = [valgrind, f"--tool={tool}", "--error-exitcode=99", "-q"]
    if tool == "memcheck":
        command.append("--suppressions=" + os.path.join(HERE, "cpython.supp"))
    return command


# One session each: a program under valgrind runs some fifty times slower.
@skip_under_asan
@pytest.mark.parametrize("tool", ["none", "memcheck"])
def test_a_first_session_on_the_main_thread_runs_under_valgrind(tool, daemon):
    robot_id = f"valgrind-{tool}"
    # The system allocator, so that memcheck sees every object's memory.
    done = subprocess.run(
        valgrind_command(tool) + [sys.executable, "-c", SESSION, PACKAGE_ROOT, robot_id],
        cwd=daemon.sandbox.path, env=daemon.child_env(PYTHONMALLOC="malloc"),
        capture_output=True, text=True, timeout=WAIT_S * 10)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "done\n", done.stderr

    received = []
    while received[-1:] != ["SourceFlushed"]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == robot_id and envelope["variant"] != "VideoHeartbeat":
            received.append(envelope["variant"])
    # The chunk may be sealed for want of frames before the stop, at a program's slow pace.
    assert [variant for variant in received if variant != "VideoChunkReady"] == [
        "StartRecording", "BatchedData", "Data", "StopRecording", "SourceFlushed"]
    assert received.count("VideoChunkReady") == 1


# A program that lowers its stack limit below what its stack already holds (the environment
# alone fills eight pages): the stack may not grow at all.
@pytest.mark.parametrize("limit_kib", [4, 16, 32])
def test_the_import_holds_under_a_lowered_stack_limit(limit_kib, daemon):
    script = textwrap.dedent("""
        import resource, sys
        resource.setrlimit(resource.RLIMIT_STACK,
                           (int(sys.argv[2]) * 1024, resource.getrlimit(resource.RLIMIT_STACK)[1]))
        sys.path.insert(0, sys.argv[1])
        from quillspan.data_daemon import _data_bridge
    """)
    env = daemon.child_env(DDB_FILLER="x" * 30_000)
    for _ in range(3):
        done = subprocess.run(
            [sys.executable, "-c", script, PACKAGE_ROOT, str(limit_kib)], cwd=daemon.sandbox.path,
            env=env, capture_output=True, text=True, timeout=WAIT_S)
        assert done.returncode == 0, (done.returncode, done.stderr)
