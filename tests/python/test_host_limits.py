"""What the module takes from its host under the limits a system gives a process by default: file
descriptors under a soft RLIMIT_NOFILE of 1,024, with threads that live on and threads that come
and go; and the services' room for threads' links after a burst beyond what they take. Each case
runs in a producer process of its own (test_faults.py) against the development daemon."""
import resource

import pytest

from conftest import WAIT_S
from test_faults import CHURN_THREADS, MANY_THREADS, producers  # noqa: F401 (a fixture)

DEFAULT_LIMIT = {resource.RLIMIT_NOFILE: 1024}

# Threads that each start a recording and ask the daemon's version, and stay alive while the host
# opens files.
LIVE_THREADS = """
    count = int(sys.argv[2])
    outcomes = [None] * count
    asked, done = threading.Barrier(count + 1), threading.Event()

    def one(i):
        try:
            outcomes[i] = [bridge.start_recording(f"live{i}", 0), bridge.daemon_version(10)]
        except RuntimeError as e:
            outcomes[i] = str(e)
        asked.wait()
        done.wait()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    asked.wait()
    files = []
    try:
        while len(files) < 200:
            files.append(open(os.devnull))
        host = len(files)
    except OSError as e:
        host = str(e)
    for f in files:
        f.close()
    done.set()
    for thread in threads:
        thread.join()
    say(outcomes=outcomes, host=host)
"""


def test_live_threads_leave_the_host_its_descriptors(daemon, producers):
    producer = producers(LIVE_THREADS, args=(64,), limits=DEFAULT_LIMIT)
    result = producer.read(timeout=WAIT_S * 2)
    assert "Traceback" not in producer.finish()
    failed = [o for o in result["outcomes"] if not isinstance(o, list)]
    assert failed == []
    assert {version for _, version in result["outcomes"]} == {"dev"}
    assert result["host"] == 200
    starts = sorted(e["robot_id"] for e in daemon.envelopes(64))
    assert starts == sorted(f"live{i}" for i in range(64))


def test_short_lived_threads_under_the_default_descriptor_limit(daemon, producers):
    producer = producers(CHURN_THREADS, args=(300, "start"), limits=DEFAULT_LIMIT)
    starts = producer.read(timeout=WAIT_S * 4)["outcomes"]
    assert "Traceback" not in producer.finish()
    assert [s for s in starts if not isinstance(s, int)] == []
    assert len(daemon.envelopes(300)) == 300


# The host holds all but a few of its descriptors; then, and once it has let them go, a thread
# starts a recording and asks the daemon a question.
SHORT_OF_DESCRIPTORS = """
    import resource
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    files = []
    try:
        while True:
            files.append(open(os.devnull))
    except OSError:
        pass
    for f in files[:int(sys.argv[2])]:
        f.close()
    files = files[int(sys.argv[2]):]

    def calls(tag):
        outcome = {}
        for name, call in [("start", lambda: bridge.start_recording(tag, 0)),
                           ("ready", lambda: bridge.wait_until_ready(5)),
                           ("version", lambda: bridge.daemon_version(5))]:
            try:
                outcome[name] = call()
            except RuntimeError as e:
                outcome[name] = str(e)
        return outcome

    short = {}
    run_threads(lambda i: short.update(calls("short")), 1)
    for f in files:
        f.close()
    after = {}
    run_threads(lambda i: after.update(calls("after")), 1)
    say(limit=limit, short=short, after=after)
"""


@pytest.mark.parametrize("left", [8, 100])
def test_descriptors_that_run_short_are_a_clear_error(daemon, producers, left):
    # With 8 left the module finds none for a link; with 100 it would leave the host too few.
    producer = producers(SHORT_OF_DESCRIPTORS, args=(left,), limits=DEFAULT_LIMIT)
    result = producer.read(timeout=WAIT_S * 2)
    assert "Traceback" not in producer.finish()
    for name, outcome in result["short"].items():
        assert isinstance(outcome, str), name
        assert outcome.startswith("too many open files: "), outcome
        assert "of the process's limit of 1024 (RLIMIT_NOFILE)" in outcome
        assert "the link to the daemon needs " in outcome
    assert isinstance(result["after"]["start"], int)
    assert result["after"]["ready"] == 1
    assert result["after"]["version"] == "dev"
    assert [e["robot_id"] for e in daemon.envelopes(1)] == ["after"]
    daemon.assert_quiet()


# After a burst of threads beyond the 128 publishers the commands service takes, once the burst's
# threads have ended, a new thread gets its link: the links the ended threads held come free as
# their grace runs out, and nothing of the burst holds the room closed.
AFTER_A_BURST = MANY_THREADS.replace("say(outcomes=outcomes)", """
    after = []
    def one(i):
        try:
            after.append(bridge.start_recording("after-burst", 0))
        except RuntimeError as e:
            after.append(str(e))
    run_threads(one, 1)
    say(outcomes=outcomes, after=after)
""")


def test_a_thread_after_a_burst_beyond_the_services_room_gets_its_link(daemon, producers):
    producer = producers(AFTER_A_BURST)
    result = producer.read(timeout=WAIT_S * 4)
    assert "Traceback" not in producer.finish()
    refused = [start for start, _ in result["outcomes"] if start is not None]
    assert refused and all("ExceedsMaxSupportedPublishers" in r for r in refused)
    assert [type(a) for a in result["after"]] == [int]
