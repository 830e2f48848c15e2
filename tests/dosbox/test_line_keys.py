"""LINEA.COM's modem-control keys as the far end of the line sees them: ALT+D and ALT+R
invert DTR and RTS (records in DOSBox's in-band stream, FF s), starting from the levels
the port set-up or the start-up script left; extended keys the program does not know send
nothing; ordinary keys go out as they are; ALT+X and END end the run with status 0.
Keys are typed into a real DOSBox window under Xvfb.

    python3 test_line_keys.py LINEA.COM BUILD_DIR
"""

import os
import sys
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
from runner import check, each, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
DTR, RTS = line.DTR, line.RTS
OPENING = "{banner}{help}3F8,4,9600,N,8,1\\r\\n\\r\\n{fifo}"

# (what it shows, script or None, keys typed, records after the set-up, data on the line)
CASES = [
    ("ALT+D and ALT+R twice each from the set-up", None,
     ["alt+d", "alt+d", "alt+r", "alt+r", "k", "Return", "alt+x"],
     [RTS, DTR | RTS, DTR, DTR | RTS], b"k\r"),
    ("keys the map does not list send nothing", None,
     ["F1", "Up", "Left", "Prior", "Home", "alt+a", "alt+q", "alt+d", "End"],
     [RTS], b""),
    ("the keys start from what the script left", b"@D0\r\n",
     ["alt+r", "alt+d", "End"],
     [RTS, 0, DTR], b""),
]


@each(CASES, lambda case: case[0])
def test_line_keys(case):
    _, script, keys, records, data = case
    run = dosbox.DosRun(COM)
    peer = run.serial_peer(1)
    arguments = "3f8 4 9600 n 8 1"
    if script is not None:
        run.add_file("S.SET", script)
        arguments += " S.SET"

    def ready():
        # The set-up record, and the script's record when there is one, then a little
        # more time to be in the interactive loop.
        want = 1 + (1 if script is not None else 0)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            run_events = line.after_port_up(line.decode(peer.arrivals()))
            if run_events and len(line.records(run_events)) >= want:
                time.sleep(0.3)
                return True
            time.sleep(0.05)
        return False

    run.type_keys(keys, when=ready, gap=0.08)
    result, events = run.run(arguments, timeout=40), line.decode(peer.arrivals())
    expected = table.expand(OPENING)
    run = line.after_port_up(events)
    got_records = line.records(run)[1:] if run else None
    got_data = line.data(run) if run else None
    check(not result.timed_out and result.status == 0 and result.stdout == expected
          and got_records == records and got_data == data,
          f"keys {keys}\n  expected records {records} and data {data!r}, "
          f"got {got_records} and {got_data!r}\n  wire: {line.describe(events)}\n"
          f"{result.describe()[:3000]}")
    return f"{result.seconds:.2f} s"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
