"""Threads of the host started with small stacks (threading.stack_size): a thread's first command or
query makes its link to the daemon on its own stack, which runs deep. Such a thread gets the link
or a RuntimeError that says how much stack it lacks, never a signal; its samples and frames, which
the module's own threads send, go on. So does the thread of a child forked from such a thread,
where it is the child's first thread."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import PACKAGE_ROOT, WAIT_S

# argv: the package root, the robot_id, the thread's stack in KiB. The thread asks for the
# daemon's version, starts a recording (capture time 1), logs a sample and a frame and flushes;
# it prints one line for each of the first two: "returned VALUE" or "RuntimeError TEXT".
PRODUCER = textwrap.dedent("""
    import sys, threading
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    robot_id, stack_kib = sys.argv[2], int(sys.argv[3])

    def outcome(function, *args):
        try:
            print("returned", function(*args), flush=True)
        except RuntimeError as error:
            print("RuntimeError", error, flush=True)

    def body():
        outcome(bridge.daemon_version, 0.5)
        outcome(bridge.start_recording, robot_id, 0, None, None, None, 1)
        bridge.log_json(robot_id, 0, "STATE", "gripper", b"{}", 2)
        bridge.log_frame(robot_id, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 3)
        bridge.flush_source(robot_id, 0)

    threading.stack_size(stack_kib * 1024)
    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
""")

TOO_SMALL = re.compile(r"RuntimeError the calling thread's stack is too small for its link to "
                       r"the daemon: (\d+) KiB left, (\d+) KiB needed \((\d+) KiB short\)")


def run_thread(daemon, robot_id, stack_kib):
    """The thread's two printed lines; its process must exit normally."""
    done = subprocess.run(
        [sys.executable, "-c", PRODUCER, PACKAGE_ROOT, robot_id, str(stack_kib)],
        cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True, text=True,
        timeout=WAIT_S * 2)
    assert done.returncode == 0, (done.returncode, done.stderr)
    return done.stdout.splitlines()


def source_envelopes(daemon, robot_id):
    """The robot's envelopes up to its SourceFlushed, by variant, heartbeats left out: the
    thread's own command first, if any, then those of the module's threads in their order (the
    two come on different publishers, in no order between them)."""
    received = []
    while received[-1:] != ["SourceFlushed"]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == robot_id and envelope["variant"] != "VideoHeartbeat":
            received.append(envelope["variant"])
    return sorted(received, key=lambda variant: variant != "StartRecording")


def assert_refused(line, stack_kib):
    refused = TOO_SMALL.fullmatch(line)
    assert refused, line
    left, needed, short = map(int, refused.groups())
    assert left < stack_kib and short == needed - left > 0, line


# The link's making runs about 160 KiB deep: up to 160 KiB it can never fit, above that it may.
@pytest.mark.parametrize("stack_kib", [64, 128, 160, 192, 224, 256])
def test_a_thread_with_a_small_stack_gets_its_link_or_is_told_how_much_it_lacks(stack_kib,
                                                                                daemon):
    robot_id = f"small-stack-{stack_kib}"
    version, start = run_thread(daemon, robot_id, stack_kib)
    if stack_kib <= 160 or version.startswith("RuntimeError"):
        assert_refused(version, stack_kib)
        assert_refused(start, stack_kib)
        expected = ["Data", "VideoChunkReady", "SourceFlushed"]
    else:
        assert (version, start) == ("returned dev", "returned 1")
        expected = ["StartRecording", "Data", "VideoChunkReady", "SourceFlushed"]
    # The samples and frames of the thread, which the module's own threads send, go on.
    assert source_envelopes(daemon, robot_id) == expected


def test_a_thread_with_a_large_enough_stack_gets_its_link(daemon):
    robot_id = "large-enough-stack"
    assert run_thread(daemon, robot_id, 320) == ["returned dev", "returned 1"]
    assert source_envelopes(daemon, robot_id) == ["StartRecording", "Data", "VideoChunkReady",
                                                  "SourceFlushed"]


# argv: the package root, the robot_id, the thread's stack in KiB. The thread asks for the
# daemon's version and forks. The child, whose one thread is the forking one, on the same stack,
# asks for the version and starts a recording; the parent, once the child has ended, says how.
# Each call's line is "WHO returned VALUE" or "WHO RuntimeError TEXT".
FORKER = textwrap.dedent("""
    import os, sys, threading
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    robot_id, stack_kib = sys.argv[2], int(sys.argv[3])

    def outcome(who, function, *args):
        try:
            print(who, "returned", function(*args), flush=True)
        except RuntimeError as error:
            print(who, "RuntimeError", error, flush=True)

    def body():
        outcome("parent", bridge.daemon_version, 0.5)
        child = os.fork()
        if child == 0:
            outcome("child", bridge.daemon_version, 0.5)
            outcome("child", bridge.start_recording, robot_id, 0, None, None, None, 1)
            os._exit(0)
        _, status = os.waitpid(child, 0)
        if os.WIFSIGNALED(status):
            print("child killed by signal", os.WTERMSIG(status), flush=True)
        else:
            print("child exited", os.WEXITSTATUS(status), flush=True)

    threading.stack_size(stack_kib * 1024)
    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
""")

NO_SUBSCRIBER = ("RuntimeError failed to send sample: no data-daemon command subscriber connected "
                 "within 5s")


# The child's check measures the stack its thread runs on, as the parent's does: one too small for
# the link is refused in both (the check once took the child's thread for a main thread on the
# kernel's stack, and the child died of SIGSEGV), one large enough gets its link in both.
@pytest.mark.parametrize("stack_kib", [64, 128, 160, 320])
@pytest.mark.parametrize("with_daemon", [True, False], ids=["daemon", "no daemon"])
def test_a_child_forked_from_a_small_stack_thread_gets_its_link_or_is_told_how_much_it_lacks(
        stack_kib, with_daemon, request, private_ipc_namespace):
    robot_id = f"forked-small-stack-{stack_kib}"
    env = request.getfixturevalue("daemon").child_env() if with_daemon else dict(os.environ)
    done = subprocess.run(
        [sys.executable, "-c", FORKER, PACKAGE_ROOT, robot_id, str(stack_kib)],
        cwd=private_ipc_namespace.path, env=env, capture_output=True, text=True,
        timeout=WAIT_S * 2)
    assert done.returncode == 0, (done.returncode, done.stderr)
    lines = done.stdout.splitlines()
    assert lines[-1] == "child exited 0", (lines, done.stderr)
    outcomes = [line.split(" ", 1) for line in lines[:-1]]
    assert [who for who, _ in outcomes] == ["parent", "child", "child"], lines
    if stack_kib <= 160:
        for _, line in outcomes:
            assert_refused(line, stack_kib)
    elif with_daemon:
        assert [line for _, line in outcomes] == ["returned dev", "returned dev", "returned 1"]
    else:
        assert [line for _, line in outcomes] == ["returned None", "returned None", NO_SUBSCRIBER]
