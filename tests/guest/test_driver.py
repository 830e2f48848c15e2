"""build/linea's serial device on a real kernel serial driver: /dev/ttyS1 of a Linux guest
under QEMU (the 8250 driver on QEMU's 16550A; guest.py), read in QEMU's trace of every
register the driver touches: the divisor and Line Control Register for each setting, bytes
both ways, a break from the far end; and the reference the order cases (test_order.py) are
held to, the guest's own shell writing a text with HUPCL on, where the kernel drains the
transmitter before it drops DTR and RTS at the close.

    python3 tests/guest/test_driver.py build/linea build/guest build/tests/guest/guest_modem_loop settings
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from guest import (LINEA_ARGS, LSR_BI, MCR_DTR, MCR_RTS, ORDER_ROWS, TEXT,  # noqa: E402
                   WIRING, GuestCase, order_problems, story)
from runner import check, group, main  # noqa: E402

LINEA = GUEST_DIR = MODEM_LOOP = None  # bound by main() from the command line


@group("settings")
class Settings(GuestCase):
    """The divisor (115200 / rate) and the LCR for each setting, as they stand when the
    script's one character is written."""
    files = {"/t/u.set": b"U"}
    rows = [(rate, "N", 8, 1) for rate in (300, 1200, 2400, 4800, 9600, 19200, 38400)] + [
        (9600, "E", 7, 1), (9600, "O", 8, 2), (2400, "N", 7, 2), (19200, "E", 8, 1),
        (1200, "O", 7, 1), (57600, "N", 8, 1), (110, "N", 8, 1)]

    def test_settings(self):
        problems = []
        for rate, parity, data, stop in self.rows:
            mark = self.guest.mark()
            self.linea(f"{rate} {parity} {data} {stop} /t/u.set X")
            steps = story(self.guest.trace_since(mark))
            steps = steps[:next((i for i, (what, _) in enumerate(steps) if what == "thr"), 0)]
            divisors = [v for what, v in steps if what == "divisor"]
            # Even parity select means nothing without parity enable.
            lcrs = [v & 0x0F | (v & 0x10 if v & 0x08 else 0)
                    for what, v in steps if what == "lcr" and not v & 0x80]
            runs_at = rate if rate in (300, 1200, 2400, 4800, 9600, 19200, 38400) else 9600
            lcr = (data - 5) | (0x04 if stop == 2 else 0) | {"N": 0, "O": 0x08, "E": 0x18}[parity]
            if not divisors or divisors[-1] != 115200 // runs_at:
                problems.append(f"{rate} {parity}{data}{stop}: divisors {divisors}, "
                                f"want {115200 // runs_at}")
            if not lcrs or lcrs[-1] != lcr:
                problems.append(f"{rate} {parity}{data}{stop}: LCR {lcrs[-3:]}, want {lcr:02X}h")
        check(not problems, "\n".join(problems))


@group("bytes")
class Bytes(GuestCase):
    """Every byte value the far end sends is shown; every byte of a script is sent."""
    # A script sends each byte but LF (dropped) and @ (a command).
    script = bytes(b for b in range(256) if b not in (0x0A, 0x40))
    files = {"/t/all.set": script}

    def test_both_ways(self):
        mark = self.guest.mark()
        self.guest.received(0.05)
        self.guest.start(f"sleep 3 | {WIRING} LINEA_LOG=/tmp/log /linea {LINEA_ARGS} 38400 N 8 1"
                         " /t/all.set >/tmp/out 2>/tmp/err")
        got = b""
        deadline = time.monotonic() + 30
        while len(got) < len(self.script) and time.monotonic() < deadline:
            got += self.guest.received(0.2)
        self.guest.peer.sendall(bytes(range(256)))
        _, status = self.guest.wait()
        check(status == 0, self.read("/tmp/err"))
        check(got == self.script, f"the far end got {len(got)} bytes: {got[:60]!r}...")
        thr = bytes(v for what, v in story(self.guest.trace_since(mark)) if what == "thr")
        check(thr == self.script, f"THR writes {thr[:60]!r}...")
        # The log as the screen gets it: LF shown as CR LF, after the banner's lines.
        self.guest.run("od -An -tx1 -v /tmp/log | tr -d ' \\n' > /tmp/log.hex")
        log = bytes.fromhex(self.read("/tmp/log.hex").strip())
        shown = bytes(range(256)).replace(b"\n", b"\r\n")
        check(log.endswith(shown), f"LINEA_LOG ends {log[-80:]!r}")


@group("reference")
class Reference(GuestCase):
    """The same check on the guest's own shell: text written with HUPCL on, then closed
    (the kernel drains the transmitter before it drops DTR and RTS)."""

    def test_reference(self):
        problems = []
        for level, rate in ORDER_ROWS:
            bit = MCR_DTR if level == "D" else MCR_RTS
            mark = self.guest.mark()
            self.guest.received(0.05)
            self.guest.run(f"(stty {rate} raw -echo hupcl clocal; printf 'ATDT5551234\\r')"
                           " <>/dev/ttyS1 >&0")
            got = self.guest.received(0.3)
            found = order_problems(story(self.guest.trace_since(mark)), TEXT.encode(), bit)
            if got != TEXT.encode():
                found.append(f"the far end got {got!r}")
            problems += [f"{level} at {rate}: {p}" for p in found]
        check(not problems, "\n".join(problems))


@group("break")
class Break(GuestCase):
    """A break from the far end (Telnet's BRK to QEMU's socket) is a break in linea's trace,
    and the UART's Line Status showed BI."""
    telnet = True

    def test_break(self):
        mark = self.guest.mark()
        self.guest.start(f"sleep 3 | {WIRING} LINEA_TRACE=/tmp/trace /linea {LINEA_ARGS} 9600 N 8 1"
                         " >/tmp/out 2>/tmp/err")
        time.sleep(1.5)
        self.guest.peer.sendall(b"\xff\xf3")
        _, status = self.guest.wait(30)
        check(status == 0, self.read("/tmp/err"))
        trace = self.read("/tmp/trace")
        check(re.search(r"^\d+ rx 00 break$", trace, re.M), f"LINEA_TRACE: {trace[-300:]}")
        lsr = [v for what, v in story(self.guest.trace_since(mark)) if what == "lsr"]
        check(any(v & LSR_BI for v in lsr), "no Line Status read with BI")


@group("modem_inputs")
class ModemInputs(GuestCase):
    """The modem inputs come back from the device: with the UART in loop mode (the helper
    modem_loop, run once linea has the port open) OUT1 rings and DSR follows the program's
    DTR, and linea's trace shows each change."""
    modem_loop = True
    files = {"/t/dtr.set": b"@P1500\r\n@D0\r\n@P600\r\n@D1\r\n@P600\r\n"}

    def test_modem_inputs(self):
        helper = sys.modules["__main__"].MODEM_LOOP
        # One command line, so that the shell waits for linea while it runs.
        self.guest.run(f"({WIRING} LINEA_TRACE=/tmp/trace /linea {LINEA_ARGS} 9600 N 8 1"
                       " /t/dtr.set X </dev/null >/tmp/out 2>/tmp/err; echo $? >/tmp/status) &"
                       f" sleep 0.8; {helper} /dev/ttyS1 on; sleep 2.5; {helper} /dev/ttyS1 off;"
                       " wait")
        status = self.read("/tmp/status").strip()
        check(status == "0", f"status {status}: {self.read('/tmp/err')}")
        trace = self.read("/tmp/trace")
        events = [(int(t), e, v) for t, e, v in
                  re.findall(r"^(\d+) (ri|dsr|dtr) (\d)$", trace, re.M)]
        ring = [t for t, e, v in events if e == "ri" and v == "1"]
        dtr_off = [t for t, e, v in events if e == "dtr" and v == "0"]
        check(ring, f"no 'ri 1' in LINEA_TRACE: {trace[-600:]}")
        check(dtr_off, "no 'dtr 0' in LINEA_TRACE")
        after = [(e, v) for t, e, v in events if t > dtr_off[-1] and e == "dsr"]
        check(after[:2] == [("dsr", "0"), ("dsr", "1")],
              f"DSR after the script's @D0 and @D1: {after}; the trace: {trace[-600:]}")


if __name__ == "__main__":
    main(["LINEA", "GUEST_DIR", "MODEM_LOOP"])
