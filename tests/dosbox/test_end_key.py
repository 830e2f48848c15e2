"""LINEA.COM without a script stays in its interactive loop until END or ALT+X is typed:
a real DOSBox window under Xvfb, COM1 wired to a TCP peer of the test, the key typed once
the program has set up the port (DTR and RTS on: FF 03 on the wire).

    python3 test_end_key.py LINEA.COM BUILD_DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"))

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402

PORT_UP = b"\xff\x03"  # RTS and DTR asserted by the program's port set-up
EXPECTED = "{banner}{help}3F8,4,9600,E,8,1\\r\\n\\r\\n{fifo}"


def main(argv):
    com = argv[1]

    def one(key):
        run = dosbox.DosRun(com)
        peer = run.serial_peer(1)
        run.type_keys([key], when=lambda: peer.wait_for(PORT_UP, 15))
        return run.run("3f8 4 9600 e 8 1", timeout=40), peer.received()

    keys = ["End", "alt+x"]
    results = dosbox.run_all([lambda k=k: one(k) for k in keys])
    failed = 0
    for key, (result, wire) in zip(keys, results):
        expected = table.expand(EXPECTED)
        if result.timed_out or result.status != 0 or result.stdout != expected \
                or PORT_UP not in wire:
            failed += 1
            print(f"FAIL {key}: expected status 0 and {expected!r}\n  wire {wire!r}\n"
                  f"{result.describe()}")
        else:
            print(f"ok   {key} ends the run ({result.seconds:.2f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
