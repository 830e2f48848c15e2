"""LINEA.COM's start-up script on FreeDOS under QEMU, its pauses timed on the peer's clock.

SeaBIOS runs the 8254's channel 0 in mode 2, not mode 3 as DOSBox does: the pauses must last
what they say on either. @P as the peer sees it; the settling pauses at the port's set-up
and shut-down from QEMU's own trace of the program's register writes, on the host's clock.
@P65535 is still pausing seconds later (no wrap to a short pause), and a Ctrl-Break in the
middle of it still sends its one 03h.

    python3 test_script_line.py LINEA.COM BUILD_DIR   (BUILD_DIR holds POWEROFF.COM)
"""

import os
import re
import statistics
import sys
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
# A, then 1000 ms, B, no pause, C, 100 ms, D, DTR and RTS off (QEMU's socket shows no modem
# lines; the bytes around them still must come), E.
SCRIPT = b"A@P1000\r\nB@P0\r\nC@P100\r\nD\r\n@D0\r\n@R0\r\nE"
WIRE = b"ABCD\rE"
OPENING = table.expand("{banner}{help}3F8,4,9600,N,8,1\\r\\n\\r\\n{fifo}")
WANT = {"@P1000": 1.000, "@P0": 0.0, "@P100": 0.100, "settling at set-up": 0.100,
        "settling at shut-down": 0.100}
# The median of the runs within 20 ms; each run within 100 ms, so that one run that QEMU or
# the peer was late in on a loaded machine does not fail the test, and a pause that is
# plainly wrong still does.
TOLERANCE_S = 0.020
ONE_RUN_TOLERANCE_S = 0.100
# @P0 is no pause: the two bytes either side are no further apart than a few character
# times at 9600 baud and the program's own work between them.
NO_PAUSE_S = 0.010
RUNS = 3


def byte_times(arrivals):
    """[(time, byte)] for every byte the peer got, each at the time of its read."""
    return [(t, b) for t, chunk in arrivals for b in chunk]


TRACE_LINE = re.compile(r"@(\d+\.\d+):(serial_write write|pic_ioport_write master 1) "
                        r"addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")


def register_writes(trace):
    """[(host time, "uart" or "pic1", register offset, value)] from QEMU's trace."""
    writes = []
    for m in TRACE_LINE.finditer(trace):
        what = "uart" if m.group(2).startswith("serial") else "pic1"
        writes.append((float(m.group(1)), what, int(m.group(3), 16), int(m.group(4), 16)))
    return writes


def timed_run():
    run = qemu.QemuRun(COM, BUILD)
    run.add_file("T.SET", SCRIPT)
    run.trace("serial_write", "pic_ioport_write")
    peer = run.serial(0x3F8, 4)
    result = run.run("3f8 4 9600 n 8 1 T.SET X", timeout=30)
    return result, byte_times(peer.arrivals())


def check_timed(result, wire):
    got = bytes(b for _, b in wire)
    if result.timed_out or result.status != 0 or got != WIRE or result.stdout != OPENING:
        return None, [f"wire {got!r}, expected {WIRE!r}\n{result.describe()[:2000]}"]
    t = [time for time, _ in wire]
    gaps = {"@P1000": t[1] - t[0], "@P0": t[2] - t[1], "@P100": t[3] - t[2]}
    # The settling pauses as QEMU saw the program's register writes: from Modem Control 0Bh
    # (the port's set-up) to the first byte written, and from the last byte written to the
    # first mask write at the 8259A (the shut-down).
    writes = register_writes(result.trace)
    port_up = next((w[0] for w in writes if w[1] == "uart" and w[2] == 4 and w[3] == 0x0B), None)
    sent = [w[0] for w in writes if w[1] == "uart" and w[2] == 0 and port_up and w[0] > port_up]
    masked = next((w[0] for w in writes
                   if w[1] == "pic1" and w[2] == 1 and sent and w[0] > sent[-1]), None)
    if port_up is None or len(sent) != len(WIRE) or masked is None:
        return None, [f"the trace shows no set-up, {len(sent)} bytes, no shut-down:\n"
                      f"{result.trace[-3000:]}"]
    gaps["settling at set-up"] = sent[0] - port_up
    gaps["settling at shut-down"] = masked - sent[-1]
    problems = []
    for what, seconds in gaps.items():
        if abs(seconds - WANT[what]) > ONE_RUN_TOLERANCE_S:
            problems.append(f"{what}: {seconds * 1000:.1f} ms, expected {WANT[what] * 1000:.0f}")
    return gaps, problems


def test_script_on_the_wire():
    """The script's bytes and pauses, RUNS runs one after the other: each pause within
    ONE_RUN_TOLERANCE_S in every run, and its median within TOLERANCE_S."""
    problems = []
    measured = {}
    for _ in range(RUNS):
        result, wire = timed_run()
        gaps, run_problems = check_timed(result, wire)
        problems += [f"timed script: {p}" for p in run_problems]
        for what, seconds in (gaps or {}).items():
            measured.setdefault(what, []).append(seconds * 1000)
    medians = []
    for what, values in measured.items():
        median = statistics.median(values)
        runs = ", ".join(f"{v:.1f}" for v in values)
        medians.append(f"{what}: median {median:.1f} ms of {runs}")
        tolerance = NO_PAUSE_S if what == "@P0" else TOLERANCE_S
        if len(values) == RUNS and abs(median / 1000 - WANT[what]) > tolerance:
            problems.append(f"{what}: median {median:.1f} ms, expected {WANT[what] * 1000:.0f} ms "
                            f"± {tolerance * 1000:.0f}")
    check_problems(problems, "\n".join(medians))
    return "; ".join(medians)


def test_longest_pause():
    """@P65535: nothing for seconds after the byte before it; a Ctrl-Break meanwhile sends
    one 03h. The run is ended by the test."""
    run = qemu.QemuRun(COM, BUILD)
    run.add_file("L.SET", b"S@P65535\r\nE")
    peer = run.serial(0x3F8, 4)
    run.start("3f8 4 9600 n 8 1 L.SET X")
    problems = []
    if not peer.wait_for(b"S", 20):
        problems.append("the byte before @P65535 never came")
    else:
        began = time.monotonic()
        if peer.wait_for(b"E", 3):
            problems.append(f"@P65535 ended after {time.monotonic() - began:.2f} s")
        run.send_key("ctrl-pause")
        if not peer.wait_for(b"S\x03", 10):
            problems.append(f"no 03h for Ctrl-Break during the pause: {peer.received()!r}")
        elif peer.wait_for(b"S\x03\x03", 1) or peer.wait_for(b"E", 0):
            problems.append(f"after Ctrl-Break: {peer.received()!r}")
    run.end()
    run.wait(10)
    check_problems(problems)
    return "still pausing after 3 s; Ctrl-Break in it sent one 03h"


def test_a_device_is_no_script():
    """NUL named as the script on FreeDOS: refused as a file that does not exist (NUL gives
    no end), status 1, nothing sent."""
    run = qemu.QemuRun(COM, BUILD)
    peer = run.serial(0x3F8, 4)
    result = run.run("3f8 4 9600 n 8 1 NUL X", timeout=30)
    expected = OPENING + b"\r\nNon esiste il file NUL\r\n"
    problems = []
    if result.timed_out or result.status != 1 or result.stdout != expected:
        problems.append(f"expected status 1 and {expected!r}\n{result.describe()[:2000]}")
    got = bytes(b for _, b in byte_times(peer.arrivals()))
    if got:
        problems.append(f"the line got {got[:40]!r}")
    check_problems(problems, "")
    return f"refused, status 1 ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"])
