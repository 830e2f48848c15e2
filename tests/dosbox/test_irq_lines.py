"""LINEA.COM on several IRQ lines, both interrupt controllers, and what it leaves behind.

Each run wires a DOSBox serial port to a TCP peer, moves it to the case's IRQ line with
DOSBox's irq: option where needed, and runs a start-up script with X that pauses while the
peer sends: the bytes must come out on standard output (LF as CR LF), so they came in
through the receive interrupt on that line. IVTPROBE.COM prints the IRQ vectors
(08h-0Fh, 70h-77h), 1Bh, 23h, 24h and both 8259A masks before LINEA and again after it in the
same DOSBox session; the two must match. A control run shows that the probe sees a vector
a resident program changed.

    python3 test_irq_lines.py LINEA.COM BUILD_DIR   (BUILD_DIR holds IVTPROBE.COM, BREAKKEY.COM)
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

COM = BUILD = None  # bound by main() from the command line
# (what it shows, DOSBox serial port, its options, the program's Addr, IRQ and Baud)
CASES = [
    ("COM1 on IRQ 4", 1, "", "3f8", 4, 9600),
    ("COM1 moved to IRQ 5", 1, "irq:5", "3f8", 5, 38400),
    ("COM1 moved to IRQ 10 (second 8259A)", 1, "irq:10", "3f8", 10, 38400),
    ("COM1 moved to IRQ 15 (second 8259A)", 1, "irq:15", "3f8", 15, 19200),
    ("COM1 moved to IRQ 9, given as IRQ 2 (an AT's IRQ 2/9)", 1, "irq:9", "3f8", 2, 38400),
    ("COM2 on IRQ 3", 2, "", "2f8", 3, 9600),
]

# The script sends S, pauses while the peer answers, sends E. Bytes received during the
# pause are shown at the end of that pass, before the run ends after the script.
SCRIPT = b"S\n@P700\nE\n"
SENT = b"one\ntwo\r\n\x00\x1a\xff\xff!" + bytes(range(0x20, 0x7F)) + b"\n"  # FF FF: data FFh
SHOWN = b"one\r\ntwo\r\r\n\x00\x1a\xff!" + bytes(range(0x20, 0x7F)) + b"\r\n"

PROBE_LINE = re.compile(rb"(?:[0-9A-F]{2} [0-9A-F]{4}:[0-9A-F]{4}|(?:21|A1) [0-9A-F]{2})\r\n")
PROBE_LINES = 19 + 2  # vectors, then the two mask registers


def probe_problems(before, after):
    """What is wrong with the two probe outputs, or what differs between them."""
    for name, text in (("before", before), ("after", after)):
        if text is None:
            return [f"IVTPROBE wrote nothing {name} the program"]
        lines = PROBE_LINE.findall(text)
        if len(lines) != PROBE_LINES or b"".join(lines) != text:
            return [f"IVTPROBE {name} the program printed {text!r}"]
    changed = [f"{b.decode().strip()} -> {a.decode().strip()}"
               for b, a in zip(before.splitlines(), after.splitlines()) if a != b]
    return [f"changed by the run: {', '.join(changed)}"] if changed else []


def with_probe(run):
    run.add_program(os.path.join(BUILD, "IVTPROBE.COM"))
    run.before("IVTPROBE > BEFORE.TXT")
    run.after("IVTPROBE > AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")


@each(CASES, lambda case: case[0])
def test_irq_line(case):
    _, serial, options, addr, irq, baud = case
    run = dosbox.DosRun(COM)
    with_probe(run)
    run.add_file("S.SET", SCRIPT)
    peer = run.serial_peer(serial, options)
    run.start(f"{addr} {irq} {baud} n 8 1 S.SET X")
    # S written by the script: the port is up and the pause has begun.
    if peer.wait_for(b"S", 15):
        peer.send(SENT)
    result, events = run.wait(40), line.decode(peer.arrivals())
    expected = table.expand(
        f"{{banner}}{{help}}{addr.upper()},{irq},{baud},N,8,1\\r\\n\\r\\n{{fifo}}") + SHOWN
    problems = []
    if result.timed_out or result.status != 0 or result.stdout != expected:
        problems.append(f"expected status 0 and {expected!r}")
    run = line.after_port_up(events)
    if run is None or line.data(run) != b"SE":
        problems.append("the script's S and E did not both reach the peer")
    problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
    check_problems(problems, f"  wire: {line.describe(events)}\n{result.describe()[:3000]}")
    masks = b" ".join(line.strip() for line in result.files["BEFORE.TXT"].splitlines()[-2:])
    return f"received bytes shown, vectors and masks ({masks.decode()}) as before " \
        f"({result.seconds:.2f} s)"


def test_control():
    run = dosbox.DosRun()
    with_probe(run)
    run.add_program(os.path.join(BUILD, "BREAKKEY.COM"))
    result = run.run(command="BREAKKEY", timeout=40)
    before, after = result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT")
    problems = probe_problems(before, after)
    hooked = r"changed by the run: 09 \S+ -> 09 \S+"
    check(len(problems) == 1 and re.fullmatch(hooked, problems[0]),
          f"BREAKKEY hooks int 09h and nothing else, the probe gave {problems}\n"
          f"  before {before!r}\n  after {after!r}")
    return f"the probe sees BREAKKEY's int 09h ({problems[0]})"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
