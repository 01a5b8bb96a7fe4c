"""The interpreter's exit while daemon threads are inside module calls: the way an SDK runs its
camera and joint loops. At exit the interpreter ends every thread that asks for its lock back;
the process must still exit cleanly, whatever kind of call each thread was in."""
import os
import re
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import WAIT_S, unknown_uid
from ipc_sandbox import IpcSandbox
from test_video import chunk_path, decode

PACKAGE_ROOT = next(p for p in sys.path
                    if p.endswith(f"python{sys.version_info[0]}.{sys.version_info[1]}"))

# The main thread starts daemon threads that each run CALL for ever, waits until they all run,
# lets them go on a little and returns: the interpreter then exits with them inside the module.
SCRIPT = textwrap.dedent("""
    import os, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    import _bridge_test_hooks as hooks
    SETUP

    FRAME = bytes(2 * 2 * 3)

    class SlowValues:
        # A sequence whose items come from Python code, so that the interpreter may end the
        # thread in the middle of the conversion.
        def __len__(self):
            return 50
        def __getitem__(self, i):
            if i >= 50:
                raise IndexError(i)
            return float(sum(range(200)))

    class SlowIndex:
        # An integer argument whose value comes from Python code.
        def __index__(self):
            return sum(range(2000))

    def call():
        CALL

    started = threading.Barrier(THREADS + 1)

    def loop():
        started.wait()
        while True:
            try:
                call()
            except RuntimeError:
                pass  # no daemon within the wait: the loop goes on, as an SDK's would
            except BaseException as error:
                # A call that failed (the panic type of the module and of the hooks have this
                # name): the loop goes on too.
                if type(error).__name__ != "InvariantPanic":
                    raise

    for _ in range(THREADS):
        threading.Thread(target=loop, daemon=True).start()
    started.wait()
    time.sleep(0.3)
    print("main returns", flush=True)
""")

SAMPLE = 'bridge.log_joints("arm", 0, "JOINT_POSITIONS", "a\\0b", [1.0, 2.0], 1)'
JSON = 'bridge.log_json("arm", 0, "GRIPPER", "g", b"{}", 1)'
FRAME_AND_FLUSH = """
        bridge.log_frame("cam-robot", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", FRAME, 1)
        bridge.flush_source("cam-robot", 0)"""
STALL = """
        try:
            bridge.log_frame("stalled", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", FRAME, 1)
        except bridge.LoggingStalledError:
            pass"""
QUERY = """
        bridge.wait_until_ready(0.01)
        bridge.get_recording_id("arm", 0, 1, 0.01)"""
STOP = """
        bridge.log_joints("arm", 0, "JOINT_POSITIONS", "a", [1.0], 1)
        bridge.stop_recording("arm", 0)"""
CONVERSION = 'bridge.log_joints("arm", 0, "JOINT_POSITIONS", "a", SlowValues(), 1)'
# The frame's buffer view is held while its timestamp converts.
FRAME_CONVERSION = ('bridge.log_frame("cam-robot", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", '
                    'bytearray(FRAME), SlowIndex())')
# Calls whose body fails with the lock released: one the test hooks make fail, and a frame whose
# writer cannot be made (a named profile and no home directory to find it in).
FAILING_BODY = 'hooks.panic_without_gil("failed on purpose")'
FAILING_FRAME = 'bridge.log_frame("no-home", 0, "RGB_IMAGES", "cam", 2, 2, "uint8", FRAME, 1)'
# Becomes a user without a password-database entry, and so without a home directory.
NO_HOME = "os.setuid(int(sys.argv[2]))"
# A failure raised while a finalizer runs: the panic replaces a pending error whose value is the
# only holder of an object, whose finalizer then logs (an SDK object's __del__, say), letting the
# lock go at each call, so that the interpreter may end the thread in it at exit. The script's
# own teardown, once the finalization has begun, lets the lock go for a while, so that the
# threads waiting for it are ended then and there.
FINALIZER = textwrap.dedent("""
    class Finalized:
        def __del__(self):
            for _ in range(100):
                bridge.log_json("arm", 0, "GRIPPER", "g", b"{}", 1)
    class Lingering:
        def __del__(self, sleep=time.sleep):
            sleep(0.05)
    import types
    holder = types.ModuleType("_lingering")  # cleared with the modules, unlike this script's
    holder.lingering = Lingering()
    sys.modules[holder.__name__] = holder
    del holder""")
FAILING_UNDER_FINALIZER = 'hooks.panic_replacing_error(Finalized)'

CASES = [
    # (id, call, needs a daemon, spool over its budget, without a home directory[, setup])
    ("samples", SAMPLE, False, False, False),
    ("json", JSON, False, False, False),
    ("frames-and-flushes", FRAME_AND_FLUSH, True, False, False),
    ("stall-wait", STALL, False, True, False),
    ("queries", QUERY, False, False, False),
    ("stop-drain-with-daemon", STOP, True, False, False),
    ("stop-drain-without-daemon", STOP, False, False, False),
    ("conversion-running-python", CONVERSION, False, False, False),
    ("frame-conversion-running-python", FRAME_CONVERSION, True, False, False),
    ("failing-body", FAILING_BODY, False, False, False),
    ("frame-failing-without-home", FAILING_FRAME, False, False, True),
    ("failure-raised-under-a-finalizer", FAILING_UNDER_FINALIZER, False, False, False, FINALIZER),
]


def script_for(call, threads, setup=""):
    body = textwrap.indent(textwrap.dedent(call).strip("\n"), " " * 4)
    return (SCRIPT.replace("    CALL", body).replace("THREADS", str(threads))
            .replace("SETUP", setup))


@pytest.mark.parametrize("call,needs_daemon,over_budget,without_home,setup",
                         [(case + ("",))[1:6] for case in CASES], ids=[case[0] for case in CASES])
def test_interpreter_exits_cleanly_with_daemon_threads_in_calls(call, needs_daemon, over_budget,
                                                                without_home, setup,
                                                                start_daemon, tmp_path):
    if needs_daemon:
        start_daemon()
    env = dict(os.environ, QUILLSPAN_DAEMON_RECORDINGS_ROOT=str(tmp_path))
    if over_budget:
        spool = tmp_path / ".rgb_spool"
        spool.mkdir()
        with open(spool / "backlog", "wb") as backlog:
            backlog.truncate(64 * 1024 * 1024)  # sparse: its length is what counts
        env["QSM_SPOOL_LIMIT"] = "1"
    args = []
    if without_home:
        if os.geteuid() != 0:
            pytest.skip("needs root to become a user without a home")
        env.pop("HOME", None)
        env["QUILLSPAN_DAEMON_PROFILE"] = "robot-lab"
        setup, args = NO_HOME, [str(unknown_uid())]
    script = script_for(call, threads=3, setup=setup)
    # A few runs, since where each thread is when the interpreter ends it varies from run to run.
    for run in range(3):
        done = subprocess.run([sys.executable, "-c", script, PACKAGE_ROOT, *args], env=env,
                              capture_output=True, text=True, timeout=WAIT_S * 2)
        assert done.returncode == 0, f"run {run}: exit status {done.returncode}\n{done.stderr}"
        assert done.stdout == "main returns\n", done.stdout + done.stderr
        assert "terminate called" not in done.stderr, done.stderr
        assert "Fatal Python error" not in done.stderr, done.stderr


# An SDK's exit with its loops still running: a daemon thread whose calls fail their conversion, a
# daemon thread flooding the module with JSON samples, and the main thread's last frame, flush and
# stop, either as its script's last lines or from an atexit callback. argv: the package root, the
# source's robot id, "return" or "atexit".
LAST_ENVELOPES = textwrap.dedent("""
    import atexit, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    robot = sys.argv[2]
    # Threads waiting for the interpreter lock ask for it only after a switch interval: with a
    # long one, those waiting when the finalization begins are never handed the lock by it, and
    # CPython 3.10 lets them go on waking in that wait, every interval, writing into the
    # interpreter's state. So whatever of the exit sleeps after the finalization meets them.
    sys.setswitchinterval(0.05)

    def last():
        bridge.log_joints(robot, 0, "JOINT_POSITIONS", "a", [1.0], 1)
        bridge.log_frame(robot, 0, "RGB_IMAGES", "atexit", 2, 2, "uint8", bytes(12), 1)
        bridge.flush_source(robot, 0)
        bridge.stop_recording(robot, 0)

    def loop(call):
        while True:
            try:
                call()
            except TypeError:
                pass

    threading.Thread(target=loop, daemon=True, args=(
        lambda: bridge.log_joints(robot, 0, "JOINT_POSITIONS", "a", ["x"], 1),)).start()
    threading.Thread(target=loop, daemon=True, args=(
        lambda: bridge.log_json(robot, 0, "GRIPPER", "g", b"{}", 1),)).start()
    time.sleep(0.2)
    if sys.argv[3] == "atexit":
        atexit.register(last)
    else:
        last()
""")


def limit_address_space():
    # Bounds the flood's backlog, as a host's limit would.
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, resource.RLIM_INFINITY))


@pytest.mark.parametrize("where", ["return", "atexit"])
def test_the_last_envelopes_of_an_exit_with_flooding_daemon_threads_arrive(where, daemon):
    under_asan = "libasan" in os.environ.get("LD_PRELOAD", "")
    # Memory the interpreter frees is handed back to the system at once, so that a thread writing
    # into what the finalization freed faults there and then instead of going unnoticed.
    env = daemon.child_env(GLIBC_TUNABLES="glibc.malloc.mmap_threshold=0")
    # Several runs, since where each daemon thread is when the interpreter finalizes varies.
    for run in range(6):
        robot = f"exit-{where}-{run}"
        done = subprocess.run(
            [sys.executable, "-c", LAST_ENVELOPES, PACKAGE_ROOT, robot, where],
            cwd=daemon.sandbox.path, env=env, capture_output=True, text=True,
            timeout=WAIT_S * 2, preexec_fn=None if under_asan else limit_address_space)
        assert done.returncode == 0, f"run {run}: exit status {done.returncode}\n{done.stderr}"
        assert "Fatal Python error" not in done.stderr, done.stderr
        wait_for_flush_and_stop(daemon, robot)


def wait_for_flush_and_stop(daemon, robot):
    """Takes the daemon's envelopes until the robot's SourceFlushed and StopRecording, in that
    order, have come."""
    last = []
    while last != ["SourceFlushed", "StopRecording"]:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == robot and envelope["variant"] in (
                "SourceFlushed", "StopRecording"):
            last.append(envelope["variant"])
        assert len(last) <= 2, last


# An SDK that imports the module lazily, for the first time from its own atexit callback, while
# daemon threads spin in Python; callbacks registered while atexit runs are never called. argv:
# the package root, the source's robot id.
FIRST_IMPORT_AT_EXIT = textwrap.dedent("""
    import atexit, sys, threading
    sys.path.insert(0, sys.argv[1])
    robot = sys.argv[2]
    sys.setswitchinterval(0.05)  # as in LAST_ENVELOPES

    def spin():
        while True:
            pass

    for _ in range(3):
        threading.Thread(target=spin, daemon=True).start()

    def last():
        from quillspan.data_daemon import _data_bridge as bridge
        bridge.log_json(robot, 0, "GRIPPER", "g", b"{}", 1)
        bridge.flush_source(robot, 0)
        bridge.stop_recording(robot, 0)

    atexit.register(last)
""")


def test_a_first_import_from_an_atexit_callback_exits_cleanly_and_its_envelopes_arrive(daemon):
    under_asan = "libasan" in os.environ.get("LD_PRELOAD", "")
    env = daemon.child_env(GLIBC_TUNABLES="glibc.malloc.mmap_threshold=0")
    for run in range(6):
        robot = f"first-import-at-exit-{run}"
        done = subprocess.run(
            [sys.executable, "-c", FIRST_IMPORT_AT_EXIT, PACKAGE_ROOT, robot],
            cwd=daemon.sandbox.path, env=env, capture_output=True, text=True,
            timeout=WAIT_S * 2, preexec_fn=None if under_asan else limit_address_space)
        assert done.returncode == 0, f"run {run}: exit status {done.returncode}\n{done.stderr}"
        assert "Fatal Python error" not in done.stderr, done.stderr
        wait_for_flush_and_stop(daemon, robot)


# A framework that runs the atexit callbacks long before the program ends, which then goes on:
# threads that come and go afterwards, each with a handle set of its own (a query's), must give
# their sets back as they end, or the commands service runs out of its 128 publishers.
EARLY_EXIT_CALLBACKS = textwrap.dedent("""
    import atexit, sys, threading
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    bridge.wait_until_ready(0)
    atexit._run_exitfuncs()

    failures = []

    def query():
        try:
            bridge.wait_until_ready(0)
        except RuntimeError as error:
            failures.append(str(error))

    for _ in range(140):
        thread = threading.Thread(target=query)
        thread.start()
        thread.join()
    bridge.stop_recording("early-exit-callbacks", 0)
    print(failures)
""")


def test_exit_callbacks_run_early_leave_the_program_going_on_as_before(daemon):
    done = subprocess.run([sys.executable, "-c", EARLY_EXIT_CALLBACKS, PACKAGE_ROOT],
                          cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True,
                          text=True, timeout=WAIT_S * 2)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "[]\n", done.stdout + done.stderr
    assert daemon.wait_for_line(
        lambda line: b"early-exit-callbacks" in line, "the stop after the early callbacks")


# A multiprocessing worker ends by os._exit, past atexit. Its last calls return while the daemon
# is too busy to look at the commands service (stopped, here); then the worker's end, and another
# thread's first call, whose new handle set clears dead nodes away, before the daemon looks again. argv: the package
# root, the worker's robot id, the start method, the daemon's process id.
WORKER_EXIT = textwrap.dedent("""
    import multiprocessing, os, signal, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge

    def work(robot, returned):
        bridge.log_json(robot, 0, "GRIPPER", "g", b"{}", 1)
        bridge.log_frame(robot, 0, "RGB_IMAGES", "cam", 2, 2, "uint8", bytes(12), 1)
        bridge.stop_recording(robot, 0)
        bridge.flush_source(robot, 0)
        returned.set()

    if __name__ == "__main__":
        robot, method, daemon_pid = sys.argv[2], sys.argv[3], int(sys.argv[4])
        context = multiprocessing.get_context(method)
        returned = context.Event()
        os.kill(daemon_pid, signal.SIGSTOP)
        try:
            worker = context.Process(target=work, args=(robot, returned))
            worker.start()
            returned.wait()
            time.sleep(0.1)  # a worker that leaves at once has left by now
            other = threading.Thread(target=bridge.wait_until_ready, args=(0,))
            other.start()
            other.join()
        finally:
            os.kill(daemon_pid, signal.SIGCONT)
        worker.join()
        print(worker.exitcode)
""")


@pytest.mark.parametrize("method", ["fork", "forkserver"])
def test_what_a_multiprocessing_worker_sent_before_it_ended_arrives(method, daemon, tmp_path):
    script = tmp_path / "worker_exit.py"  # a file, for the workers to find their target in
    script.write_text(WORKER_EXIT)
    robot = f"worker-exit-{method}"
    done = subprocess.run(
        [sys.executable, str(script), PACKAGE_ROOT, robot, method, str(daemon.process.pid)],
        cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True, text=True,
        timeout=WAIT_S * 2)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "0\n", done.stdout + done.stderr
    expected = {"Data", "VideoChunkReady", "StopRecording", "SourceFlushed"}
    arrived = set()
    while not expected <= arrived:
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == robot:
            arrived.add(envelope["variant"])


# --- What a process queued and never flushed reaches the daemon at a normal exit.

# A script that logs and ends, with no flush and no stop. argv: the package root, the robot id,
# what to log ("samples" or "frames").
LOGS_AND_ENDS = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    robot = sys.argv[2]
    if sys.argv[3] == "samples":
        bridge.log_json(robot, 0, "STATE", "g", b"{}", 1)
        bridge.log_joints(robot, 0, "JOINT_POSITIONS", "a", [1.0], 2)
    else:
        for i in range(3):
            bridge.log_frame(robot, 0, "RGB_IMAGES", "cam", 4, 2, "uint8", bytes([i]) * 24,
                             (i + 1) * 10**9)
""")


def envelopes_of(daemon, robot, until):
    """The robot's envelopes, in arrival order, taken until until(variants) holds."""
    received = []
    while not until([e["variant"] for e in received]):
        envelope = daemon.next_envelope()
        if envelope.get("robot_id") == robot:
            received.append(envelope)
    return received


@pytest.mark.parametrize("what", ["samples", "frames"])
def test_what_a_script_logged_arrives_after_its_last_line(what, daemon):
    for run in range(5):
        robot = f"ends-{what}-{run}"
        done = subprocess.run([sys.executable, "-c", LOGS_AND_ENDS, PACKAGE_ROOT, robot, what],
                              cwd=daemon.sandbox.path, env=daemon.child_env(),
                              capture_output=True, text=True, timeout=WAIT_S)
        assert done.returncode == 0, f"run {run}: {done.stderr}"
        if what == "samples":
            received = envelopes_of(daemon, robot, lambda v: len(v) == 2)
            assert [e["variant"] for e in received] == ["Data", "BatchedData"], f"run {run}"
        else:
            received = envelopes_of(daemon, robot, lambda v: "VideoChunkReady" in v)
            [chunk] = [e for e in received if e["variant"] == "VideoChunkReady"]
            assert chunk["frame_count"] == 3, f"run {run}"
            frames = decode(chunk_path(daemon.recordings_root, chunk))
            assert frames == b"".join(bytes([i]) * 24 for i in range(3)), f"run {run}"


# Workers of a pool, each task logging one sample and returning; the pool ends as a program
# ends it normally. argv: the robot id, "pool" or "executor", the start method.
POOL_TASKS = textwrap.dedent("""
    import concurrent.futures, multiprocessing, sys
    from quillspan.data_daemon import _data_bridge as bridge

    def task(i):
        bridge.log_json(sys.argv[1], 0, "STATE", "g", b"{}", i)
        return i

    if __name__ == "__main__":
        kind, context = sys.argv[2], multiprocessing.get_context(sys.argv[3])
        if kind == "pool":
            pool = context.Pool(4)
            done = pool.map(task, range(16))
            pool.close()
            pool.join()
        else:
            with concurrent.futures.ProcessPoolExecutor(4, mp_context=context) as executor:
                done = list(executor.map(task, range(16)))
        print(sorted(done) == list(range(16)))
""")


@pytest.mark.parametrize("kind", ["pool", "executor"])
@pytest.mark.parametrize("method", ["fork", "forkserver", "spawn"])
def test_what_pool_workers_logged_arrives_when_they_end(kind, method, daemon, tmp_path):
    script = tmp_path / "pool_tasks.py"  # a file, for the workers to find their task in
    script.write_text(POOL_TASKS)
    robot = f"{kind}-{method}"
    done = subprocess.run([sys.executable, str(script), robot, kind, method],
                          cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True,
                          text=True, timeout=WAIT_S * 2)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True\n", done.stdout + done.stderr
    received = envelopes_of(daemon, robot, lambda v: len(v) == 16)
    assert sorted(e["timestamp_ns"] for e in received) == list(range(16))


def exit_warnings(stderr):
    """The (items, frames) of each of the exit's WARN lines, in order."""
    return [(int(re.search(r'items="(\d+)"', line).group(1)),
             int(re.search(r'frames="(\d+)"', line).group(1)))
            for line in stderr.splitlines() if "exit budget spent" in line]


def test_without_a_daemon_the_exit_waits_for_none(tmp_path):
    # Each process in a sandbox without a daemon: its first publish would wait 5 s for one. The
    # samples are dropped as they are published, each with a WARN of its own; the frames are not
    # written, once the heartbeat found no daemon, and the exit's WARN counts them.
    for what, warnings in (("samples", []), ("frames", [(0, 3)])):
        with IpcSandbox.create() as sandbox:
            env = dict(os.environ, QUILLSPAN_DAEMON_RECORDINGS_ROOT=str(tmp_path))
            started = time.monotonic()
            done = subprocess.run([sys.executable, "-c", LOGS_AND_ENDS, PACKAGE_ROOT, "alone",
                                   what], cwd=sandbox.path, env=env, capture_output=True,
                                  text=True, timeout=WAIT_S)
            took = time.monotonic() - started
        assert done.returncode == 0, done.stderr
        assert took < 5, f"{what}: {took:.1f} s, held up by the wait for a daemon"
        assert exit_warnings(done.stderr) == warnings, done.stderr


# More samples than a slow daemon takes within the exit's budget. argv: the package root.
BACKLOG = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    for i in range(5000):
        bridge.log_json("backlog", 0, "STATE", "g", b"{}", i)
""")


def test_an_exit_with_more_queued_than_it_can_deliver_ends_within_its_budget(start_daemon):
    daemon = start_daemon("--read-delay-us", "5000")  # 200 envelopes a second
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-c", BACKLOG, PACKAGE_ROOT],
                          cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True,
                          text=True, timeout=WAIT_S)
    took = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    [(left, frames)] = exit_warnings(done.stderr)
    assert 0 < left < 5000 and frames == 0, done.stderr
    # The exit's 3 s, and the interpreter's start and the logging before it.
    assert took < 3 + 2, f"{took:.1f} s"
    # What was delivered is the backlog's head, in order, and exactly what the WARN did not count:
    # nothing it counted goes out afterwards, while the daemon still reads what it was sent.
    delivered = [e["timestamp_ns"] for e in daemon.envelopes(5000 - left)]
    assert delivered == list(range(5000 - left))
    daemon.assert_quiet(timeout=1.0)


# --- What the exit's WARN counts, and how often a process pays the exit.

def caught_up(daemon):
    """Returns once the daemon, reading again, has answered a query: it takes every envelope
    waiting for it before it answers."""
    done = subprocess.run(
        [sys.executable, "-c", "import sys\n"
         "from quillspan.data_daemon import _data_bridge as bridge\n"
         f"assert bridge.wait_until_ready({WAIT_S}) is not None"],
        cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True, text=True,
        timeout=WAIT_S * 2)
    assert done.returncode == 0, done.stderr


def delivered(daemon, robot):
    """The Data envelopes of the robot the daemon printed so far, and the frames of its chunks
    that were announced."""
    envelopes = [e for e in daemon.all_envelopes() if e.get("robot_id") == robot]
    return (sum(e["variant"] == "Data" for e in envelopes),
            sum(e["frame_count"] for e in envelopes if e["variant"] == "VideoChunkReady"))


# Logs samples and frames and ends, with no flush. argv: the package root, the robot id, the
# samples, the frames.
LOGS_MANY_AND_ENDS = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge
    robot, samples, frames = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    for i in range(samples):
        bridge.log_json(robot, 0, "STATE", "g", b"{}", i)
    for i in range(frames):
        bridge.log_frame(robot, 0, "RGB_IMAGES", "cam", 64, 48, "uint8", bytes([i]) * 64 * 48 * 3,
                         (i + 1) * 10**7)
""")


def test_the_exits_warning_counts_what_a_daemon_that_does_not_read_never_gets(daemon):
    # Stopped, the daemon takes what fits in its buffer and no more. The exit writes the frames,
    # seals their chunk and queues its announcement behind the samples, where the budget runs
    # out. Its barriers are no samples.
    robot, samples, frames = "not-reading", 500, 30
    os.kill(daemon.process.pid, signal.SIGSTOP)
    try:
        done = subprocess.run(
            [sys.executable, "-c", LOGS_MANY_AND_ENDS, PACKAGE_ROOT, robot, str(samples),
             str(frames)], cwd=daemon.sandbox.path, env=daemon.child_env(), capture_output=True,
            text=True, timeout=WAIT_S)
    finally:
        os.kill(daemon.process.pid, signal.SIGCONT)
    assert done.returncode == 0, done.stderr
    caught_up(daemon)
    [(items_left, frames_left)] = exit_warnings(done.stderr)
    samples_delivered, frames_announced = delivered(daemon, robot)
    assert (items_left + samples_delivered, frames_left + frames_announced) == (samples, frames)
    assert items_left > 0 and frames_left > 0, done.stderr  # the budget did run out


# A process that pays the exit in one of the ways it can be paid more than once, while the
# daemon reads nothing: a spawned worker (its threading hook, then its interpreter's exit), a
# program that runs its atexit callbacks early and goes on, a forked worker (a process of its own,
# with an exit of its own, after which its parent's comes). argv: the package root, the way.
ONE_EXIT = textwrap.dedent("""
    import atexit, multiprocessing, sys, time
    sys.path.insert(0, sys.argv[1])
    from quillspan.data_daemon import _data_bridge as bridge

    def log(robot):
        for i in range(300):
            bridge.log_json(robot, 0, "STATE", "g", b"{}", i)

    def work(returned, robot):
        if robot:
            log(robot)
        returned.value = time.monotonic()

    if __name__ == "__main__":
        way = sys.argv[2]
        if way == "early-callbacks":
            log("early")
            atexit._run_exitfuncs()
            log("went-on")  # lost at the end, which waits for nothing more
        else:
            context = multiprocessing.get_context(way)
            robot = "worker"
            if way == "fork":
                # What the parent has not delivered when it forks is none of the worker's; the
                # worker logs nothing, as its parent's publisher, waiting for room, would clear
                # its samples away from the daemon once it has ended.
                log("parent")
                robot = None
            returned = context.Value("d", 0.0)
            worker = context.Process(target=work, args=(returned, robot))
            worker.start()
            worker.join()
            print(f"the worker ended {time.monotonic() - returned.value:.2f} s after its target")
""")


@pytest.mark.parametrize("way,robots", [
    ("spawn", ["worker"]),
    ("early-callbacks", ["early"]),
    ("fork", ["parent"]),  # the worker has nothing of its own left, and no WARN
])
def test_each_process_pays_the_exit_once_with_one_warning(way, robots, daemon, tmp_path):
    script = tmp_path / "one_exit.py"  # a file, for the workers to find their target in
    script.write_text(ONE_EXIT)
    os.kill(daemon.process.pid, signal.SIGSTOP)
    try:
        done = subprocess.run([sys.executable, str(script), PACKAGE_ROOT, way],
                              cwd=daemon.sandbox.path, env=daemon.child_env(),
                              capture_output=True, text=True, timeout=WAIT_S * 2)
    finally:
        os.kill(daemon.process.pid, signal.SIGCONT)
    assert done.returncode == 0, done.stderr
    print(done.stdout, end="")
    caught_up(daemon)
    warnings = exit_warnings(done.stderr)
    assert len(warnings) == len(robots), done.stderr
    for (items_left, _), robot in zip(warnings, robots):
        assert items_left + delivered(daemon, robot)[0] == 300, (robot, done.stderr)
