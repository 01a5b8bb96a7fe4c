"""The stub (_data_bridge.pyi) under a type checker, mypy --strict, for the Python versions the
module is built for: a frame's pixels may be given as a uint8 numpy array, a depth array's byte
view, bytes, bytearray or memoryview, with numpy installed or not, and a payload the module
refuses is refused; the quick start type-checks as well."""
import os
import re
import subprocess
import sys

import pytest

from conftest import PACKAGE_ROOT, ROOT

PYTHON_VERSIONS = ["3.10", "3.11"]

PRELUDE = """\
import numpy as np

from quillspan.data_daemon import _data_bridge as bridge

rgb = np.zeros((48, 64, 3), dtype=np.uint8)
depth = np.ones((48, 64), dtype=np.float32)
"""
CALL = 'bridge.log_frame("arm", 0, "RGB_IMAGES", "cam", 64, 48, "uint8", {}, 1)\n'

# Payloads the module takes, the first two needing numpy.
ACCEPTED = ["rgb", "depth.view(np.uint8)", 'b"abc"', "bytearray(3)", 'memoryview(b"abc")']
NUMPY_FREE = ACCEPTED[2:]
# Payloads the module refuses: a depth array not viewed as bytes (float items), and text.
REFUSED = ["depth", '"abc"']

ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: (?P<text>.*)$")


def mypy(python_version, directory, *arguments):
    """(status, [(file name, line, text)] of the errors) of mypy --strict on the given files,
    with the stub found beside the module built for this interpreter."""
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--python-version", python_version,
         "--cache-dir", str(directory / f"cache-{python_version}"), "--no-error-summary",
         "--no-color-output", *arguments],
        cwd=directory, env=dict(os.environ, MYPYPATH=str(PACKAGE_ROOT)), capture_output=True,
        text=True)
    errors = [(os.path.basename(m["file"]), int(m["line"]), m["text"])
              for m in map(ERROR.match, result.stdout.splitlines()) if m]
    return result.returncode, errors, result.stdout + result.stderr


@pytest.mark.parametrize("python_version", PYTHON_VERSIONS)
def test_frames_with_numpy(tmp_path, python_version):
    (tmp_path / "accepted.py").write_text(PRELUDE + "".join(CALL.format(p) for p in ACCEPTED))
    (tmp_path / "refused.py").write_text(PRELUDE + "".join(CALL.format(p) for p in REFUSED))
    first_call = PRELUDE.count("\n") + 1
    status, errors, output = mypy(python_version, tmp_path, "accepted.py", "refused.py",
                                  str(ROOT / "examples" / "quick_start.py"))
    assert status == 1, output
    assert [(name, line) for name, line, _ in errors] == [
        ("refused.py", first_call + i) for i in range(len(REFUSED))], output
    assert all('Argument 8 to "log_frame"' in text and "[arg-type]" in text
               for _, _, text in errors), output


@pytest.mark.parametrize("python_version", PYTHON_VERSIONS)
def test_frames_without_numpy(tmp_path, python_version):
    # --no-site-packages hides numpy (and every other installed package) from mypy.
    (tmp_path / "bytes.py").write_text(
        "from quillspan.data_daemon import _data_bridge as bridge\n\n" +
        "".join(CALL.format(p) for p in NUMPY_FREE))
    status, errors, output = mypy(python_version, tmp_path, "--no-site-packages", "bytes.py")
    assert (status, errors) == (0, []), output
