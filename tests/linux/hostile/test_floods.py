"""Far ends and standard input faster than any line: linea's memory stays bounded however
fast a tty line's far end (a pty linea makes, or socat's) or standard input (/dev/zero,
yes) writes, the far end is held back by the kernel instead, and END or a signal still ends
the run promptly.
"""

import os
import signal
import subprocess
import tempfile
import threading
import time

from hostile import Run, environment, wait_for
from runner import check, each, group, main

LINEA = None  # build/linea, bound by main() from the command line


class Flood:
    """Writes to fd as fast as it takes bytes, until stopped: how many it took."""

    def __init__(self, fd):
        self.fd, self.taken, self.stopping = fd, 0, False
        self.thread = threading.Thread(target=self._write, daemon=True)
        self.thread.start()

    def _write(self):
        chunk = os.urandom(4096)
        while not self.stopping:
            try:
                self.taken += os.write(self.fd, chunk)
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                return

    def stop(self):
        self.stopping = True
        self.thread.join(2)


def flooded_tty(baud, far_end):
    """linea on a tty line whose far end writes as fast as it can, at a line rate of
    `baud`: memory bounded, the writer held back by the kernel, END answered."""
    line, fd, cleanup = far_end()
    run = Run(["3F8", "4", str(baud), "N", "8", "1"], environment(f"3F8,4={line}"),
              terminal=True)
    try:
        if fd is None:
            run.error("is on the pty")
            path = next(l for l in run.lines if "is on the pty" in l).rsplit(" ", 1)[1]
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        flood = Flood(fd)
        run.bounded_memory()
        run.end("END")
        flood.stop()
        # What the kernel let the writer put in: the line's own rate, what linea reads
        # ahead and the kernel's buffers; without a bound it is megabytes a second.
        check(flood.taken < 1024 * 1024, f"the far end put {flood.taken} bytes in")
    finally:
        run.close()
        os.close(fd)
        cleanup()


def pty_far_end():
    return "pty", None, lambda: None


def socat_far_end():
    folder = tempfile.mkdtemp(prefix="linea-socat-")
    device, far = os.path.join(folder, "device"), os.path.join(folder, "far")
    socat = subprocess.Popen(["socat", f"PTY,link={device},raw,echo=0",
                              f"PTY,link={far},raw,echo=0"], stderr=subprocess.DEVNULL)
    wait_for("socat's ptys", lambda: os.path.exists(device) and os.path.exists(far))
    fd = os.open(far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def cleanup():
        socat.terminate()
        socat.wait(5)

    return device, fd, cleanup


@group("pty")
@each([300, 38400])
def flooded_pty(baud):
    """The far end of a pty linea makes."""
    flooded_tty(baud, pty_far_end)


@group("socat")
@each([300, 38400])
def flooded_socat(baud):
    """One end of a socat pty pair, linea on the other as its device."""
    flooded_tty(baud, socat_far_end)


@group("stdin")
@each(["zero", "yes"])
def flooded_stdin(source):
    """Standard input faster than any line: memory bounded, the program runs (what it is
    typed comes back from the loopback plug), a signal ends it."""
    if source == "zero":
        stdin, feeder = open("/dev/zero", "rb"), None
    else:
        feeder = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
        stdin = feeder.stdout
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment("3F8,4=loopback"), stdin=stdin)
    try:
        run.bounded_memory()
        if source == "yes":
            wait_for("typed keys shown", lambda: b"y\r\ny\r" in run.output())
        run.end(signal.SIGTERM)
    finally:
        stdin.close()
        if feeder:
            feeder.kill()
            feeder.wait()


if __name__ == "__main__":
    main(["LINEA"])
