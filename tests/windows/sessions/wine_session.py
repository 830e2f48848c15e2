"""Windows programs run under wine for the session tests, as a person or a script runs them,
always through tests/windows/in_wine.py (a mount namespace of their own, a wine prefix each,
COMn mapped to a pty of the test's):

- piped(): keys from a pipe (or none), standard output and error kept, the exit status;
- Pane: in a terminal, a tmux pane of a tmux server of the test's own, standard output and
  error going to files (so they are compared byte for byte), the console's input the pane's
  tty: wine's console turns what the terminal sends into key events (ReadConsoleInput), so
  KEYS are typed as the bytes Windows Terminal and xterm send for them (END as ESC [ F:
  wine makes no VK_END of the ESC [ 4 ~ that tmux's own End key sends), one key at a time
  (typed together, wine's console parser drops ALT+letter after an ESC sequence).

Every wait is bounded; tmux's server is ended by its socket name, every process by its id.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", ".."), os.path.join(HERE, "..")]

from runner import Failure  # noqa: E402

IN_WINE = os.path.join(HERE, "..", "in_wine.py")

# The bytes a terminal sends for the keys (xterm's, and Windows Terminal's).
KEYS = {"END": b"\x1b[F", "END_SS3": b"\x1bOF", "ALT_X": b"\x1bx", "ALT_R": b"\x1br",
        "ALT_D": b"\x1bd", "CTRL_C": b"\x03", "ENTER": b"\r"}


def command(exe, args, template, com=None):
    """in_wine.py's words for exe with args, COMn mapped as com ({n: path}) says."""
    words = [sys.executable, IN_WINE, "--template", template]
    for n, path in sorted((com or {}).items()):
        words += ["--com", f"{n}={path}"]
    return [*words, exe, *args]


def piped(exe, args, template, com=None, keys=b"", env=None, timeout=60):
    """exe run with keys on a pipe: (exit status, standard output, standard error)."""
    r = subprocess.run(command(exe, args, template, com), input=keys, capture_output=True,
                       env=dict(os.environ, **(env or {})), timeout=timeout)
    return r.returncode, r.stdout, r.stderr


class Pane:
    """A program (its words: command()'s for one under wine) in a tmux pane of its own
    server, the variables of env set for it: standard output and error to files of the
    folder, the exit status written to a third when it ends, the terminal's modes before
    and after it to a fourth. With out, standard output goes there instead (a FIFO of the
    test's, say: then output() and finish() are not for it)."""

    def __init__(self, words, env=None, folder=None, width=100, height=30, out=None):
        self.folder = folder or tempfile.mkdtemp(prefix="pane-")
        self.server = f"linea-wine-{os.getpid()}-{id(self)}"
        self.out = out or os.path.join(self.folder, "out")
        self.err = os.path.join(self.folder, "err")
        self.status_file = os.path.join(self.folder, "status")
        self.environment = dict(env or {})
        setting = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env or {}).items())
        self.modes_file = os.path.join(self.folder, "modes")
        modes = shlex.quote(self.modes_file)
        line = (f"stty -g > {modes}; {setting} {shlex.join(words)} "
                f"> {shlex.quote(self.out)} 2> {shlex.quote(self.err)}; "
                f"s=$?; stty -g >> {modes}; echo $s > {shlex.quote(self.status_file)}.new; "
                f"mv {shlex.quote(self.status_file)}.new {shlex.quote(self.status_file)}; "
                "sleep 60")
        self.tmux("new-session", "-d", "-s", "w", "-x", str(width), "-y", str(height), line)

    def tmux(self, *args):
        r = subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args],
                           capture_output=True, text=True, timeout=10)
        if r.returncode != 0:
            raise Failure(f"tmux {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout

    def type(self, data, pause=0.3):
        """data as the terminal sends it (bytes), then a pause for wine's console to make
        its key events of it alone."""
        self.tmux("send-keys", "-t", "w", "-H", *(f"{b:02x}" for b in data))
        time.sleep(pause)

    def key(self, name, pause=0.3):
        """A key by its name in KEYS, or a character as itself."""
        self.type(KEYS.get(name) or name.encode(), pause)

    def output(self):
        try:
            with open(self.out, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def errors(self):
        try:
            with open(self.err, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def wait_output(self, pattern, timeout=20):
        """Standard output once it matches the regular expression (bytes), waiting for it."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if re.search(pattern, self.output()):
                return self.output()
            if self.status() is not None:
                break
            time.sleep(0.05)
        raise Failure(f"standard output never matched {pattern!r}: {self.output()!r}; "
                      f"standard error: {self.errors()!r}")

    def modes(self):
        """The terminal's modes (stty -g) before the program started and after it ended."""
        with open(self.modes_file) as f:
            return f.read().split()

    def status(self):
        try:
            with open(self.status_file) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def finish(self, timeout=20):
        """Waits for the program's end: (exit status, standard output, standard error)."""
        end = time.monotonic() + timeout
        while self.status() is None and time.monotonic() < end:
            time.sleep(0.05)
        status = self.status()
        if status is None:
            raise Failure(f"the program did not end within {timeout} s; standard output "
                          f"{self.output()!r}")
        return status, self.output(), self.errors()

    def close(self):
        """Ends the tmux server (and with the pane's shell the launcher, which ends wine)."""
        subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", "kill-server"],
                       capture_output=True, timeout=10)
        # The launcher ends wine and removes its folder as it ends: waited for.
        folder = self.environment.get("TMPDIR", os.environ.get("TMPDIR", "/tmp"))
        end = time.monotonic() + 20
        while time.monotonic() < end and (wine_processes(folder) or any(
                n.startswith("wine-") for n in os.listdir(folder))):
            time.sleep(0.1)


def wine_processes(folder):
    """The pids of processes whose wine prefix is under folder (none once a run is over)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if any(e.startswith(b"WINEPREFIX=" + os.fsencode(folder)) for e in env):
            found.append(int(pid))
    return found
