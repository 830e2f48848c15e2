"""LINEA.COM without a script stays in its interactive loop until END or ALT+X is typed:
a real DOSBox window under Xvfb, COM1 wired to a TCP peer of the test, the key typed once
the program has set up the port (DTR and RTS on: FF 03 on the wire).

    python3 test_end_key.py LINEA.COM BUILD_DIR
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
from runner import check, each, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
PORT_UP = b"\xff\x03"  # RTS and DTR asserted by the program's port set-up
EXPECTED = "{banner}{help}3F8,4,9600,E,8,1\\r\\n\\r\\n{fifo}"


@each(["End", "alt+x"])
def test_end_key(key):
    run = dosbox.DosRun(COM)
    peer = run.serial_peer(1)
    run.type_keys([key], when=lambda: peer.wait_for(PORT_UP, 15))
    result, wire = run.run("3f8 4 9600 e 8 1", timeout=40), peer.received()
    expected = table.expand(EXPECTED)
    check(not result.timed_out and result.status == 0 and result.stdout == expected
          and PORT_UP in wire,
          f"{key}: expected status 0 and {expected!r}\n  wire {wire!r}\n{result.describe()}")
    return f"{key} ends the run ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
