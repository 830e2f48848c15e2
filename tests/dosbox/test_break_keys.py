"""LINEA.COM's break handler through its interrupt entry: while the port is open, INT 1Bh
(Ctrl-Break, raised by the BIOS keyboard handler) and INT 23h (Ctrl-C, raised by DOS) each
send 03h on the line and the program goes on; END then ends it normally. BREAKKEY.COM, a
small resident program, raises them on F11 and F12 (DOSBox raises neither itself), and on
F9 gives a Ctrl-Break as SeaBIOS does, with its 0000h word in the keyboard buffer and the
break flag set: one 03h for it, the word not read as a key.

    python3 test_break_keys.py LINEA.COM BUILD_DIR
"""

import os
import sys
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
from runner import check, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
PORT_UP = b"\xff\x03"


def test_break_keys():
    run = dosbox.DosRun(COM)
    run.add_program(os.path.join(BUILD, "BREAKKEY.COM"))
    run.before("BREAKKEY")
    peer = run.serial_peer(1)

    def port_up():
        ok = peer.wait_for(PORT_UP, 15)
        time.sleep(0.3)  # into the interactive loop
        return ok

    run.type_keys(["F11", "F12", "F11", "x", "F9", "y", "End"], when=port_up, gap=0.15)
    result = run.run("3f8 4 9600 n 8 1", timeout=40)
    expected = table.expand("{banner}{help}3F8,4,9600,N,8,1\\r\\n\\r\\n{fifo}")
    wire = peer.received()
    after = wire[wire.find(PORT_UP) + len(PORT_UP):] if PORT_UP in wire else b""
    check(result.status == 0 and result.stdout == expected and after == b"\x03\x03\x03x\x03y",
          f"on the wire after the port came up {after!r}, expected 03 03 03 'x' 03 'y'\n"
          f"{result.describe()[:3000]}")
    return f"INT 1Bh, INT 23h, INT 1Bh each sent 03h, a Ctrl-Break with the BIOS's marks one " \
           f"03h; the run went on ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"])
