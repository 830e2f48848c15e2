"""Running build/linea on Linux as a person or a script would, for the host tests: the
wiring given in LINEA_WIRING (never this machine's own serial devices), the keyboard a pipe
the test holds (closing it is END), standard output a file, standard error read as it comes.
Every wait is bounded."""

import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
# The tree's one way to run a test file (every test_* function under unittest), shared with
# the DOSBox and QEMU tests; check() fails a case.
from runner import Failure, check, main  # noqa: E402,F401

# The texts as the command-line table has them, the one place they are written.
BANNER = table.expand("{banner}", name="linea")
VERSION = table.version()
HELP = table.expand("{help}")
FIFO = table.expand("{fifo}")
NO_FIFO = table.expand("{nofifo}")


# What linea says first when standard output is no terminal (a file, a pipe), as it is in
# these runs.
REDIRECTED = ("linea: standard output is not a terminal, so the screen's bytes go out in "
              "512-byte blocks, as DOS writes a file; LINEA_LOG=FILE logs the session as it is "
              "shown (tail -f FILE follows it)")


def said(errors):
    """Standard error's lines (of a run whose standard output is no terminal, once the
    program has reached its port) after the notice that says so, which must come first and
    once."""
    check(errors[:1] == [REDIRECTED] and REDIRECTED not in errors[1:],
          f"standard error does not start with the redirected output's notice, once: {errors}")
    return errors[1:]


def opening(echo, fifo=FIFO):
    """Standard output up to the interactive loop, for the settings echo given."""
    return BANNER + HELP + echo.encode() + b"\r\n\r\n" + fifo


class Linea:
    def __init__(self, linea, args, wiring, folder=None, keys=True, stdout=None, env=None):
        self.folder = folder or tempfile.mkdtemp(prefix="linea-host-")
        self.out_path = os.path.join(self.folder, "OUT.TXT")
        environment = dict(os.environ)
        environment.pop("LINEA_WIRING", None)
        if wiring is not None:
            environment["LINEA_WIRING"] = wiring
        environment.update(env or {})
        self.stderr_lines = []
        self._lock = threading.Lock()
        out = stdout if stdout is not None else open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            [linea, *args], stdin=subprocess.PIPE if keys else subprocess.DEVNULL,
            stdout=out, stderr=subprocess.PIPE, cwd=self.folder, env=environment)
        if stdout is None:
            out.close()
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        for line in self.proc.stderr:
            with self._lock:
                self.stderr_lines.append(line.decode("latin-1").rstrip("\n"))

    def errors(self):
        with self._lock:
            return list(self.stderr_lines)

    def said(self):
        """errors() after the notice that standard output is no terminal."""
        return said(self.errors())

    def wait_error(self, pattern, timeout=5):
        """The first line of standard error that matches, waiting for it."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.errors():
                m = re.search(pattern, line)
                if m:
                    return m
            if self.proc.poll() is not None:
                self._reader.join(1)
            time.sleep(0.01)
        raise Failure(f"no line matching {pattern!r} on standard error; got {self.errors()}")

    def type(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self, timeout=10):
        """Closes the keyboard (END) and waits: the exit status and standard output."""
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"linea did not end within {timeout} s")
        self._reader.join(2)
        output = b""
        if os.path.exists(self.out_path):
            with open(self.out_path, "rb") as f:
                output = f.read()
        return status, output


def rss_kb(pid):
    """The process's resident memory in kB: 0 once it has ended (a zombie holds none), None
    when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return 0


def read_until(fd, want, timeout=5):
    """Bytes from fd until `want` bytes have come (or the time is up)."""
    got = b""
    end = time.monotonic() + timeout
    while len(got) < want and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                # A pty's master before anyone has its other end open: not yet.
                time.sleep(0.01)
                continue
            if not chunk:
                break
            got += chunk
    return got


def open_far_end(path):
    """The far end of a pty that linea made: opened without changing its settings."""
    return os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)


def wait_termios(fd, cflag_mask, cflag, timeout=5):
    """The termios of fd once its cflag bits under the mask read as given."""
    end = time.monotonic() + timeout
    attrs = termios.tcgetattr(fd)
    while time.monotonic() < end:
        attrs = termios.tcgetattr(fd)
        if attrs[2] & cflag_mask == cflag:
            return attrs
        time.sleep(0.01)
    return attrs


def full_backlog():
    """A listener whose backlog is full: a connect to it waits for an answer that never
    comes. The listener and the connects that fill it, and its port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    waiting = []
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(listener.getsockname())
        waiting.append(c)
    return [listener, *waiting], listener.getsockname()[1]
