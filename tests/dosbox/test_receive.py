"""LINEA.COM's receive road through its interrupt entry: bytes the TCP peer sends to COM1
arrive through the UART's IRQ 4, the entry stub and the receive handler, and come out on
standard output in order (LF as CR LF); typed keys go out on the line; END ends the run.

    python3 test_receive.py LINEA.COM BUILD_DIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"))

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402

PORT_UP = b"\xff\x03"
SENT = bytes(range(0x20, 0x7F)) * 20 + b"\n"  # more than the 16550A's FIFO many times over


def main(argv):
    run = dosbox.DosRun(argv[1])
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
    if result.status != 0 or result.stdout != expected or sent_keys != b"aZ":
        print(f"FAIL: keys on the wire {sent_keys!r}, expected b'aZ'\n"
              f"{table.compare(table.Case('receive', '', '', '', [], 0, expected), result.status, result.stdout)}\n"
              f"{result.describe()[:3000]}")
        return 1
    print(f"ok   {len(SENT)} bytes received in order, keys sent, END ends ({result.seconds:.2f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
