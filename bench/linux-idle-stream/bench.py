"""linea on Linux against picocom, side by side in one run: processor time of an idle
session, and of a session receiving a continuous 38400-baud stream from a pty peer; bytes
lost; the time from a key typed to its byte on the far end.

Each program runs in a terminal of its own (a pty the bench reads, as a terminal window
would), on a serial device of its own (a pty whose far end the bench holds). Processor time
is read from /proc/PID/schedstat (nanoseconds on a CPU) over the measured stretch only.

    python3 bench.py LINEA [--idle S] [--stream S] [--rounds N]
"""

import argparse
import os
import pty
import shutil
import statistics
import sys
import termios
import threading
import time

HEADER_END = b"UARTS FIFO IS PRESENT AND ENABLED\r\n\r\n"
RATE = 38400
BYTES_PER_SECOND = RATE // 10  # 8N1: ten bits a character


class Terminal:
    """A program in a terminal the bench reads all the time."""

    def __init__(self, argv, env=None):
        self.output = bytearray()
        self.lock = threading.Lock()
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.update(env or {})
            os.environ["TERM"] = "xterm"
            os.execv(argv[0], argv)
        self.pid, self.fd = pid, fd
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def text(self):
        with self.lock:
            return bytes(self.output)

    def wait_for(self, marker, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if marker in self.text():
                return True
            time.sleep(0.01)
        raise RuntimeError(f"{marker!r} never showed: {self.text()[-200:]!r}")

    def type(self, data):
        os.write(self.fd, data)

    def cpu_ns(self):
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total

    def end(self, keys, timeout=10):
        self.type(keys)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.reader.join(1)
                return
            time.sleep(0.02)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)


def device():
    """A pty standing in for a serial device: (the bench's end, the device's path)."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    return master, path


def drain(fd, into, stop):
    """Reads the far end until stop is set (what the program sends)."""
    import select
    while not stop.is_set():
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            into.append((time.monotonic(), data))


def stream(fd, seconds, payload):
    """Writes payload at 38400 baud's pace, 10 ms at a time."""
    start = time.monotonic()
    sent = 0
    while sent < len(payload):
        due = min(len(payload), int((time.monotonic() - start) * BYTES_PER_SECOND))
        if due > sent:
            os.write(fd, payload[sent:due])
            sent = due
        time.sleep(0.01)


class Session:
    def __init__(self, name, argv, env, end_keys, header):
        self.name = name
        self.master, self.path = device()
        argv = [a.replace("DEVICE", self.path) for a in argv]
        env = {k: v.replace("DEVICE", self.path) for k, v in (env or {}).items()}
        self.term = Terminal(argv, env)
        self.end_keys = end_keys
        self.header = header
        self.far = []
        self.stop = threading.Event()
        self.drainer = threading.Thread(target=drain, args=(self.master, self.far, self.stop),
                                        daemon=True)
        self.drainer.start()
        self.term.wait_for(header)
        time.sleep(0.5)  # settled

    def received(self):
        t = self.term.text()
        return t[t.index(self.header) + len(self.header):]

    def close(self):
        self.term.end(self.end_keys)
        self.stop.set()
        self.drainer.join(1)
        os.close(self.master)


def sessions(linea, with_picocom):
    s = [Session("linea", [linea, "3F8", "4", "38400", "N", "8", "1"],
                 {"LINEA_WIRING": "3F8,4,16550A=DEVICE"}, b"\x1b[F", HEADER_END)]
    if with_picocom:
        s.append(Session("picocom", [shutil.which("picocom"), "-b", "38400", "DEVICE"], {},
                         b"\x01\x18", b"Terminal ready\r\n"))
    return s


def measure_idle(linea, seconds, with_picocom):
    ss = sessions(linea, with_picocom)
    try:
        before = {s.name: s.term.cpu_ns() for s in ss}
        time.sleep(seconds)
        return {s.name: (s.term.cpu_ns() - before[s.name]) / (seconds * 1e9) for s in ss}
    finally:
        for s in ss:
            s.close()


def measure_stream(linea, seconds, with_picocom):
    payload = bytes((0x21 + i % 94) for i in range(BYTES_PER_SECOND * seconds))
    ss = sessions(linea, with_picocom)
    try:
        before = {s.name: s.term.cpu_ns() for s in ss}
        t0 = time.monotonic()
        peers = [threading.Thread(target=stream, args=(s.master, seconds, payload)) for s in ss]
        for p in peers:
            p.start()
        for p in peers:
            p.join()
        elapsed = time.monotonic() - t0
        cpu = {s.name: (s.term.cpu_ns() - before[s.name]) / (elapsed * 1e9) for s in ss}
        time.sleep(1)  # the last bytes reach the screen
        lost = {}
        for s in ss:
            got = s.received()
            lost[s.name] = len(payload) - len(got) if payload.startswith(got) else \
                f"{len(payload) - len(got)} (and the bytes differ)"
        return cpu, lost, len(payload)
    finally:
        for s in ss:
            s.close()


def measure_latency(linea, with_picocom, keys=40):
    ss = sessions(linea, with_picocom)
    try:
        result = {}
        for s in ss:
            times = []
            for i in range(keys):
                want = bytes([0x41 + i % 26])
                s.far.clear()
                t = time.monotonic()
                s.term.type(want)
                end = t + 2
                while time.monotonic() < end:
                    arrived = [a for a, d in list(s.far) if want in d]
                    if arrived:
                        times.append(arrived[0] - t)
                        break
                    time.sleep(0.0002)
                time.sleep(0.05)
            result[s.name] = (statistics.median(times) if times else None, len(times), keys)
        return result
    finally:
        for s in ss:
            s.close()


def main(argv):
    a = argparse.ArgumentParser()
    a.add_argument("linea")
    a.add_argument("--idle", type=int, default=10)
    a.add_argument("--stream", type=int, default=30)
    a.add_argument("--rounds", type=int, default=3)
    args = a.parse_args(argv[1:])
    with_picocom = shutil.which("picocom") is not None
    if not with_picocom:
        print("picocom is not installed (apt-get install picocom): linea's figures alone")
    linea = os.path.abspath(args.linea)

    def cpu(x, seconds):
        return f"{100 * x:.4f} % of a core ({1000 * x * seconds:.1f} ms)"

    def ratio(d):
        if not with_picocom:
            return "-"
        if not d["picocom"]:
            return "- (picocom took none)" if d["linea"] else "- (neither took any)"
        return f"{d['linea'] / d['picocom']:.2f}"

    idle = [measure_idle(linea, args.idle, with_picocom) for _ in range(args.rounds)]
    med = {n: statistics.median(r[n] for r in idle) for n in idle[0]}
    print(f"idle session, {args.idle} s, median of {args.rounds}: " +
          ", ".join(f"{n} {cpu(v, args.idle)}" for n, v in med.items()) +
          f"; ratio linea/picocom {ratio(med)}")

    runs = [measure_stream(linea, args.stream, with_picocom) for _ in range(args.rounds)]
    med = {n: statistics.median(r[0][n] for r in runs) for n in runs[0][0]}
    print(f"receiving {RATE} baud 8N1 from a pty peer, {args.stream} s "
          f"({runs[0][2]} bytes), median of {args.rounds}: " +
          ", ".join(f"{n} {cpu(v, args.stream)}" for n, v in med.items()) +
          f"; ratio linea/picocom {ratio(med)}")
    for i, r in enumerate(runs):
        print(f"  round {i + 1}: ratio {ratio(r[0])}; bytes lost: " +
              ", ".join(f"{n} {v}" for n, v in r[1].items()))

    lat = measure_latency(linea, with_picocom)
    print("key typed to its byte on the far end, median: " +
          ", ".join(f"{n} {1000 * m:.2f} ms ({k} of {t} keys)" if m is not None else
                    f"{n} none arrived" for n, (m, k, t) in lat.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
