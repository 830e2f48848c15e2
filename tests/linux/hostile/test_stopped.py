"""linea stopped (SIGSTOP) once, over and over, or with a far end that takes bytes at the
line's rate: it never sends faster than the line afterwards, its pauses last their length
on the wall clock and no byte is lost.
"""

import os
import select
import signal
import subprocess
import tempfile
import threading
import time

from hostile import Run, environment, pipe_held, state, wait_for
from runner import Failure, check, group, main

LINEA = None  # build/linea, bound by main() from the command line


class FarEnd:
    """A device's far end (the master of a pty linea has as its device) read as bytes come,
    each with its time; with `rate`, read no faster than that many bytes a second, as a
    device that takes them at the line's rate, noting the most that waited in the kernel."""

    def __init__(self, fd, rate=None):
        self.fd, self.rate = fd, rate
        self.times, self.data = [], bytearray()
        self.most_waiting = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        allowed, last = 0.0, time.monotonic()
        while not self.done.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.01)
            now = time.monotonic()
            if self.rate:
                allowed = min(allowed + (now - last) * self.rate, self.rate / 10)
                last = now
                self.most_waiting = max(self.most_waiting, pipe_held(self.fd))
                if allowed < 1:
                    time.sleep(0.01)
                    continue
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, int(allowed) if self.rate else 65536)
            except (BlockingIOError, OSError):  # EIO until linea opens its side
                time.sleep(0.01)
                continue
            allowed -= len(chunk)
            self.times += [now] * len(chunk)
            self.data += chunk

    def wait_for(self, n, timeout):
        wait_for(f"{n} bytes at the far end (got {len(self.data)})",
                 lambda: len(self.data) >= n, timeout)

    def stop(self):
        self.done.set()
        self.thread.join(2)

    def most_in(self, window):
        """The most bytes that came in any `window` seconds."""
        most, j = 0, 0
        for i, t in enumerate(self.times):
            while t - self.times[j] >= window:
                j += 1
            most = max(most, i - j + 1)
        return most


def stopped_run(baud, script, far_end_rate=None):
    """linea sending `script` to a device (a pty of the test's) at `baud`, ending after it."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    folder = tempfile.mkdtemp(prefix="linea-stopped-")
    with open(os.path.join(folder, "S.SET"), "wb") as f:
        f.write(script)
    run = Run(["3F8", "4", str(baud), "N", "8", "1", os.path.join(folder, "S.SET"), "X"],
              environment(f"3F8,4={path}"))
    return run, master, FarEnd(master, far_end_rate)


def never_past_the_line(far, cps):
    """Over any second, and any quarter, no more than the line carries (the lead and a
    little of the test's own timing besides)."""
    for window in (1.0, 0.25):
        most = far.most_in(window)
        check(most <= cps * (window + 0.1), f"{most} bytes in {window} s at {cps} a second")


@group
def stopped_once():
    """A script at 9600 stopped (SIGSTOP) a second in for 5 s: what was left goes at the
    line's rate once linea runs again, and the pause after it lasts 2 s (it was over at
    once, the rest sent in one burst)."""
    script = b"x" * 2000 + b"@P2000 Y@P2000 Z"
    run, master, far = stopped_run(9600, script)
    try:
        far.wait_for(1, 10)
        time.sleep(1.0)
        run.proc.send_signal(signal.SIGSTOP)
        time.sleep(5.0)
        run.proc.send_signal(signal.SIGCONT)
        far.wait_for(2002, 15)
        check(run.proc.wait(10) == 0, f"status {run.proc.returncode}: {run.lines}")
    finally:
        far.stop()
        os.close(master)
    check(bytes(far.data) == b"x" * 2000 + b"YZ", f"{len(far.data)} bytes came")
    never_past_the_line(far, 960)
    for at in (2000, 2001):
        pause = far.times[at] - far.times[at - 1]
        check(1.9 <= pause <= 2.6, f"the pause before byte {at} lasted {pause:.3f} s")


@group
def stopped_repeatedly():
    """Stopped 50 ms of every 100 ms (as cpulimit does): each @P300 still lasts 300 ms on
    the wall clock (late by a stop at most), and the bytes never come faster than the line
    (the pauses came out 0 or 600 ms, the lost time caught up in bursts)."""
    letters = b"ABCDEFGHIJ"
    script = b"".join(b"x" * 100 + bytes([c]) + b"@P300 " for c in letters) + b"Z"
    want = b"".join(b"x" * 100 + bytes([c]) for c in letters) + b"Z"
    run, master, far = stopped_run(9600, script)
    done = threading.Event()

    def stopper():
        while not done.wait(0.05):
            run.proc.send_signal(signal.SIGSTOP)
            time.sleep(0.05)
            run.proc.send_signal(signal.SIGCONT)

    stopping = threading.Thread(target=stopper, daemon=True)
    try:
        far.wait_for(1, 10)
        stopping.start()
        far.wait_for(len(want), 20)
    finally:
        done.set()
        if stopping.is_alive():
            stopping.join(2)
    try:
        check(run.proc.wait(20) == 0, f"status {run.proc.returncode}: {run.lines}")
    except subprocess.TimeoutExpired:
        how = state(run.proc.pid)
        run.proc.kill()
        raise Failure(f"linea (state {how}) did not end after the script: {run.lines}")
    finally:
        far.stop()
        os.close(master)
    check(bytes(far.data) == want, f"{len(far.data)} bytes came")
    never_past_the_line(far, 960)
    pauses = sorted(far.times[i + 1] - far.times[i] for i, b in enumerate(far.data[:-1])
                    if b != ord("x"))
    shown = ", ".join(f"{p * 1000:.0f}" for p in pauses)
    check(0.24 <= pauses[0] and pauses[-1] <= 0.42, f"pauses of {shown} ms")
    check(0.28 <= pauses[len(pauses) // 2] <= 0.36, f"pauses of {shown} ms")


@group
def stopped_paced_device():
    """A device whose far end takes bytes at the line's rate (38400), linea stopped for 10 s
    mid-script: every byte comes, in order, and no more than half a second's worth ever
    waits for the far end (the lost time replayed at once filled the kernel and the 64 KB
    outbox, and a longer stop lost bytes there)."""
    script = bytes(0x41 + i % 26 for i in range(15000))
    run, master, far = stopped_run(38400, script, far_end_rate=3840)
    try:
        far.wait_for(1, 10)
        time.sleep(1.0)
        run.proc.send_signal(signal.SIGSTOP)
        time.sleep(10.0)
        run.proc.send_signal(signal.SIGCONT)
        far.wait_for(len(script), 20)
        check(run.proc.wait(10) == 0, f"status {run.proc.returncode}: {run.lines}")
    finally:
        far.stop()
        os.close(master)
    check(bytes(far.data) == script, f"{len(far.data)} of {len(script)} bytes came whole")
    check(far.most_waiting <= 1920, f"{far.most_waiting} bytes waited for the far end")
    check(run.count("takes nothing more") == 0, f"bytes lost: {run.lines}")


if __name__ == "__main__":
    main(["LINEA"])
