"""Runs a command, such as your own script, beside the development daemon: one command for a
first recording without the data daemon.

    python3 tools/with_dev_daemon.py [DAEMON_OPTION... --] COMMAND [ARG...]

for example, from the repository's root:

    python3 tools/with_dev_daemon.py --recording-id rec-1 -- python3 my_script.py

It starts the development daemon (build/tools/dev_daemon, with the DAEMON_OPTIONs: see
dev_daemon --help) in a fresh IPC sandbox (tools/ipc_sandbox.py), runs COMMAND in the sandbox's
directory, where the IPC library finds the sandbox's configuration, then stops the daemon,
removes the sandbox and exits with COMMAND's status. Every envelope the daemon receives is
written to stderr as it arrives, one JSON line each; this helper's own lines start with
"with_dev_daemon:".

COMMAND gets, besides this environment:
- QUILLSPAN_DAEMON_RECORDINGS_ROOT, where the module writes the frames' chunk files (under
  .rgb_spool/): the one this environment gives, else a new directory under /tmp; either way it
  is kept, and named at the start and at the end;
- PYTHONPATH with the module built for the interpreter that runs this helper (build/python<X.Y>)
  in front, unless that interpreter finds the module already (installed, say): so run the
  helper with the interpreter that runs your script.

COMMAND runs in the sandbox's directory, which goes when it ends: an argument that names a file
or directory relative to your directory (your script's path, say) is passed as an absolute path;
write what you keep to absolute paths. DDB_BUILD_DIR names the build directory (default build/).
"""
import importlib.machinery
import os
import pathlib
import shlex
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from ipc_sandbox import IpcSandbox, run_to_its_end  # noqa: E402
from local_daemon import READY_LINE, ROOT, DaemonOutput, DevDaemon, package_root  # noqa: E402

MODULE_PATH = ("quillspan", "data_daemon", "_data_bridge")
# How often the daemon's output file is looked at for new lines.
RELAY_PERIOD_S = 0.02

USAGE = "usage: python3 tools/with_dev_daemon.py [DAEMON_OPTION... --] COMMAND [ARG...]"


def say(text):
    print(f"with_dev_daemon: {text}", file=sys.stderr, flush=True)


def usage_error(text):
    sys.exit(f"with_dev_daemon: {text}\n{USAGE}\n(see --help)")


def split_arguments(arguments):
    """(daemon options, command): the options come first, when given, and end with "--"."""
    if arguments and arguments[0].startswith("-"):
        if "--" not in arguments:
            usage_error("the daemon's options end with --, before the command")
        end = arguments.index("--")
        return arguments[:end], arguments[end + 1:]
    return [], arguments


def module_found():
    """Whether this interpreter finds the module without help: a file check, so that this
    process, which owns the sandbox, never imports the module or the packages around it."""
    for entry in sys.path:
        package = pathlib.Path(entry or ".", *MODULE_PATH[:-1])
        if any((package / (MODULE_PATH[-1] + suffix)).is_file()
               for suffix in importlib.machinery.EXTENSION_SUFFIXES):
            return True
    return False


def names_a_path(path):
    """Whether path exists; an argument that cannot name one (code given to -c, say) does not."""
    try:
        return path.exists()
    except (OSError, ValueError):
        return False


def absolute_paths(command, directory):
    """command with the program, when it names a path, and each argument that names an existing
    file or directory relative to directory, made absolute; options and the rest stay."""
    def absolute(argument, is_program):
        path = pathlib.Path(argument)
        if path.is_absolute() or argument.startswith("-"):
            return argument
        if is_program and "/" not in argument:
            return argument  # found on PATH
        if is_program or names_a_path(directory / path):
            return str(directory / path)
        return argument

    return [absolute(argument, i == 0) for i, argument in enumerate(command)]


def recordings_root(directory):
    """The recordings root given in the environment (relative to directory) or a new one."""
    given = os.environ.get("QUILLSPAN_DAEMON_RECORDINGS_ROOT")
    if given:
        return (directory / given).resolve()
    return pathlib.Path(tempfile.mkdtemp(prefix="quillspan-recordings-"))


def command_env(build_dir):
    """This environment, with the module built for this interpreter in front of PYTHONPATH
    unless this interpreter finds the module already. Raises RuntimeError when it is not built."""
    env = dict(os.environ)
    if not module_found():
        given = [env["PYTHONPATH"]] if env.get("PYTHONPATH") else []
        env["PYTHONPATH"] = os.pathsep.join([str(package_root(build_dir))] + given)
    return env


class Relay:
    """Copies the daemon's output lines to stderr as they arrive, from a thread of its own, the
    file's only reader until finish() has returned; finish() copies the last ones."""

    def __init__(self, path):
        self._output = DaemonOutput(path)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _copy(self):
        lines = [line for line in self._output.new_lines() if line != READY_LINE]
        if lines:
            sys.stderr.buffer.write(b"".join(line + b"\n" for line in lines))
            sys.stderr.flush()

    def _run(self):
        while not self._stop.wait(RELAY_PERIOD_S):
            self._copy()

    def finish(self):
        """Call once the daemon has stopped."""
        self._stop.set()
        self._thread.join()
        self._copy()


def main(arguments):
    if not arguments or arguments[0] in ("-h", "--help"):
        sys.exit(__doc__)
    options, command = split_arguments(arguments)
    if not command:
        usage_error("no command to run")
    directory = pathlib.Path.cwd()
    build_dir = pathlib.Path(os.environ.get("DDB_BUILD_DIR", ROOT / "build")).resolve()
    if not (build_dir / "tools" / "dev_daemon").is_file():
        sys.exit(f"with_dev_daemon: no development daemon in {build_dir / 'tools'}: build it "
                 "with scripts/build.sh build")
    try:
        env = command_env(build_dir)
    except RuntimeError as error:  # no module built for this interpreter
        sys.exit(f"with_dev_daemon: {error}")
    command = absolute_paths(command, directory)

    # The sandbox is this process's, not the daemon's, so that the daemon's output can be read
    # to its end after the daemon has stopped; it goes last.
    sandbox = IpcSandbox.create()
    try:
        try:
            # Out of reach of the terminal's Ctrl-C, which goes to COMMAND: a script that stops
            # its recording as it handles one still finds the daemon.
            daemon = DevDaemon(build_dir, *options, sandbox=sandbox, own_session=True)
        except RuntimeError as error:  # it exited: a bad option, say (its diagnostics follow)
            sys.exit(f"with_dev_daemon: {error}")
        relay = Relay(daemon.output)
        try:
            root = recordings_root(directory)
            env["QUILLSPAN_DAEMON_RECORDINGS_ROOT"] = str(root)
            say(f"development daemon up in {sandbox.path}; recordings root {root}")
            say(f"running {shlex.join(command)}")
            try:
                status = run_to_its_end(command, cwd=sandbox.path, env=env)
            except OSError as error:
                say(f"cannot run {command[0]}: {error}")
                status = 127
        finally:
            daemon.stop()
            relay.finish()
            sys.stderr.buffer.write(daemon.diagnostics.read_bytes())
    finally:
        sandbox.remove()
    say(f"the command exited with status {status}; the chunk files are under "
        f"{root / '.rgb_spool'}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
