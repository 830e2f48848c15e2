"""LINEA.COM meets DOS's critical error while it opens or reads its start-up script.

DOSBox's drives never fail, so CRITERR.COM (loaded first, resident) stands in for both the
failing drive and DOS's prompt: it makes the script's open or its second read raise int
24h with the flags a DOS would give, prints "<24:XX>" when its prompt is asked (XX the
flags in AH) and answers as told, then acts on LINEA's answer as DOS does (Retry asks
again, Fail fails the call, Abort ends the program as function 4Ch does). IVTPROBE.COM
prints the vectors (IRQs, 1Bh, 23h, 24h) and both 8259A masks before and after; they must
match after every ending, Abort included. A last run asks DOSBox's own int 24h handler.

    python3 test_critical_error.py LINEA.COM BUILD_DIR   (BUILD_DIR holds CRITERR.COM, IVTPROBE.COM)
"""

import os
import re
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
from runner import check, check_problems, each, main  # noqa: E402
from test_irq_lines import probe_problems  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
SCRIPT = bytes((0x41 + i % 26) for i in range(1200))
FIRST_BLOCK = SCRIPT[:512]
MISSING = b"\r\nNon esiste il file S.SET\r\n"
OPENING = table.expand("{banner}{help}3F8,4,38400,N,8,1\\r\\n\\r\\n{fifo}")

# (what it shows, CRITERR's tail, the flags its prompt sees, how often it is asked, status
# (None: DOS ended LINEA), output after the opening, what reaches the line: "all", "first"
# (the first 512 bytes) or "none")
CASES = [
    ("open: Abort where Fail is allowed fails the open", "AO710", 0x3C, 1, 1, MISSING, "none"),
    ("open: Fail", "FO710", 0x3C, 1, 1, MISSING, "none"),
    ("open: Retry until the drive answers", "RO720", 0x3C, 2, 0, b"", "all"),
    ("read: Abort where Fail is allowed ends the script", "AR711", 0x3E, 1, 0, b"", "first"),
    ("read: Retry until the drive answers", "RR711", 0x3E, 1, 0, b"", "all"),
    ("read: Abort where only Retry is allowed: DOS ends LINEA", "AR211", 0x16, 1, None, None,
     "first"),
    ("open: Abort where only Retry is allowed: DOS ends LINEA", "AO210", 0x14, 1, None, None,
     "none"),
    ("read: Fail where it is not allowed is DOS's Abort", "FR611", 0x36, 1, None, None,
     "first"),
]

MARK = re.compile(rb"<24:([0-9A-F]{2})>")


@each(CASES, lambda case: f"{case[0]} (CRITERR {case[1]})")
def test_critical_error(case):
    what, tail, flags, asked, status, after_opening, wire = case
    run = dosbox.DosRun(COM)
    run.add_program(os.path.join(BUILD, "CRITERR.COM"))
    run.add_program(os.path.join(BUILD, "IVTPROBE.COM"))
    run.before(f"CRITERR {tail}", "IVTPROBE > BEFORE.TXT")
    run.after("DELAY 6", "IVTPROBE > AFTER.TXT")
    run.add_program(os.path.join(BUILD, "DELAY.COM"))
    run.collect("BEFORE.TXT", "AFTER.TXT")
    run.add_file("S.SET", SCRIPT)
    peer = run.serial_peer(1)
    run.start("3f8 4 38400 n 8 1 S.SET X")
    result, events = run.wait(40), line.decode(peer.arrivals())
    problems = []
    stdout = result.stdout or b""
    marks = MARK.findall(stdout)
    shown = MARK.sub(b"", stdout)
    if marks != [b"%02X" % flags] * asked:
        problems.append(f"the prompt was asked {marks}, expected {asked} with {flags:02X}")
    if result.timed_out:
        problems.append("DOSBox did not end")
    if status is not None:
        if result.status != status:
            problems.append(f"expected status {status}")
        if shown != OPENING + after_opening:
            problems.append(f"expected output {OPENING + after_opening!r}")
    elif shown:
        # Ended by DOS: what LINEA had buffered for its redirected output is lost.
        problems.append("output after DOS ended LINEA")
    run = line.after_port_up(events)
    sent = line.data(run) if run else b""
    expected = {"all": SCRIPT, "first": FIRST_BLOCK, "none": b""}[wire]
    # Bytes LINEA wrote just before DOS ended it may still sit in DOSBox's queue.
    if sent != expected and not (status is None and expected.startswith(sent)
                                 and len(sent) >= len(expected) - 64):
        problems.append(f"the line carried {len(sent)} bytes, expected {len(expected)}")
    problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
    check_problems(problems, f"  wire: {line.describe(events)[:300]}\n{result.describe()[:3000]}")
    return f"vectors and masks as before ({result.seconds:.2f} s)"


def test_dosbox_own_handler():
    # DOSBox's own handler is a bare IRET: AL comes back as it went in (the drive number),
    # whatever the flags.
    own = dosbox.DosRun(os.path.join(BUILD, "CRITERR.COM")).run("P", timeout=30)
    check(own.stdout == b"AH=38 AL=05\r\nAH=08 AL=05\r\nAH=00 AL=05\r\n",
          f"DOSBox's own int 24h handler: {own.describe()[:1000]}")
    return "DOSBox's own int 24h handler gives AL back unchanged"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
