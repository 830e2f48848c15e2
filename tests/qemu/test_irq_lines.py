"""LINEA.COM on QEMU's 16550A at odd bases and IRQ lines of both 8259As, on FreeDOS: the
bytes the peer sends during the script's pause come in through the receive interrupt on
that line and out on standard output; IVTPROBE.COM's vectors and masks after the run are
those before it. The script, the bytes and the probe's check are the DOSBox test's own.

    python3 test_irq_lines.py LINEA.COM BUILD_DIR   (BUILD_DIR holds IVTPROBE.COM, POWEROFF.COM)
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, each, main  # noqa: E402
from test_irq_lines import SCRIPT, SENT, SHOWN, probe_problems  # noqa: E402  (DOSBox's)

COM = BUILD = None  # bound by main() from the command line

# (what it shows, base, IRQ, baud)
CASES = [
    ("3F8h on IRQ 4", 0x3F8, 4, 9600),
    ("2A0h on IRQ 10 (second 8259A)", 0x2A0, 10, 38400),
    ("2E8h on IRQ 5", 0x2E8, 5, 38400),
    ("3A0h on IRQ 11 (second 8259A)", 0x3A0, 11, 19200),
    ("220h on IRQ 7", 0x220, 7, 2400),
]
# DOSBox's in-band stream sends a data byte FFh as FF FF; QEMU's line is the bytes themselves.
RAW = SENT.replace(b"\xff\xff", b"\xff")


@each(CASES, lambda case: case[0])
def test_irq_line(case):
    _, base, irq, baud = case
    run = qemu.QemuRun(COM, BUILD)
    run.add_program(os.path.join(BUILD, "IVTPROBE.COM"))
    run.before("IVTPROBE > A:\\BEFORE.TXT")
    run.after("IVTPROBE > A:\\AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")
    run.add_file("S.SET", SCRIPT)
    peer = run.serial(base, irq)
    run.start(f"{base:x} {irq} {baud} n 8 1 S.SET X")
    # S written by the script: the port is up and the pause has begun.
    if peer.wait_for(b"S", 20):
        peer.send(RAW)
    result, wire = run.wait(30), peer.received()
    expected = table.expand(
        f"{{banner}}{{help}}{base:X},{irq},{baud},N,8,1\\r\\n\\r\\n{{fifo}}") + SHOWN
    problems = []
    if result.timed_out or result.status != 0 or result.stdout != expected:
        problems.append(f"expected status 0 and {expected!r}")
    if wire != b"SE":
        problems.append(f"the line shows {wire!r}, expected the script's S and E")
    problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
    check_problems(problems, result.describe()[:3000])
    return f"received bytes shown, vectors and masks as before ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=3)
