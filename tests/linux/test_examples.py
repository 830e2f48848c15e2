"""The start-up scripts of examples/, each run as the README runs MODEM.SET: on the loopback
plug, with the text trace, ending after the script (X). What reaches the line, and when
DTR and RTS change, read from the trace; what comes back, from standard output.

    python3 test_examples.py LINEA SOURCE   (SOURCE holds examples/)
"""

import os
import re
import subprocess
import tempfile

from linea_host import FIFO, REDIRECTED, check, opening, main

LINEA = SOURCE = EXAMPLES = None
BAUD = 9600
CHAR_US = 10 * 1_000_000 // BAUD  # 8N1: ten bits


def run_example(name):
    with tempfile.TemporaryDirectory(prefix="linea-example-") as folder:
        trace = os.path.join(folder, "t.txt")
        env = dict(os.environ, LINEA_WIRING="3F8,4=loopback", LINEA_TRACE=trace)
        proc = subprocess.run([LINEA, "3F8", "4", str(BAUD), "N", "8", "1",
                               os.path.join(EXAMPLES, name), "X"],
                              stdin=subprocess.DEVNULL, capture_output=True, env=env,
                              timeout=30)
        with open(trace, encoding="latin-1") as f:
            events = []
            for line in f.read().splitlines()[1:]:
                m = re.match(r"(\d+) (\S+) ?(\S*)", line)
                events.append((int(m.group(1)), m.group(2), m.group(3)))
    return proc, events


def sent(events):
    return bytes(int(v, 16) for _, kind, v in events if kind == "tx")


def levels(events, pin):
    """(time, level) of a pin after the time-0 levels, settling waits left out."""
    return [(t, int(v)) for t, kind, v in events if kind == pin and t > 0]


def first(events, kind, value=None, after=0):
    for t, k, v in events:
        if k == kind and t >= after and (value is None or v == value):
            return t
    raise AssertionError(f"no {kind} {value or ''} after {after} in the trace")


def check_modem(events):
    check(sent(events) == b"ATZ\rATDT5551234\r", f"the line carried {sent(events)!r}")
    dial = [t for t, k, v in events if k == "tx" and v == "41"][1]  # the A of ATDT
    reset = first(events, "tx", "41")
    check(dial - reset >= 1_000_000, f"a second between ATZ and the dial: {dial - reset} us")
    check([v for _, v in levels(events, "dtr")][-2:] == [0, 1], "DTR dropped and back")
    off, on = [t for t, _ in levels(events, "dtr")][-2:]
    check(on - off >= 500_000, f"DTR off for half a second: {on - off} us")
    check(off > dial, "the hang-up comes after the dial")


def check_hangup(events):
    check(sent(events) == b"", f"nothing sent: {sent(events)!r}")
    dtr = levels(events, "dtr")
    check([v for _, v in dtr][-2:] == [0, 1], f"DTR dropped and raised again: {dtr}")
    check(dtr[-1][0] - dtr[-2][0] >= 1_500_000, f"off for 1.5 s: {dtr}")
    check(levels(events, "rts")[-1:] == [] or levels(events, "rts")[-1][1] == 1, "RTS left on")


def check_rs485(events):
    check(sent(events) == b"#01\r", f"the query: {sent(events)!r}")
    rts = levels(events, "rts")
    check([v for _, v in rts][-2:] == [1, 0], f"RTS on, then off: {rts}")
    last = max(t for t, k, _ in events if k == "tx")
    first_tx = first(events, "tx")
    check(rts[-2][0] <= first_tx, "RTS on (the driver enabled) before the first character")
    check(rts[-1][0] >= last + CHAR_US,
          f"RTS off only after the last stop bit: off at {rts[-1][0]}, last character "
          f"from {last} for {CHAR_US} us")
    waits = [(t, v) for t, k, v in events if k == "wait" and t >= rts[-1][0]]
    check(waits and waits[0][1] == "200", f"then 200 ms to listen for the answer: {waits}")


EXAMPLES_TABLE = [
    # file, what the loopback plug brings back to the screen, what the trace must show
    ("MODEM.SET", b"ATZ\rATDT5551234\r", check_modem),
    ("HANGUP.SET", b"", check_hangup),
    ("RS485.SET", b"#01\r", check_rs485),
]


def test_each_example_does_what_its_name_says():
    names = sorted(n for n in os.listdir(EXAMPLES) if n.upper().endswith(".SET"))
    check(names == sorted(n for n, _, _ in EXAMPLES_TABLE),
          f"every example has its case here: {names}")
    for name, shown, trace_check in EXAMPLES_TABLE:
        proc, events = run_example(name)
        check(proc.returncode == 0, f"{name}: status {proc.returncode} {proc.stderr!r}")
        check(proc.stderr == REDIRECTED.encode() + b"\n",
              f"{name}: nothing on standard error but that output is redirected: "
              f"{proc.stderr!r}")
        want = opening(f"3F8,4,{BAUD},N,8,1", FIFO) + shown
        check(proc.stdout == want, f"{name}: standard output {proc.stdout!r}")
        try:
            trace_check(events)
        except AssertionError as e:
            check(False, f"{name}: {e}")
        except Exception as e:  # a Failure from check, with the example's name added
            raise type(e)(f"{name}: {e}")


def setUpModule():
    global EXAMPLES
    EXAMPLES = os.path.join(SOURCE, "examples")


if __name__ == "__main__":
    main(["LINEA", "SOURCE"])
