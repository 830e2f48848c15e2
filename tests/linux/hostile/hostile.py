"""What the hostile cases (this folder's test_*.py, each a concern, every group the test
linux.hostile.GROUP) have in common: build/linea run with its standard error read as it
comes, a wiring of its own and nothing of the caller's LINEA_WIRING or LINEA_TRACE; the
bounds they hold it to (memory, how soon it ends); free ports and callers on 127.0.0.1; a
pipe that holds one page; a Telnet stream cut into its units. Every wait is bounded.

The program is the test file's LINEA, bound by tests/runner.py's main() from its command line:

    python3 tests/linux/hostile/test_stdio.py build/linea closed_0
"""

import __main__
import array
import fcntl
import os
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from linea_host import Failure, check, rss_kb  # noqa: E402

# How much linea's resident memory may grow while the far end or input floods it (a few
# pages of buffers settle in; the faults grew tens of megabytes in seconds).
RSS_GROWTH_KB = 2048


# How long the flood lasts, after a second for the run to settle.
FLOOD_S = 4.0


# linea ends within a second of END or a signal; the margin is for a loaded machine.
ENDS_WITHIN_S = 2.0


F_SETPIPE_SZ = 1031


def environment(wiring=None, **more):
    env = dict(os.environ)
    env.pop("LINEA_WIRING", None)
    env.pop("LINEA_TRACE", None)
    if wiring is not None:
        env["LINEA_WIRING"] = wiring
    # The sanitizer build keeps freed memory aside to catch its use: a small quarantine,
    # so that what is measured is what linea holds.
    env["ASAN_OPTIONS"] = "quarantine_size_mb=1:" + env.get("ASAN_OPTIONS", "")
    env.update(more)
    return env


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_for(what, condition, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.01)
    raise Failure(f"never: {what}")


def ends_promptly(proc, began, after):
    """proc's status once it has ended; a failure if it took longer than ENDS_WITHIN_S from
    began (it is killed if it has not ended in five times that)."""
    try:
        status = proc.wait(ENDS_WITHIN_S * 5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure(f"linea did not end after {after}")
    took = time.monotonic() - began
    check(took <= ENDS_WITHIN_S, f"linea took {took:.2f} s to end after {after}")
    return status


class Run:
    """linea with its standard error read as it comes. With `terminal`, its keyboard is a
    pty of the test's (the master in self.master), in raw mode once linea runs: END is then
    the key, not the input's end (after which linea shows what comes until the line is
    quiet); with `keep_terminal` the test keeps the terminal's own end (self.slave) to
    read what linea left in it."""

    LFLAG = termios.ICANON | termios.ECHO | termios.ISIG

    def __init__(self, args, env, stdin=subprocess.PIPE, stdout=None, terminal=False,
                 wrapper=(), stderr=subprocess.PIPE, keep_terminal=False, **popen):
        self.folder = tempfile.mkdtemp(prefix="linea-hostile-")
        out = stdout if stdout is not None else open(os.path.join(self.folder, "OUT"), "wb")
        self.master = None
        if terminal:
            self.master, stdin = os.openpty()
            self.cooked = termios.tcgetattr(stdin)
            popen["start_new_session"] = True
        self.proc = subprocess.Popen([*wrapper, __main__.LINEA, *args], stdin=stdin, stdout=out,
                                     stderr=stderr, cwd=self.folder, env=env, **popen)
        self.slave = None
        if terminal and keep_terminal:
            self.slave = stdin  # kept: what linea leaves unread in it is the shell's
        elif terminal:
            os.close(stdin)
        if terminal:
            wait_for("raw mode", lambda: not self.master_mode() & self.LFLAG)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr or ():  # none: the test holds standard error
            self.lines.append(line.decode("latin-1").rstrip())

    def error(self, text, timeout=10):
        wait_for(f"{text!r} on standard error (got {self.lines})",
                 lambda: any(text in line for line in self.lines), timeout)

    def count(self, text):
        return sum(text in line for line in self.lines)

    def output(self):
        with open(os.path.join(self.folder, "OUT"), "rb") as f:
            return f.read()

    def bounded_memory(self, seconds=FLOOD_S):
        """Samples the resident memory from a second in for `seconds`: its growth."""
        time.sleep(1.0)
        first = rss_kb(self.proc.pid)
        most = first
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            check(self.proc.poll() is None, f"linea ended: {self.lines}")
            most = max(most, rss_kb(self.proc.pid))
            time.sleep(0.1)
        check(most - first <= RSS_GROWTH_KB,
              f"resident memory grew {first} -> {most} kB in {seconds} s")

    def master_mode(self):
        return termios.tcgetattr(self.master)[3]

    def cooked_again(self):
        return self.master_mode() & self.LFLAG == self.cooked[3] & self.LFLAG

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def end(self, how="END", status=0):
        """END (the key on a terminal; otherwise the keyboard's input closed) or a signal;
        linea must end promptly."""
        began = time.monotonic()
        if how == "END" and self.master is not None:
            os.write(self.master, b"\x1b[F")  # END on xterm
        elif how == "END":
            self.proc.stdin.close()
        else:
            self.proc.send_signal(how)
        got = ends_promptly(self.proc, began, how)
        want = status if how == "END" else -how
        check(got == want, f"status {got} after {how}, want {want}: {self.lines}")
        self.reader.join(2)
        if self.master is not None:
            check(self.cooked_again(), f"the terminal's own mode after {how}")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def connect(port, timeout=10):
    end = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except ConnectionRefusedError:
            if time.monotonic() > end:
                raise
            time.sleep(0.02)


def small_pipe():
    """A pipe that holds one page, so that a reader that never reads stops linea's output
    after a few kilobytes."""
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    return r, w


def pipe_held(fd):
    held = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, held)
    return held[0]


IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


COM_PORT = 44


def telnet_units(stream, cut_end=False):
    """The stream cut into Telnet units; a Failure at the first malformed one. cut_end: the
    stream is a part of what came, and may end inside a unit."""
    units, at = [], 0

    def whole(ok, what):
        if not ok and cut_end:
            return False
        check(ok, what)
        return True

    while at < len(stream):
        if stream[at] != IAC:
            units.append(stream[at:at + 1])
            at += 1
            continue
        if not whole(at + 1 < len(stream), f"a lone IAC ends the stream at {at}"):
            break
        cmd = stream[at + 1]
        if cmd == IAC:
            units.append(stream[at:at + 2])
            at += 2
        elif cmd in (WILL, WONT, DO, DONT):
            if not whole(at + 2 < len(stream), f"an option command cut at {at}"):
                break
            units.append(stream[at:at + 3])
            at += 3
        elif cmd == SB:
            end = at + 2
            while True:
                if not whole(end + 1 < len(stream), f"a subnegotiation cut at {at}"):
                    return units
                if stream[end] == IAC:
                    if stream[end + 1] == SE:
                        break
                    check(stream[end + 1] == IAC, f"IAC {stream[end + 1]:02X} inside SB at {at}")
                    end += 2
                else:
                    end += 1
            units.append(stream[at:end + 2])
            at = end + 2
        else:
            check(cmd in range(241, 250), f"IAC {cmd:02X} at {at}: no Telnet command")
            units.append(stream[at:at + 2])
            at += 2
    return units
