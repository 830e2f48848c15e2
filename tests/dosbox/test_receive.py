"""LINEA.COM's receive road through its interrupt entry: bytes the TCP peer sends to COM1
arrive through the UART's IRQ 4, the entry stub and the receive handler, and come out on
standard output in order (LF as CR LF); typed keys go out on the line; END ends the run.

    python3 test_receive.py LINEA.COM BUILD_DIR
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
SENT = bytes(range(0x20, 0x7F)) * 20 + b"\n"  # more than the 16550A's FIFO many times over


def test_receive():
    run = dosbox.DosRun(COM)
    peer = run.serial_peer(1)

    def send_then_type():
        if not peer.wait_for(PORT_UP, 15):
            return False
        time.sleep(0.5)  # past the program's settling time after the port comes up
        peer.send(SENT)
        # 1901 bytes at 38400 baud take about half a second of emulated time.
        time.sleep(2.5)
        return True

    run.type_keys(["a", "Z", "End"], when=send_then_type)
    result = run.run("3f8 4 38400 n 8 1", timeout=40)
    expected = table.expand("{banner}{help}3F8,4,38400,N,8,1\\r\\n\\r\\n{fifo}") + \
        SENT.replace(b"\n", b"\r\n")
    wire = peer.received()
    sent_keys = wire[wire.find(PORT_UP) + len(PORT_UP):] if PORT_UP in wire else b""
    check(result.status == 0 and result.stdout == expected and sent_keys == b"aZ",
          f"keys on the wire {sent_keys!r}, expected b'aZ'\n"
          f"{table.compare(table.Case('receive', '', '', '', [], 0, expected), result.status, result.stdout)}\n"
          f"{result.describe()[:3000]}")
    return f"{len(SENT)} bytes received in order, keys sent, END ends ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"])
