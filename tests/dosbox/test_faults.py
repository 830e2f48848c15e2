"""The fault table in DOSBox: a wrong IRQ line, no UART at the address, a received stream
far beyond the ring, a script that cannot be read midway and a read error that clears
(CRITERR.COM makes the script's second read fail), and storms of Ctrl-Break and Ctrl-C
during a script and during the loop (BREAKKEY.COM raises int 1Bh on F11 and int 23h on
F12). Every run must end, and IVTPROBE.COM must print the same vectors and masks before
and after it. (A transmitter that never empties cannot be had in DOSBox: its UART always
sends, and an empty address reads FFh, transmitter empty.)

    python3 test_faults.py LINEA.COM BUILD_DIR
"""

import os
import sys
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
from runner import check_problems, each, main  # noqa: E402
from test_irq_lines import probe_problems  # noqa: E402

COM = BUILD = None  # bound by main() from the command line


def opening(addr, irq, baud, fifo="{fifo}"):
    return table.expand(f"{{banner}}{{help}}{addr},{irq},{baud},N,8,1\\r\\n\\r\\n{fifo}")


# A command whose number ends the first 512-byte block: the failing read comes while the
# number is scanned, so a read error that clears must still end the script there.
GAP_SCRIPT = bytes(0x61 + i % 26 for i in range(509)) + b"@D0" + \
    bytes(0x41 + i % 26 for i in range(988))
STREAM = bytes(b if b != 0x0A else 0x6E for b in ((i * 7 + i // 256) & 0xFF for i in range(40000)))
RECEIVED = bytes(0x30 + i % 10 for i in range(300))


class Case:
    def __init__(self, what, arguments, script=None, before=(), keys=None, send=None,
                 expected_out=b"", wire=b"", breaks=0, window=False):
        self.what, self.arguments, self.script, self.before = what, arguments, script, before
        self.keys, self.send, self.expected_out = keys, send, expected_out
        self.wire, self.breaks, self.window = wire, breaks, window


CASES = [
    Case("wrong IRQ: bytes go out, none come in", "3f8 5 38400 n 8 1 S.SET X",
         script=b"S\n@P700\nE\n", send=(b"S", b"never shown"),
         expected_out=opening("3F8", 5, 38400), wire=b"SE"),
    Case("no UART at the address", "300 4 38400 n 8 1 S.SET X", script=b"AT\r@P100\rATZ\r",
         expected_out=opening("300", 4, 38400, "{nofifo}"), wire=b""),
    Case("a stream far beyond the ring: the first 32,766 bytes", "3f8 4 38400 n 8 1 S.SET X",
         script=b"S\n@P11000\nE\n", send=(b"S", STREAM),
         expected_out=opening("3F8", 4, 38400) + STREAM[:32766], wire=b"SE"),
    Case("a script that cannot be read midway", "3f8 4 38400 n 8 1 S.SET X",
         script=GAP_SCRIPT, before=("CRITERR ER091",),
         expected_out=opening("3F8", 4, 38400), wire=GAP_SCRIPT[:509]),
    Case("a read error that clears still ends the script", "3f8 4 38400 n 8 1 S.SET X",
         script=GAP_SCRIPT, before=("CRITERR ER011",),
         expected_out=opening("3F8", 4, 38400), wire=GAP_SCRIPT[:509]),
    Case("a storm of Ctrl-Break and Ctrl-C during the script", "3f8 4 38400 n 8 1 S.SET X",
         script=b"S\n@P2500\nE\n", before=("BREAKKEY",), keys=(b"S", ["F11", "F12"] * 8),
         send=(b"S", RECEIVED), expected_out=opening("3F8", 4, 38400) + RECEIVED,
         wire=b"SE", breaks=16, window=True),
    Case("a storm of Ctrl-Break and Ctrl-C during the loop", "3f8 4 38400 n 8 1",
         before=("BREAKKEY",), keys=(b"\xff\x03", ["F11", "x", "F12"] * 10 + ["End"]),
         send=(b"\xff\x03", RECEIVED), expected_out=opening("3F8", 4, 38400) + RECEIVED,
         wire=b"x" * 10, breaks=20, window=True),
]


@each(CASES, lambda case: case.what)
def test_faults(case):
    run = dosbox.DosRun(COM)
    for program in ("IVTPROBE", "CRITERR", "BREAKKEY", "DELAY"):
        run.add_program(os.path.join(BUILD, program + ".COM"))
    run.before(*case.before, "IVTPROBE > BEFORE.TXT")
    run.after("DELAY 6", "IVTPROBE > AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")
    if case.script is not None:
        run.add_file("S.SET", case.script)
    peer = run.serial_peer(1)
    if case.keys:
        sign, keys = case.keys

        def started():
            ok = peer.wait_for(sign, 20)
            time.sleep(0.3)
            return ok

        run.type_keys(keys, when=started, gap=0.05)
    run.start(case.arguments)
    if case.send and peer.wait_for(case.send[0], 20):
        time.sleep(0.1)
        peer.send(case.send[1].replace(b"\xff", b"\xff\xff"))
    result, events = run.wait(60), line.decode(peer.arrivals())
    problems = []
    if result.timed_out or result.status != 0:
        problems.append("expected the run to end with status 0")
    if result.stdout != case.expected_out:
        got = result.stdout or b""
        problems.append(f"output of {len(got)} bytes, expected {len(case.expected_out)}: "
                        f"{got[:200]!r}...")
    run = line.after_port_up(events)
    sent = line.data(run) if run else b""
    breaks = sent.count(b"\x03")
    if sent.replace(b"\x03", b"") != case.wire or breaks != case.breaks:
        problems.append(f"the line carried {sent[:80]!r}... ({len(sent)} bytes, {breaks} "
                        f"03h), expected {case.wire[:80]!r}... and {case.breaks} 03h")
    problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
    check_problems(problems, f"  wire: {line.describe(events)[:400]}\n{result.describe()[:2000]}")
    return f"vectors and masks as before ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
