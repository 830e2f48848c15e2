"""build/linea with LINEA_TRACE, as a person runs it: the text trace and the VCD read back,
the VCD by a real reader (sigrok-cli's VCD input and its UART decoder), both held against
what the far end saw and did, and against the same session run without a trace.

    python3 test_trace.py LINEA GROUP     (GROUP: a unittest class of this file)
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

from linea_host import main
from runner import group

LINEA = None
# The README's example, as examples/ holds it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "MODEM.SET"), "rb") as _f:
    MODEM_SET = _f.read()
MODEM_BYTES = b"ATZ\rATDT5551234\r"


def run(args, trace=None, script=None, keys=b"", wiring="3F8,4=loopback", folder=None,
        timeout=30):
    """Runs linea in a folder of its own; gives (status, stdout, stderr, trace bytes)."""
    with tempfile.TemporaryDirectory(prefix="linea-trace-") as own:
        folder = folder or own
        if script is not None:
            with open(os.path.join(folder, "S.SET"), "wb") as f:
                f.write(script)
        env = {k: v for k, v in os.environ.items() if k != "LINEA_TRACE"}
        env["LINEA_WIRING"] = wiring
        path = None
        if trace is not None:
            path = trace if os.path.isabs(trace) or trace == "" else os.path.join(folder, trace)
            env["LINEA_TRACE"] = path
        proc = subprocess.run([LINEA, *args], input=keys, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=folder, env=env, timeout=timeout)
        data = None
        if path and os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
        return proc.returncode, proc.stdout, proc.stderr, data


def text_events(data):
    """The text trace: its header line and (us, kind, args) for every event."""
    lines = data.decode("latin-1").splitlines()
    events = []
    for line in lines[1:]:
        # a printable character is quoted and may be a blank: "rx 20 ' '"
        m = re.match(r"(\d+) (\S+) ?(.*)$", line)
        assert m, line
        rest = m.group(3)
        args = re.findall(r"'.'|\S+", rest)
        events.append((int(m.group(1)), m.group(2), args))
    return lines[0], events


def bytes_of(events, kind):
    return bytes(int(a[0], 16) for _, k, a in events if k == kind)


def vcd_changes(data):
    """Every variable's changes in a VCD: {name: [(time, value)]}, value an int (wires) or
    a float (reals)."""
    ids, changes, t = {}, {}, 0
    header = True
    for line in data.decode("ascii").splitlines():
        if header:
            if line.startswith("$var"):
                _, _, _, ident, name, _ = line.split()
                ids[ident] = name
                changes[name] = []
            header = line != "$enddefinitions $end"
            continue
        if line.startswith("#"):
            t = int(line[1:])
        elif line.startswith("r"):
            value, ident = line[1:].split()
            changes[ids[ident]].append((t, float(value)))
        elif line[:1] in ("0", "1"):
            changes[ids[line[1:]]].append((t, int(line[0])))
    return changes


def sigrok(path, baud, data_bits, parity, ann):
    """sigrok-cli's UART decoder on TXD and RXD of the file: the annotations of one class."""
    names = {"N": "none", "E": "even", "O": "odd"}
    options = (f"uart:baudrate={baud}:data_bits={data_bits}:parity={names[parity]}"
               ":tx=TXD:rx=RXD")
    out = subprocess.run(["sigrok-cli", "-i", path, "-P", options, "-A", f"uart={ann}"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                         timeout=60).stdout.decode()
    return [line.split(": ", 1)[1] for line in out.splitlines() if ": " in line]


def decoded(path, baud, data_bits, parity, direction):
    return bytes(int(v, 16) for v in sigrok(path, baud, data_bits, parity, f"{direction}-data"))


def frame_us(baud, data_bits, parity, stop):
    divisor = {300: 384, 1200: 96, 2400: 48, 4800: 24, 9600: 12, 19200: 6, 38400: 3}[baud]
    bits = 1 + data_bits + (parity != "N") + stop
    return bits * divisor * 16 / 1.8432


@group
class LoopbackSession(unittest.TestCase):
    """The README's MODEM.SET on the loopback plug: the plug's far end is the card itself,
    so what comes back is what went out, one character time later, and DSR, DCD and CTS are
    DTR, DTR and RTS."""

    args = ["3F8", "4", "9600", "N", "8", "1", "S.SET", "X"]

    @classmethod
    def setUpClass(cls):
        cls.plain = run(cls.args, script=MODEM_SET)
        cls.text = run(cls.args, trace="s.txt", script=MODEM_SET)
        cls.vcd = run(cls.args, trace="s.vcd", script=MODEM_SET)
        cls.vcd_path_data = cls.vcd[3]

    def test_output_and_status_unchanged_by_tracing(self):
        status, out, err, _ = self.plain
        self.assertEqual(status, 0, err)
        self.assertIn(b"ATZ\rATDT5551234\r", out)
        for traced in (self.text, self.vcd):
            self.assertEqual(traced[0], status)
            self.assertEqual(traced[1], out)
            self.assertEqual(traced[2], err)

    def test_text_trace_against_the_plug(self):
        header, events = text_events(self.text[3])
        self.assertEqual(header, "linea trace 1: card 3F8h IRQ 4 16550A; times in microseconds "
                                 "since the card was first programmed")
        self.assertEqual([a for _, k, a in events if k == "format"], [["9600", "8N1"]])
        self.assertEqual(bytes_of(events, "tx"), MODEM_BYTES)
        self.assertEqual(bytes_of(events, "rx"), MODEM_BYTES)
        frame = frame_us(9600, 8, "N", 1)
        tx = [t for t, k, _ in events if k == "tx"]
        rx = [t for t, k, _ in events if k == "rx"]
        for sent, came in zip(tx, rx):
            self.assertLessEqual(abs(came - sent - frame), 1)
        # The plug's inputs are the card's outputs, at the same moment.
        levels = {}
        for t, k, a in events:
            levels.setdefault(k, []).append((t, a[0]) if a else (t,))
        self.assertEqual(levels["dsr"], levels["dtr"])
        self.assertEqual(levels["dcd"], levels["dtr"])
        self.assertEqual(levels["cts"], levels["rts"])
        self.assertEqual([v for _, v in levels["dtr"]], ["0", "1", "0", "1"])
        waits = [(t, a[0]) for t, k, a in events if k == "wait"]
        self.assertEqual([w for _, w in waits], ["100", "1000", "500", "100"])
        ends = [t for t, k, _ in events if k == "wait-end"]
        for (start, length), end in zip(waits, ends):
            self.assertLessEqual(abs(end - start - int(length) * 1000), 1)
        # @P500: DTR off for the whole pause. The pause itself is exact on the machine's
        # clock; the moments before and after it also hold the time the host was late by
        # (the machine catches up with the host's clock), which a loaded host makes as long
        # as it likes: so DTR goes off before the pause begins and on after it ends, with
        # nothing but the pause between (bytes written before it still go out and come
        # back meanwhile, and the plug follows DTR). How little DTR stays off beyond
        # the pause is held on the machine's own clock (trace_test.cpp).
        (off, _), (on, _) = levels["dtr"][2], levels["dtr"][3]
        self.assertLessEqual(off, waits[2][0])
        self.assertGreaterEqual(on, ends[2])
        self.assertGreaterEqual(on - off, 500000)
        between = [k for t, k, _ in events if off < t < on or (t in (off, on) and k in (
            "wait", "wait-end"))]
        self.assertEqual([k for k in between if k not in ("tx", "rx", "dsr", "dcd")],
                         ["wait", "wait-end"])
        self.assertEqual(events[-1][1], "end")

    def test_vcd_read_by_sigrok(self):
        with tempfile.NamedTemporaryFile(suffix=".vcd") as f:
            f.write(self.vcd_path_data)
            f.flush()
            self.assertEqual(decoded(f.name, 9600, 8, "N", "tx"), MODEM_BYTES)
            self.assertEqual(decoded(f.name, 9600, 8, "N", "rx"), MODEM_BYTES)

    def test_vcd_modem_lines_agree_with_the_text_trace(self):
        _, events = text_events(self.text[3])
        changes = vcd_changes(self.vcd_path_data)
        self.assertEqual(set(changes), {"TXD", "RXD", "DTR", "RTS", "CTS", "DSR", "DCD", "RI",
                                        "TX_DATA", "RX_DATA", "WAIT", "OVERRUN", "RING_DROP"})
        # Two runs of the session, each on the host's clock: the levels agree one for one;
        # their times differ by what the host was late for in each run, so the times are
        # held within each run, on the machine's clock, where they are exact.
        for name in ("DTR", "RTS", "DSR", "DCD", "CTS"):
            text = [(t, int(a[0])) for t, k, a in events if k == name.lower()]
            vcd = changes[name]
            self.assertEqual([v for _, v in vcd], [v for _, v in text], name)
        # The plug in the VCD as in the text: its inputs change with the card's outputs.
        self.assertEqual(changes["DSR"], changes["DTR"])
        self.assertEqual(changes["DCD"], changes["DTR"])
        self.assertEqual(changes["CTS"], changes["RTS"])
        # WAIT high for each pause, exactly as long as the pause, and DTR off over @P500.
        waits = changes["WAIT"]
        self.assertEqual([v for _, v in waits], [0, 1, 0, 1, 0, 1, 0, 1, 0])
        highs = [(waits[i][0], waits[i + 1][0]) for i in range(1, len(waits), 2)]
        for (start, end), ms in zip(highs, (100, 1000, 500, 100)):
            self.assertLessEqual(abs(end - start - ms * 1000), 1)
        dtr = changes["DTR"]
        self.assertLessEqual(dtr[2][0], highs[2][0])
        self.assertGreaterEqual(dtr[3][0], highs[2][1])
        # The value signals carry the script's bytes, each back one character time later.
        values = bytes(int(v) for _, v in changes["TX_DATA"] if v >= 0)
        self.assertEqual(values, MODEM_BYTES)
        self.assertEqual(bytes(int(v) for _, v in changes["RX_DATA"] if v >= 0), MODEM_BYTES)
        frame = frame_us(9600, 8, "N", 1)
        sent = [t for t, v in changes["TX_DATA"] if v >= 0]
        came = [t for t, v in changes["RX_DATA"] if v >= 0]
        for t_sent, t_came in zip(sent, came):
            self.assertLessEqual(abs(t_came - t_sent - frame), 1)


@group
class Formats(unittest.TestCase):
    """The bits on the wire at the programmed rate and frame: sigrok decodes TXD and RXD
    at that rate and parity to what was sent, and finds the parity bit wrong when told the
    opposite parity."""

    cases = [(38400, "E", 7, 1), (19200, "O", 8, 2), (2400, "N", 8, 2), (300, "E", 7, 1)]

    def test_decoded_at_the_programmed_rate_and_parity(self):
        for baud, parity, data_bits, stop in self.cases:
            with self.subTest(baud=baud, parity=parity, data_bits=data_bits, stop=stop):
                script = b"AT\r\n" if baud == 300 else b"AT&F E1\r\n@R0\r\nhello ~\x7f\r\n"
                sent = script.replace(b"\n", b"").replace(b"@R0\r", b"")
                sent = bytes(b & (0xFF >> (8 - data_bits)) for b in sent)
                args = ["3F8", "4", str(baud), parity, str(data_bits), str(stop), "S.SET", "X"]
                with tempfile.TemporaryDirectory(prefix="linea-vcd-") as folder:
                    status, _, err, _ = run(args, trace="t.vcd", script=script, folder=folder)
                    self.assertEqual(status, 0, err)
                    path = os.path.join(folder, "t.vcd")
                    self.assertEqual(decoded(path, baud, data_bits, parity, "tx"), sent)
                    self.assertEqual(decoded(path, baud, data_bits, parity, "rx"), sent)
                    if parity != "N":
                        self.assertEqual(sigrok(path, baud, data_bits, parity, "tx-parity-err"),
                                         [])
                        other = "O" if parity == "E" else "E"
                        errors = sigrok(path, baud, data_bits, other, "tx-parity-err")
                        self.assertEqual(len(errors), len(sent))


@group
class UnwritablePath(unittest.TestCase):
    """A trace that cannot be written: one clear line on standard error, status 1, and not
    a byte on standard output."""

    def test_refused_before_anything_is_written(self):
        with tempfile.TemporaryDirectory(prefix="linea-bad-") as folder:
            cases = {
                "a folder": (folder, "Is a directory"),
                "a folder that does not exist": (os.path.join(folder, "no", "t.vcd"),
                                                 "No such file or directory"),
                "empty": ("", "LINEA_TRACE is empty"),
            }
            for what, (path, reason) in cases.items():
                with self.subTest(what):
                    status, out, err, _ = run(["3F8", "4", "9600", "N", "8", "1"], trace=path,
                                              keys=b"abc")
                    self.assertEqual(status, 1)
                    self.assertEqual(out, b"")
                    lines = err.decode().splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertIn(reason, lines[0])
                    self.assertTrue(lines[0].startswith("linea: LINEA_TRACE"), lines[0])
                    if path:
                        self.assertIn(path, lines[0])
            self.assertFalse(os.path.exists(os.path.join(folder, "no")))


@group
class TypedKeys(unittest.TestCase):
    """Keys from standard input on the loopback plug, with and without a trace: the same
    output, and the trace has the keys going out and coming back."""

    def test_keys_out_and_back(self):
        keys = b"hello, world\r"
        args = ["3F8", "4", "38400", "N", "8", "1"]
        plain = run(args, keys=keys)
        traced = run(args, trace="k.txt", keys=keys)
        self.assertEqual(plain[0], 0, plain[2])
        self.assertEqual(traced[:3], plain[:3])
        _, events = text_events(traced[3])
        self.assertEqual(bytes_of(events, "tx"), keys)
        self.assertEqual(bytes_of(events, "rx"), keys)
        self.assertIn((0, "tx", ["20", "' '"]), [(0, k, a) for _, k, a in events])
        self.assertIn((0, "rx", ["2C", "','"]), [(0, k, a) for _, k, a in events])
        self.assertIn((0, "tx", ["0D"]), [(0, k, a) for _, k, a in events])


class FarEnd(threading.Thread):
    """A program on the pty linea offers: it opens the pty, keeps every byte it reads with
    the time it read it, and answers each CR with OK CR LF, keeping the time it wrote."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.heard = []  # (time, byte)
        self.said = []  # (time, bytes)
        self.stop = False
        self.start()

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            now = time.monotonic()
            self.heard += [(now, b) for b in data]
            for b in data:
                if b == 0x0D:
                    self.said.append((time.monotonic(), b"OK\r\n"))
                    os.write(self.fd, b"OK\r\n")

    def close(self):
        self.stop = True
        self.join(2)
        os.close(self.fd)


def pty_session(args, script, trace=None):
    """linea on a pty line with a far end that answers; the keyboard ends once the far end
    has heard the whole script. Gives (status, stdout, far end, trace bytes)."""
    expected = script.replace(b"\n", b"")
    expected = re.sub(rb"@[DRP]\d*\r", b"", expected)
    with tempfile.TemporaryDirectory(prefix="linea-pty-") as folder:
        with open(os.path.join(folder, "S.SET"), "wb") as f:
            f.write(script)
        env = {k: v for k, v in os.environ.items() if k != "LINEA_TRACE"}
        env["LINEA_WIRING"] = "3F8,4=pty"
        if trace:
            env["LINEA_TRACE"] = os.path.join(folder, trace)
        proc = subprocess.Popen([LINEA, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=folder, env=env)
        far = None
        try:
            # The notice that standard output is redirected, then where the pty is.
            line = b""
            deadline = time.monotonic() + 10
            while line.count(b"\n") < 2 and time.monotonic() < deadline:
                ready, _, _ = select.select([proc.stderr], [], [], 0.1)
                if ready:
                    line += os.read(proc.stderr.fileno(), 1)
            m = re.search(rb"on the pty (/dev/\S+)", line)
            assert m, line
            far = FarEnd(m.group(1).decode())
            deadline = time.monotonic() + 20
            while len(far.heard) < len(expected) and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)  # the last answer comes back
            out, _ = proc.communicate(b"", timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if far:
                far.close()
        data = None
        if trace:
            with open(os.path.join(folder, trace), "rb") as f:
                data = f.read()
        return proc.returncode, out, far, data


def pause_gaps(heard, pauses_after):
    """The far end's gaps, in us, after each of the given bytes counts (the pauses)."""
    times = [t for t, _ in heard]
    return [(times[n] - times[n - 1]) * 1e6 for n in pauses_after]


@group
class PtySession(unittest.TestCase):
    """A script sent to a program on a pty: the trace holds what that program read, byte
    for byte and in the same rhythm, and what it answered; tracing changes neither the
    output nor the timing that program sees."""

    script = b"ATZ\r\n@P500\r\nATDT123\r\n@D0\r\n@P300\r\n@D1\r\nATH\r\n"
    args = ["3F8", "4", "38400", "N", "8", "1", "S.SET"]
    pauses_after = [4, 12]  # "ATZ\r" | "ATDT123\r" | "ATH\r"

    @classmethod
    def setUpClass(cls):
        cls.plain = pty_session(cls.args, cls.script)
        cls.traced = pty_session(cls.args, cls.script, trace="p.txt")
        cls.vcd = pty_session(cls.args, cls.script, trace="p.vcd")

    def test_trace_against_the_far_end(self):
        status, out, far, data = self.traced
        self.assertEqual(status, 0)
        _, events = text_events(data)
        sent = bytes(b for _, b in far.heard)
        self.assertEqual(sent, b"ATZ\rATDT123\rATH\r")
        self.assertEqual(bytes_of(events, "tx"), sent)
        self.assertEqual(bytes_of(events, "rx"), b"".join(d for _, d in far.said))
        # The same rhythm: each byte's time on the far end's clock, less the first's, is
        # its time in the trace less the first's, to the far end's reading delay (and a
        # busy host's).
        tx = [t for t, k, _ in events if k == "tx"]
        first_far = far.heard[0][0]
        for (t_far, _), t_trace in zip(far.heard, tx):
            self.assertLess(abs((t_far - first_far) * 1e6 - (t_trace - tx[0])), 150000)
        # Each answer reached the card after the far end wrote it.
        rx = [t for t, k, _ in events if k == "rx"]
        said_at = [t for t, d in far.said for _ in d]
        for t_far, t_trace in zip(said_at, rx):
            self.assertGreater(t_trace - tx[0], (t_far - first_far) * 1e6 - 150000)
        # A pause begins once the last byte before it is in the transmitter, up to two
        # characters before that byte is on the wire.
        gaps_trace = [tx[n] - tx[n - 1] for n in self.pauses_after]
        two = 2 * frame_us(38400, 8, "N", 1)
        self.assertGreaterEqual(gaps_trace[0], 500000 - two)
        self.assertGreaterEqual(gaps_trace[1], 300000 - two)
        self.assertEqual([a[0] for _, k, a in events if k == "wait"], ["100", "500", "300", "100"])
        # A pty has no modem lines: the far end's stay off.
        self.assertEqual([a for _, k, a in events if k in ("cts", "dsr", "ri", "dcd")],
                         [["0"]] * 4)

    def test_vcd_against_the_far_end(self):
        status, out, far, data = self.vcd
        self.assertEqual(status, 0)
        self.assertEqual(out, self.plain[1])
        with tempfile.NamedTemporaryFile(suffix=".vcd") as f:
            f.write(data)
            f.flush()
            self.assertEqual(decoded(f.name, 38400, 8, "N", "tx"), bytes(b for _, b in far.heard))
            self.assertEqual(decoded(f.name, 38400, 8, "N", "rx"), b"".join(d for _, d in far.said))
        # The pauses on TXD as long as the far end found them.
        txd = [t for t, v in vcd_changes(data)["TX_DATA"] if v >= 0]
        for n, gap in zip(self.pauses_after, pause_gaps(far.heard, self.pauses_after)):
            self.assertLess(abs((txd[n] - txd[n - 1]) - gap), 100000)

    def test_tracing_changes_neither_output_nor_timing(self):
        status, out, far, _ = self.plain
        self.assertEqual(status, 0)
        self.assertEqual(self.traced[0], status)
        self.assertIn(b"OK\r\r\n", out)
        self.assertEqual(self.traced[1], out)
        self.assertEqual(self.traced[2].heard and bytes(b for _, b in self.traced[2].heard),
                         bytes(b for _, b in far.heard))
        plain_gaps = pause_gaps(far.heard, self.pauses_after)
        traced_gaps = pause_gaps(self.traced[2].heard, self.pauses_after)
        for plain, traced, pause in zip(plain_gaps, traced_gaps, (500000, 300000)):
            self.assertGreaterEqual(plain, pause - 20000)
            self.assertGreaterEqual(traced, pause - 20000)
            self.assertLess(abs(plain - traced), 100000)


def burst_in_file(path, vcd):
    """The far end's bytes as the trace file holds them so far (whole lines only): from the
    rx events, or from RX_DATA once each character's data bits are over."""
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        data = f.read()
    data = data[:data.rfind(b"\n") + 1]
    if not vcd:
        return bytes_of(text_events(data)[1], "rx") if data else b""
    if b"$enddefinitions" not in data:
        return b""
    values = [v for _, v in vcd_changes(data).get("RX_DATA", [])]
    got = bytes(int(v) for v, after in zip(values, values[1:]) if v >= 0 and after < 0)
    return got


@group
class LiveTrace(unittest.TestCase):
    """The trace reaches its file while the session runs: a burst from the far end is there
    within a second or so of its last character, while linea waits on with nothing more to
    do, so that `tail -f` follows a session and a crash loses at most the last second; and
    the file is whole at the end, however the session ends."""

    burst = b"abcdefgh"

    def session(self, name, end):
        folder = tempfile.mkdtemp(prefix="linea-live-")
        path, link = os.path.join(folder, name), os.path.join(folder, "com1")
        env = {k: v for k, v in os.environ.items() if k != "LINEA_TRACE"}
        env.update(LINEA_WIRING=f"3F8,4=pty:{link}", LINEA_TRACE=path)
        proc = subprocess.Popen([LINEA, "3F8", "4", "9600", "N", "8", "1"], cwd=folder,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        far = None
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(link) and time.monotonic() < deadline:
                time.sleep(0.02)
            far = os.open(link, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(far)
            time.sleep(0.5)  # the program has set up its card
            os.write(far, self.burst)
            sent = time.monotonic()
            vcd = name.endswith(".vcd")
            while burst_in_file(path, vcd) != self.burst and time.monotonic() < sent + 10:
                time.sleep(0.05)
            took = time.monotonic() - sent
            self.assertIsNone(proc.poll(), "the session runs on")
            self.assertEqual(burst_in_file(path, vcd), self.burst, "in the file as it runs")
            # A second after the burst at most, and a character time for each byte; the rest
            # is slack for a loaded machine (the file was written only at the end before).
            self.assertLess(took, 3.0, f"in the file {took:.2f} s after the burst")
            if end == "END":
                proc.stdin.close()
            else:
                proc.send_signal(end)
            status = proc.wait(10)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if far is not None:
                os.close(far)
            proc.stderr.close()
            if not proc.stdin.closed:
                proc.stdin.close()
        self.assertEqual(status, 0 if end == "END" else -end)
        with open(path, "rb") as f:
            data = f.read()
        return data

    def test_each_form_live_and_whole_at_each_end(self):
        for name in ["live.txt", "live.vcd"]:
            for end in ["END", signal.SIGTERM, signal.SIGHUP]:
                with self.subTest(form=name, end=end):
                    data = self.session(name, end)
                    if name.endswith(".txt"):
                        self.assertTrue(data.endswith(b" end\n"), data[-80:])
                        self.assertEqual(bytes_of(text_events(data)[1], "rx"), self.burst)
                    else:
                        with tempfile.NamedTemporaryFile(suffix=".vcd") as f:
                            f.write(data)
                            f.flush()
                            self.assertEqual(decoded(f.name, 9600, 8, "N", "rx"), self.burst)
                        # The file goes on to the session's end: the program's last wait
                        # (its pause after END, or the one a signal cut short) is over.
                        body = data.split(b"$enddefinitions $end\n", 1)[1].splitlines()
                        stamps = [int(x[1:]) for x in body if x.startswith(b"#")]
                        waits = vcd_changes(data)["WAIT"]
                        self.assertEqual(waits[-1][1], 0)
                        self.assertGreaterEqual(stamps[-1], waits[-1][0])


def setUpModule():
    if not os.access(LINEA, os.X_OK):
        sys.exit(f"FAIL: no Linux program at {LINEA} (is it built?)")


if __name__ == "__main__":
    main(["LINEA"])
