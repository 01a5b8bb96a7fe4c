"""The quick start, run as the README shows it: tools/with_dev_daemon.py starts the development
daemon and runs examples/quick_start.py beside it, and the daemon receives the whole recording;
and the helper's own contract (the command's status, the sandbox removed)."""
import collections
import json
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import BUILD_DIR, ROOT
from ipc_sandbox import IpcSandbox

RECORDING_ID = "rec-quick-start"
# The one command of the quick start, from the repository's root, as the README shows it.
COMMAND = ["python3", "tools/with_dev_daemon.py", "--recording-id", RECORDING_ID, "--",
           "python3", "examples/quick_start.py"]
SCRIPT = ROOT / "examples" / "quick_start.py"

# A bound on a run, only so that a broken one fails instead of hanging.
RUN_TIMEOUT_S = 120.0

HELPER_PREFIX = "with_dev_daemon: "


class Run:
    """A run of the helper: its status, stdout, the envelopes it showed, its own lines, and the
    stderr lines that are neither."""

    def __init__(self, command, env):
        result = subprocess.run([sys.executable if arg == "python3" else arg for arg in command],
                                cwd=ROOT, env=env, capture_output=True, text=True,
                                timeout=RUN_TIMEOUT_S)
        self.status = result.returncode
        self.stdout = result.stdout
        self.envelopes = []
        self.helper_lines = []
        self.other_lines = []
        for line in result.stderr.splitlines():
            if line.startswith("{"):
                self.envelopes.append(json.loads(line))
            elif line.startswith(HELPER_PREFIX):
                self.helper_lines.append(line[len(HELPER_PREFIX):])
            else:
                self.other_lines.append(line)
        self.stderr = result.stderr

    def named(self, pattern):
        """The path a line of the helper names (the first group of pattern)."""
        for line in self.helper_lines:
            found = re.search(pattern, line)
            if found:
                return pathlib.Path(found.group(1))
        raise AssertionError(f"no helper line matches {pattern!r}:\n{self.stderr}")

    def check_sandbox_removed(self):
        sandbox = IpcSandbox(self.named(r"development daemon up in (\S+);"))
        assert not sandbox.path.exists()
        assert sandbox.shared_memory() == []


def helper_env(**variables):
    """The environment of a run: the session's, with the module's build directory, without the
    session's recordings root, plus variables."""
    env = {key: value for key, value in os.environ.items()
           if key != "QUILLSPAN_DAEMON_RECORDINGS_ROOT"}
    env["DDB_BUILD_DIR"] = str(BUILD_DIR)
    env.update(variables)
    return env


def check_recording(run, root):
    """Everything the quick start logs reached the daemon, and the chunks it announced are on
    disk under root."""
    assert run.status == 0, run.stderr
    assert run.stdout == f"recording id: {RECORDING_ID}\n"
    assert run.other_lines == []  # no WARN or ERROR line from the module, no traceback
    assert not [e for e in run.envelopes if "error" in e]
    assert {(e["robot_id"], e["robot_instance"]) for e in run.envelopes} == {("my-robot", 0)}

    by_variant = collections.defaultdict(list)
    for envelope in run.envelopes:
        by_variant[envelope["variant"]].append(envelope)
    once = {"StartRecording", "BatchedData", "Data", "StopRecording", "SourceFlushed"}
    for variant in once:
        assert len(by_variant[variant]) == 1, (variant, run.stderr)
    # The video writer's heartbeats come as they come.
    assert set(by_variant) <= once | {"VideoChunkReady", "VideoHeartbeat"}, run.stderr
    assert by_variant["StartRecording"][0]["dataset_name"] == "quick start"
    assert [s["name"] for s in by_variant["BatchedData"][0]["samples"]] == ["shoulder", "elbow"]
    [data] = by_variant["Data"]
    assert (data["data_type"], data["name"]) == ("PARALLEL_GRIPPER_OPEN_AMOUNTS", "gripper")
    assert json.loads(bytes.fromhex(data["payload"])) == {"open_amount": 0.8}

    frames = collections.Counter()
    for chunk in by_variant["VideoChunkReady"]:
        stream = (chunk["data_type"], chunk["name"], chunk["dtype"], chunk["width"],
                  chunk["height"])
        frames[stream] += chunk["frame_count"]
        path = (root / ".rgb_spool" / "my-robot" / "0" / chunk["data_type"] / chunk["name"] /
                f"chunk_{chunk['chunk_start_ns']}_{chunk['writer_thread_id']}.nut")
        assert path.stat().st_size == chunk["bytes_written"]
    assert frames == {("RGB_IMAGES", "cam", "Rgb8", 64, 48): 5,
                      ("DEPTH_IMAGES", "depth", "DepthF32", 64, 48): 5}


@pytest.mark.parametrize("given_root", [True, False], ids=["root-given-relative", "root-made"])
def test_quick_start_as_the_readme_shows_it(tmp_path, given_root):
    if given_root:
        # Relative to the directory the command is run from, as a user would give it.
        given = tmp_path.resolve() / "recordings"
        run = Run(COMMAND, helper_env(
            QUILLSPAN_DAEMON_RECORDINGS_ROOT=os.path.relpath(given, ROOT)))
        root = run.named(r"recordings root (\S+)$")
        assert root == given
    else:
        run = Run(COMMAND, helper_env())
        root = run.named(r"recordings root (\S+)$")
    try:
        check_recording(run, root)
        # The root is named at the end as well: the user finds the frames after the run.
        assert run.named(r"chunk files are under (\S+)$") == root / ".rgb_spool"
        run.check_sandbox_removed()
    finally:
        if not given_root:
            shutil.rmtree(root, ignore_errors=True)


@pytest.mark.parametrize("status", [0, 3])
def test_helper_returns_the_command_status_and_removes_the_sandbox(tmp_path, status):
    run = Run(["python3", "tools/with_dev_daemon.py", "python3", "-c",
               f"raise SystemExit({status})"],
              helper_env(QUILLSPAN_DAEMON_RECORDINGS_ROOT=str(tmp_path)))
    assert run.status == status, run.stderr
    assert run.envelopes == []
    run.check_sandbox_removed()


def test_readme_shows_the_quick_start_as_tested():
    readme = (ROOT / "README.md").read_text()
    if "examples/quick_start.py" not in readme:
        pytest.skip("the README does not show the quick start")
    assert shlex.join(COMMAND) in readme
    assert SCRIPT.read_text() in readme


# A script that stops its recording when Ctrl-C interrupts it, run by the helper as a user runs it
# from a terminal, where Ctrl-C goes to the whole foreground process group.
STOPS_ON_CTRL_C = """
import sys, time
from quillspan.data_daemon import _data_bridge as bridge
bridge.start_recording("ctrl-c", 0)
print("recording", flush=True)
try:
    time.sleep(60)
except KeyboardInterrupt:
    bridge.stop_recording("ctrl-c", 0)
    print("stopped", flush=True)
"""


def test_ctrl_c_reaches_the_script_and_leaves_it_the_daemon(tmp_path):
    helper = subprocess.Popen(
        [sys.executable, "tools/with_dev_daemon.py", sys.executable, "-c", STOPS_ON_CTRL_C],
        cwd=ROOT, env=helper_env(QUILLSPAN_DAEMON_RECORDINGS_ROOT=str(tmp_path)),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert helper.stdout.readline() == "recording\n"
        time.sleep(0.2)
        os.killpg(helper.pid, signal.SIGINT)  # the terminal's Ctrl-C
        stdout, stderr = helper.communicate(timeout=RUN_TIMEOUT_S)
    finally:
        if helper.poll() is None:
            helper.kill()
            helper.wait()
    assert stdout == "stopped\n", stderr
    assert helper.returncode == 0, stderr
    variants = [json.loads(line)["variant"] for line in stderr.splitlines() if line.startswith("{")]
    assert variants == ["StartRecording", "StopRecording"], stderr
