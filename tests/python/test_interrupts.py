"""Ctrl-C, and any signal whose handler raises, in a call that waits: on the main thread the call
raises the handler's exception soon after the signal, not when its own wait is over, and sends
nothing it had not sent; the next call works. Each case is a producer process (test_faults.py) in
an IPC sandbox of its own with no daemon, so that every call waits."""
import signal
import time

import pytest

from conftest import BUILD_DIR, WAIT_S
from local_daemon import DevDaemon
from test_faults import own_sandbox, producers  # noqa: F401 (fixtures)

# The call named by argv[2] on the main thread, raising what a handler raised through it; argv[3]
# "exit" makes SIGTERM's handler call sys.exit(3). Then, once the test says so (a daemon is up by
# then), one more command.
INTERRUPTED = """
    import signal
    calls = {
        "wait_until_ready": lambda: bridge.wait_until_ready(30),
        "daemon_version": lambda: bridge.daemon_version(30),
        "get_recording_id": lambda: bridge.get_recording_id("cut", 0, 1, 30),
        "start_recording": lambda: bridge.start_recording("cut", 0),
        "stop_recording": lambda: bridge.stop_recording("cut", 0),
        "flush_source": lambda: bridge.flush_source("cut", 0),
    }
    if sys.argv[3] == "exit":
        signal.signal(signal.SIGTERM, lambda signo, frame: sys.exit(3))
    if sys.argv[2] == "flush_source":
        # A sample queued with no daemon: the flush waits for the publisher thread's try.
        bridge.log_json("cut", 0, "CUSTOM", "note", b"1", 1)
    say(ready=True)
    start = time.monotonic()
    try:
        calls[sys.argv[2]]()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except SystemExit as e:
        outcome = f"SystemExit({e.code})"
    say(outcome=outcome, seconds=time.monotonic() - start)
    sys.stdin.readline()
    say(next=bridge.start_recording("next", 0))
"""

CASES = [
    # call, the signal, what it raises, the call's own wait in seconds
    ("wait_until_ready", signal.SIGINT, "KeyboardInterrupt", 30),
    ("daemon_version", signal.SIGINT, "KeyboardInterrupt", 30),
    ("get_recording_id", signal.SIGINT, "KeyboardInterrupt", 30),
    ("start_recording", signal.SIGINT, "KeyboardInterrupt", 5),
    ("stop_recording", signal.SIGINT, "KeyboardInterrupt", 5),
    ("flush_source", signal.SIGINT, "KeyboardInterrupt", 5),
    ("start_recording", signal.SIGTERM, "SystemExit(3)", 5),
    ("wait_until_ready", signal.SIGTERM, "SystemExit(3)", 30),
]


@pytest.mark.parametrize("call,signo,raised,own_wait", CASES,
                         ids=[f"{c[0]}-{c[1].name}" for c in CASES])
def test_a_signal_ends_a_waiting_call_with_its_handlers_exception(
        own_sandbox, producers, call, signo, raised, own_wait):
    producer = producers(INTERRUPTED, args=(call, "exit" if signo == signal.SIGTERM else "-"),
                         cwd=own_sandbox.path)
    assert producer.read() == {"ready": True}
    time.sleep(1)
    producer.process.send_signal(signo)
    result = producer.read()
    assert result["outcome"] == raised
    # Ended by the signal, a second into the call, long before its own wait would have.
    assert result["seconds"] < 1 + own_wait / 2
    daemon = DevDaemon(BUILD_DIR, sandbox=own_sandbox)
    try:
        producer.send("go")
        assert isinstance(producer.read()["next"], int)
        # The interrupted command was never sent: of the commands, the daemon gets the next one
        # alone. (What a flush queued before its wait, the sample and the writer's SourceFlushed,
        # goes out all the same.)
        received = []
        while received[-1:] != [("StartRecording", "next")]:
            envelope = daemon.next_envelope()
            received.append((envelope["variant"], envelope["robot_id"]))
        time.sleep(0.3)  # stragglers
        received += [(e["variant"], e["robot_id"]) for e in daemon.all_envelopes()[len(received):]]
        commands = {"StartRecording", "StopRecording", "CancelRecording"}
        assert [r for r in received if r[0] in commands] == [("StartRecording", "next")]
    finally:
        daemon.stop()
    assert "Traceback" not in producer.finish()


# Ctrl-C that nothing catches: the interpreter prints the KeyboardInterrupt's traceback, whose
# last frame is the call's.
UNCAUGHT = """
    say(ready=True)
    bridge.start_recording("cut", 0)
"""


def test_an_uncaught_ctrl_c_prints_a_normal_traceback(own_sandbox, producers):
    producer = producers(UNCAUGHT, cwd=own_sandbox.path)
    assert producer.read() == {"ready": True}
    time.sleep(1)
    producer.process.send_signal(signal.SIGINT)
    producer.process.wait(WAIT_S)
    stderr = producer.process.stderr.read()
    assert producer.process.returncode != 0
    assert stderr.startswith("Traceback (most recent call last)"), stderr
    assert stderr.rstrip().endswith("\nKeyboardInterrupt"), stderr
    assert "lost sys.stderr" not in stderr
