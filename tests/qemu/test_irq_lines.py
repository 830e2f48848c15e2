"""LINEA.COM on QEMU's 16550A at odd bases and IRQ lines of both 8259As, on FreeDOS: the
bytes the peer sends during the script's pause come in through the receive interrupt on
that line and out on standard output; IVTPROBE.COM's vectors and masks after the run are
those before it. The script, the bytes and the probe's check are the DOSBox test's own.

    python3 test_irq_lines.py LINEA.COM BUILD_DIR   (BUILD_DIR holds IVTPROBE.COM, POWEROFF.COM)
"""

import concurrent.futures
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cases"))

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from test_irq_lines import SCRIPT, SENT, SHOWN, probe_problems  # noqa: E402  (DOSBox's)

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


def one(com, build, case):
    _, base, irq, baud = case
    run = qemu.QemuRun(com, build)
    run.add_program(os.path.join(build, "IVTPROBE.COM"))
    run.before("IVTPROBE > A:\\BEFORE.TXT")
    run.after("IVTPROBE > A:\\AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")
    run.add_file("S.SET", SCRIPT)
    peer = run.serial(base, irq)
    run.start(f"{base:x} {irq} {baud} n 8 1 S.SET X")
    # S written by the script: the port is up and the pause has begun.
    if peer.wait_for(b"S", 20):
        peer.send(RAW)
    return run.wait(30), peer.received()


def main(argv):
    com, build = argv[1], argv[2]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda c: one(com, build, c), CASES))
    failed = 0
    for (what, base, irq, baud), (result, wire) in zip(CASES, results):
        expected = table.expand(
            f"{{banner}}{{help}}{base:X},{irq},{baud},N,8,1\\r\\n\\r\\n{{fifo}}") + SHOWN
        problems = []
        if result.timed_out or result.status != 0 or result.stdout != expected:
            problems.append(f"expected status 0 and {expected!r}")
        if wire != b"SE":
            problems.append(f"the line shows {wire!r}, expected the script's S and E")
        problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
        if problems:
            failed += 1
            print(f"FAIL {what}:\n  " + "\n  ".join(problems) + f"\n{result.describe()[:3000]}")
        else:
            print(f"ok   {what}: received bytes shown, vectors and masks as before "
                  f"({result.seconds:.2f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
