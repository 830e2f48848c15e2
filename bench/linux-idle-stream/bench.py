"""linea on Linux beside picocom and tio, side by side in one run: how soon a received byte
reaches the terminal (idle, and while a script is being sent), what sending and receiving
cost in processor time, wake-ups of an idle session, bytes lost, and how soon a typed key
reaches the far end.

Each program runs in a terminal of its own (a pty the bench reads, as a terminal window
would), on a serial device of its own (a pty whose far end the bench holds, the peer). A pty
carries bytes at once whatever its speed: the peer paces the line itself. linea's card is
a 16450 for the latency rows (the byte is shown as its stop bit is in; a 16550A's FIFO at
its trigger level of 4 holds a lone byte four character times more, shown in a row of its
own) and the default 16550A elsewhere. "Sending" is linea sending a start-up script, and the
bench typing the same bytes at the line's rate into picocom and tio. Processor time is read
from /proc/PID/task/*/schedstat, wake-ups as the tasks' context switches, over the measured
stretch only. Each figure is the median of the rounds' figures.

    python3 bench.py LINEA [--before LINEA] [--rounds N] [--quick]
"""

import argparse
import contextlib
import os
import pty
import random
import select
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "cases"))

import cases as table  # noqa: E402

RATES = (38400, 9600, 300)


def frame_s(rate):
    return 10 / rate  # 8N1: ten bits a character


class Terminal:
    """A program in a terminal the bench reads all the time, noting when each byte came."""

    def __init__(self, argv, env=None):
        self.output = bytearray()
        self.times = []  # (offset in output where a read began, monotonic time)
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
            t = time.monotonic()
            with self.lock:
                self.times.append((len(self.output), t))
                self.output += data

    def text(self):
        with self.lock:
            return bytes(self.output)

    def find_after(self, byte, start):
        """(offset, time it came) of the first `byte` at or after start, or None."""
        with self.lock:
            at = self.output.find(byte, start)
            if at < 0:
                return None
            came = None
            for offset, t in reversed(self.times):
                if offset <= at:
                    came = t
                    break
            return at, came

    def wait_for(self, marker, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if marker in self.text():
                return True
            time.sleep(0.01)
        raise RuntimeError(f"{marker!r} never showed: {self.text()[-200:]!r}")

    def type(self, data):
        os.write(self.fd, data)

    def tasks(self):
        return os.listdir(f"/proc/{self.pid}/task")

    def cpu_ns(self):
        total = 0
        for task in self.tasks():
            with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total

    def wakeups(self):
        total = 0
        for task in self.tasks():
            with open(f"/proc/{self.pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        return total

    def end(self, keys, timeout=10):
        try:
            self.type(keys)
        except OSError:
            pass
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
    """Reads the far end until stop is set (what the program sends), noting the times."""
    while not stop.is_set():
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                time.sleep(0.01)
                continue
            into.append((time.monotonic(), data))


def paced(write, payload, rate, stop=None):
    """Writes payload at the line's rate, 10 ms at a time."""
    start = time.monotonic()
    sent = 0
    per_second = rate // 10
    while sent < len(payload) and not (stop and stop.is_set()):
        due = min(len(payload), int((time.monotonic() - start) * per_second))
        if due > sent:
            write(payload[sent:due])
            sent = due
        time.sleep(0.01)


def byte_by_byte(fd, payload, rate):
    """Writes payload one byte a write, each when the line's rate has it due."""
    start = time.monotonic()
    gap = frame_s(rate)
    for i in range(len(payload)):
        due = start + i * gap
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        os.write(fd, payload[i:i + 1])


def text_bytes(n, first=0x21, span=60):
    return bytes(first + i % span for i in range(n))  # '!'..'\\': no '@', no LF


class Session:
    def __init__(self, program, rate, chip="16450", script=None):
        self.name = program.name
        self.master, self.path = device()
        self.far = []
        self.stop = threading.Event()
        self.drainer = threading.Thread(target=drain, args=(self.master, self.far, self.stop),
                                        daemon=True)
        self.drainer.start()
        self.program = program
        argv, env = program.command(self.path, rate, chip, script)
        self.header = program.header
        self.term = Terminal(argv, env)
        if script:
            # The script starts at once; an older linea shows nothing until it has ended.
            end = time.monotonic() + 10
            while not self.far and time.monotonic() < end:
                time.sleep(0.005)
        else:
            self.term.wait_for(self.header)

    def received(self):
        t = self.term.text()
        at = t.find(self.header)
        return t[at + len(self.header):] if at >= 0 else b""

    def sent(self):
        return b"".join(d for _, d in list(self.far))

    def close(self):
        self.term.end(self.program.end_keys)
        self.stop.set()
        self.drainer.join(1)
        os.close(self.master)


class Program:
    def __init__(self, name, path, kind):
        self.name, self.path, self.kind = name, path, kind
        self.header = {
            "linea": table.expand("{fifo}"),
            "picocom": b"Terminal ready\r\n",
            "tio": b"Connected\x1b[0m\r\n",
        }[kind]
        self.end_keys = {"linea": b"\x1b[F", "picocom": b"\x01\x18", "tio": b"\x14q"}[kind]

    def command(self, device_path, rate, chip, script):
        if self.kind == "linea":
            argv = [self.path, "3F8", "4", str(rate), "N", "8", "1"] + ([script] if script else [])
            header_chip = chip
            if chip != "16550A":
                # Without a FIFO the banner says so.
                self.header = table.expand("{nofifo}")
            else:
                self.header = table.expand("{fifo}")
            return argv, {"LINEA_WIRING": f"3F8,4,{header_chip}={device_path}"}
        if self.kind == "picocom":
            return [self.path, "-b", str(rate), device_path], {}
        return [self.path, "-b", str(rate), device_path], {}


def open_sessions(programs, rate, chip="16450", script_s=0, folder=None):
    """One session each; with script_s, linea sends a script that long (the others are typed
    the same bytes by `typist` threads the caller starts)."""
    script = None
    if script_s:
        script = os.path.join(folder, f"S{rate}.SET")
        with open(script, "wb") as f:
            f.write(text_bytes(int(script_s * rate / 10) + 16))
    # linea's script starts with linea: the others are ready first.
    order = sorted(programs, key=lambda p: p.kind == "linea")
    ss = [Session(p, rate, chip, script if p.kind == "linea" else None) for p in order]
    time.sleep(0.3)  # settled
    return sorted(ss, key=lambda s: programs.index(s.program))


def start_typists(ss, rate, seconds):
    """picocom and tio are typed the script's bytes at the line's rate."""
    stop = threading.Event()
    threads = []
    for s in ss:
        if s.program.kind == "linea":
            continue
        payload = text_bytes(int(seconds * rate / 10) + 16)
        t = threading.Thread(target=paced, args=(s.term.type, payload, rate, stop), daemon=True)
        t.start()
        threads.append(t)
    return stop, threads


def close_all(ss):
    for s in ss:
        s.close()


def latencies(s, rate, samples):
    """Peer to terminal, one marker byte at a time (each shown before the next is sent)."""
    got = []
    lost = 0
    for i in range(samples):
        marker = bytes([0x61 + i % 26])  # lower case: the script's bytes are not these
        start = len(s.term.text())
        t = time.monotonic()
        os.write(s.master, marker)
        deadline = t + 0.3 + 20 * frame_s(rate)
        came = None
        while time.monotonic() < deadline:
            found = s.term.find_after(marker, start)
            if found:
                came = found[1]
                break
            time.sleep(0.0005)
        if came is None:
            lost += 1
        else:
            got.append(came - t)
        time.sleep(random.uniform(0.01, 0.03) + frame_s(rate))
    return got, lost


def p99(values):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(0.99 * (len(v) - 1))))]


@contextlib.contextmanager
def sessions(programs, rate, chip, script_s):
    """open_sessions for the length of a with block; with script_s, picocom and tio are typed
    the script meanwhile."""
    with tempfile.TemporaryDirectory(prefix="linea-bench-") as folder:
        ss = open_sessions(programs, rate, chip, script_s, folder)
        stop, typists = start_typists(ss, rate, script_s) if script_s else (None, [])
        try:
            yield ss
        finally:
            if stop:
                stop.set()
            for t in typists:
                t.join()
            close_all(ss)


def measure_latency(programs, rate, samples, chip="16450", sending_s=0):
    with sessions(programs, rate, chip, sending_s) as ss:
        out = {}
        results = {}

        def one(s):
            results[s.name] = latencies(s, rate, samples)

        threads = [threading.Thread(target=one, args=(s,)) for s in ss]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in ss:
            got, lost = results[s.name]
            out[s.name] = (statistics.median(got) if got else None,
                           p99(got) if got else None, lost)
        return out


def measure_cost(programs, rate, seconds, send=False, receive=None, chip="16550A"):
    """Processor share over `seconds`: sending (a script, or typed), receiving (a stream from
    the peer: "chunks" 10 ms at a time, "bytes" one byte a write), or neither (idle: also
    the wake-ups). Also the bytes lost each way."""
    with sessions(programs, rate, chip, seconds + 2 if send else 0) as ss:
        payload = text_bytes(int(seconds * rate / 10), first=0x61, span=26)
        before = {s.name: (s.term.cpu_ns(), s.term.wakeups()) for s in ss}
        sent_before = {s.name: len(s.sent()) for s in ss}
        t0 = time.monotonic()
        peers = []
        for s in ss:
            if receive == "chunks":
                peers.append(threading.Thread(target=paced, args=(
                    lambda b, fd=s.master: os.write(fd, b), payload, rate)))
            elif receive == "bytes":
                peers.append(threading.Thread(target=byte_by_byte,
                                              args=(s.master, payload, rate)))
        for p in peers:
            p.start()
        for p in peers:
            p.join()
        time.sleep(max(0.0, seconds - (time.monotonic() - t0)))
        elapsed = time.monotonic() - t0
        out = {}
        for s in ss:
            cpu = (s.term.cpu_ns() - before[s.name][0]) / (elapsed * 1e9)
            wakes = (s.term.wakeups() - before[s.name][1]) / elapsed
            out[s.name] = {"cpu": cpu, "wakes": wakes,
                           "sent": len(s.sent()) - sent_before[s.name]}
        if receive:
            time.sleep(1)  # the last bytes reach the screen
            for s in ss:
                got = bytes(b for b in s.received() if 0x61 <= b <= 0x7A)
                out[s.name]["lost"] = len(payload) - len(got) if payload.startswith(got) \
                    else f"{len(payload) - len(got)} (and the bytes differ)"
        return out


def measure_keys(programs, keys):
    ss = open_sessions(programs, 38400, "16550A")
    try:
        out = {}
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
                time.sleep(random.uniform(0.02, 0.05))
            out[s.name] = (statistics.median(times) if times else None,
                           p99(times) if times else None, keys - len(times))
        return out
    finally:
        close_all(ss)


def med(rounds, name, key=None):
    values = [r[name] if key is None else r[name][key] for r in rounds]
    values = [v for v in values if v is not None and not isinstance(v, str)]
    return statistics.median(values) if values else None


def ms(x):
    return "-" if x is None else f"{1000 * x:.2f}"


def main(argv):
    a = argparse.ArgumentParser()
    a.add_argument("linea")
    a.add_argument("--before", help="another linea to measure beside this one")
    a.add_argument("--rounds", type=int, default=3)
    a.add_argument("--quick", action="store_true", help="shorter stretches (a trial run)")
    args = a.parse_args(argv[1:])
    programs = [Program("linea", os.path.abspath(args.linea), "linea")]
    if args.before:
        programs.append(Program("linea-before", os.path.abspath(args.before), "linea"))
    missing = []
    for kind in ("picocom", "tio"):
        path = shutil.which(kind)
        if path:
            programs.append(Program(kind, path, kind))
        else:
            missing.append(kind)
    if missing:
        print(f"not installed: {', '.join(missing)} (apt-get install {' '.join(missing)}; "
              "bench/linux-idle-stream/run installs them when run as root)")
    names = [p.name for p in programs]
    span = 2 if args.quick else 6
    samples = 15 if args.quick else 40
    rounds = args.rounds

    def row(label, per_round, show):
        print(f"{label}: " + "; ".join(f"{n} {show(per_round, n)}" for n in names))

    def lat(rs, n):
        lost = sum(r[n][2] for r in rs)
        return f"{ms(med(rs, n, 0))} / {ms(med(rs, n, 1))} ms" + (f" ({lost} lost)" if lost else "")

    print(f"medians of {rounds} rounds; latencies median / p99 of {samples} bytes a round; "
          "8N1")
    for rate in RATES:
        n = max(8, samples // 3) if rate == 300 else samples
        rs = [measure_latency(programs, rate, n) for _ in range(rounds)]
        row(f"received byte, peer to terminal, idle, {rate} baud "
            f"(frame {1000 * frame_s(rate):.2f} ms)", rs, lat)
    rs = [measure_latency(programs, 38400, samples, chip="16550A") for _ in range(rounds)]
    row("the same on linea's 16550A (a lone byte waits for the FIFO's timeout, 4 frames), "
        "38400 baud", rs, lat)
    for rate in RATES:
        n = max(8, samples // 3) if rate == 300 else samples
        seconds = n * (0.03 + 2 * frame_s(rate)) + 3
        rs = [measure_latency(programs, rate, n, sending_s=seconds) for _ in range(rounds)]
        row(f"received byte, peer to terminal, while a script is sent, {rate} baud "
            f"(frame {1000 * frame_s(rate):.2f} ms)", rs, lat)

    def share(rs, n):
        return f"{100 * med(rs, n, 'cpu'):.3f} %"

    rs = [measure_cost(programs, 38400, span) for _ in range(rounds)]
    row(f"idle session, {span} s: processor, wake-ups a second", rs,
        lambda rs, n: f"{100 * med(rs, n, 'cpu'):.4f} %, {med(rs, n, 'wakes'):.1f}")
    rs = [measure_cost(programs, 38400, span, send=True) for _ in range(rounds)]
    row(f"sending at 38400 ({span} s): processor, per byte", rs,
        lambda rs, n: f"{share(rs, n)}, "
        f"{1e6 * med(rs, n, 'cpu') * span / max(1, med(rs, n, 'sent')):.2f} us "
        f"({med(rs, n, 'sent'):.0f} bytes)")
    for rate in RATES:
        rs = [measure_cost(programs, rate, span, send=True, receive="chunks")
              for _ in range(rounds)]
        row(f"both ways at {rate} ({span} s): processor, bytes lost", rs,
            lambda rs, n: f"{share(rs, n)}, lost {[r[n]['lost'] for r in rs]}")
    for how, label in (("chunks", "10 ms at a time"), ("bytes", "one byte a write")):
        rs = [measure_cost(programs, 38400, span, receive=how) for _ in range(rounds)]
        row(f"receiving 38400 from a peer writing {label} ({span} s): processor, bytes lost",
            rs, lambda rs, n: f"{share(rs, n)}, lost {[r[n]['lost'] for r in rs]}")
    rs = [measure_keys(programs, samples) for _ in range(rounds)]
    row("key typed to its byte on the far end, 38400 baud (frame 0.26 ms)", rs, lat)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
