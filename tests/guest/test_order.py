"""DTR and RTS on a real kernel serial driver (guest.py): a script's @D0/@R0 and a typed
ALT+D/ALT+R after text reach the device only once the text has left the UART (every
character written to it before the MCR write, the Line Status read with TEMT between them;
in linea's LINEA_TRACE the change after the last stop bit), and from the open to the
program's first change DTR and RTS rise once (the kernel's open) and never fall.

    python3 tests/guest/test_order.py build/linea build/guest build/tests/guest/guest_modem_loop order
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from guest import (LINEA_ARGS, MCR_DTR, MCR_RTS, ORDER_ROWS, TEXT, WIRING,  # noqa: E402
                   GuestCase, falls, order_problems, story, trace_order_problems)
from runner import check, group, main  # noqa: E402

LINEA = GUEST_DIR = MODEM_LOOP = None  # bound by main() from the command line


@group("order")
class Order(GuestCase):
    """A script's @D0 and @R0 after text: the MCR write after the text has left the UART."""
    files = {"/t/D.set": b"ATDT5551234\r\n@D0\r\n", "/t/R.set": b"@R1\r\nATDT5551234\r\n@R0\r\n"}

    def test_order(self):
        problems = []
        for level, rate in ORDER_ROWS:
            bit, event = (MCR_DTR, "dtr") if level == "D" else (MCR_RTS, "rts")
            mark = self.guest.mark()
            self.guest.received(0.05)
            self.linea(f"{rate} N 8 1 /t/{level}.set X")
            got = self.guest.received(0.3)
            steps = story(self.guest.trace_since(mark))
            found = order_problems(steps, TEXT.encode(), bit)
            found += trace_order_problems(self.read("/tmp/trace"), event, rate)
            if got != TEXT.encode():
                found.append(f"the far end got {got!r}")
            problems += [f"@{level}0 at {rate}: {p}" for p in found]
        check(not problems, "\n".join(problems))


@group("keys")
class Keys(GuestCase):
    """Text typed on the guest's console, then ALT+D or ALT+R, then END: the change after
    the text has left the UART, and END ends the run."""

    def test_typed(self):
        problems = []
        for key, bit, event in (("d", MCR_DTR, "dtr"), ("r", MCR_RTS, "rts")):
            mark = self.guest.mark()
            self.guest.received(0.05)
            self.guest.start(f"{WIRING} LINEA_TRACE=/tmp/trace /linea {LINEA_ARGS} 1200 N 8 1"
                             " 2>/tmp/err")
            self.guest.wait_console(b"ALT+D toggle DTR")
            time.sleep(0.5)
            self.guest.send(TEXT.encode() + b"\x1b" + key.encode())
            time.sleep(1.5)
            self.guest.send(b"\x1b[F")
            _, status = self.guest.wait(20)
            got = self.guest.received(0.3)
            steps = story(self.guest.trace_since(mark))
            found = order_problems(steps, TEXT.encode(), bit)
            found += trace_order_problems(self.read("/tmp/trace"), event, 1200)
            if status != 0:
                found.append(f"status {status}: {self.read('/tmp/err')}")
            if got != TEXT.encode():
                found.append(f"the far end got {got!r}")
            problems += [f"ALT+{key.upper()}: {p}" for p in found]
        check(not problems, "\n".join(problems))


@group("open")
class Open(GuestCase):
    """From the open to the script's first @D: DTR and RTS rise once (the kernel's open)
    and never fall. The guest is fresh: ttyS1 was never opened before."""
    files = {"/t/open.set": b"ATZ\r\n@P200\r\n@D0\r\n"}

    def test_no_edges_at_open(self):
        mark = self.guest.mark()
        self.linea("9600 N 8 1 /t/open.set X")
        steps = story(self.guest.trace_since(mark))
        first_thr = next(i for i, (what, _) in enumerate(steps) if what == "thr")
        mcr = [f"{v:02X}" for what, v in steps[:first_thr] if what == "mcr"]
        for bit, name in ((MCR_DTR, "DTR"), (MCR_RTS, "RTS")):
            check(not falls(steps, bit, first_thr), f"{name} fell before the text: MCR {mcr}")
            rises = sum(1 for a, b in zip([0] + [int(m, 16) for m in mcr], [int(m, 16) for m in mcr])
                        if b & bit and not a & bit)
            check(rises == 1, f"{name} rose {rises} times before the text: MCR {mcr}")
        # The script's @D0 comes after the text, once.
        check(len(falls(steps, MCR_DTR)) == 1, f"DTR fell {len(falls(steps, MCR_DTR))} times")
        print("MCR until the text: " + " ".join(mcr), flush=True)


@group("held")
class Held(GuestCase):
    """While @D0 waits for a transmitter the far end holds back (XOFF, with IXON turned on
    under linea for the run), linea goes on: bytes from the far end reach its screen (the
    guest's console), and DTR stays on; after XON the text goes out, then DTR goes off. A
    run that ends while the transmitter is held (its keys, a pipe, end) ends within a
    second of quiet and the end's bound of 2 s."""
    files = {"/t/held.set": b"@P3000\r\nATDT5551234\r\n@D0\r\n"}

    def start_held(self):
        mark = self.guest.mark()
        self.guest.received(0.05)
        self.guest.run(f"rm -f /tmp/k; mkfifo /tmp/k; ({WIRING} /linea {LINEA_ARGS} 9600 N 8 1"
                       " /t/held.set </tmp/k >/dev/hvc0 2>/tmp/err; echo $? >/tmp/status) &"
                       " exec 4>/tmp/k; sleep 0.5; stty -F /dev/ttyS1 ixon")
        self.guest.peer.sendall(b"\x13")  # XOFF, before the pause ends
        time.sleep(4.0)
        self.guest.received(0.05)
        shown_from = len(self.guest.console)
        self.guest.peer.sendall(b"ping")
        try:
            self.guest.wait_console(b"ping", 5, shown_from)
        except TimeoutError:
            pass
        return mark, self.guest.console[shown_from:]

    def test_served_while_held(self):
        mark, shown = self.start_held()
        steps = story(self.guest.trace_since(mark))
        check(b"ping" in shown, f"the far end's bytes were not shown while DTR waited: {shown!r}")
        check(not falls(steps, MCR_DTR), "DTR went off while the text was held back")
        self.guest.peer.sendall(b"\x11")  # XON
        time.sleep(1.0)
        self.guest.run("exec 4>&-; wait")
        status = self.read("/tmp/status").strip()
        check(status == "0", f"status {status}: {self.read('/tmp/err')}")
        got = self.guest.received(0.3)
        check(got == TEXT.encode(), f"the far end got {got!r}")
        problems = order_problems(story(self.guest.trace_since(mark)), TEXT.encode(), MCR_DTR)
        check(not problems, "\n".join(problems))

    def test_end_while_held(self):
        self.start_held()
        started = time.monotonic()
        self.guest.run("exec 4>&-; wait")
        took = time.monotonic() - started
        status = self.read("/tmp/status").strip()
        check(status == "0", f"status {status}: {self.read('/tmp/err')}")
        check(took < 4.0, f"the run took {took:.1f} s to end with the transmitter held")
        self.guest.peer.sendall(b"\x11")
        print(f"ended {took:.2f} s after its keys did", flush=True)


if __name__ == "__main__":
    main(["LINEA", "GUEST_DIR", "MODEM_LOOP"])
