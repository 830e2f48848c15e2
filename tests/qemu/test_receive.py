"""A 256 KB stream at 38400 baud into LINEA.COM on FreeDOS under QEMU (2A0h, IRQ 10 on the
second 8259A), kept exactly in the redirected output. QEMU's UART takes bytes as fast as
they come, so the peer paces them as the line would (3,840 a second). The start-up script
sends S, then pauses a second at a time, the received bytes written out after each pause,
for longer than the stream lasts, then sends E and ends (X): every byte of the stream must
be there, in order, LF as CR LF.

    python3 test_receive.py LINEA.COM BUILD_DIR   (BUILD_DIR holds POWEROFF.COM)
"""

import os
import sys
import threading
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check, main  # noqa: E402
from test_receive_limits import shown, stream  # noqa: E402  (DOSBox's)

COM = BUILD = None  # bound by main() from the command line

SIZE = 256 * 1024
RATE = 3840  # bytes a second at 38400 baud, 10 bits each
SECONDS = SIZE // RATE + 6  # the script's pauses outlast the stream by 6 s
SCRIPT = b"S" + b"@P1000\r\n" * SECONDS + b"E"


def test_receive():
    data = stream(SIZE, 14)
    run = qemu.QemuRun(COM, BUILD)
    run.add_file("R.SET", SCRIPT)
    peer = run.serial(0x2A0, 10)
    sent_all = threading.Event()

    def send():
        if not peer.wait_for(b"S", 30):
            return
        start = time.monotonic()
        for k in range(0, SIZE, 16):
            delay = start + k / RATE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            peer.send(data[k:k + 16])
        if not peer.wait_for(b"E", 0):
            sent_all.set()

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    run.start("2a0 10 38400 n 8 1 R.SET X")
    result = run.wait(SECONDS + 60)
    sender.join(5)
    got = shown(result.stdout)
    check(sent_all.is_set(), f"the peer had not sent the whole stream before the script's end "
          f"(a loaded machine?)\n{result.describe()[:1000]}")
    check(not result.timed_out and result.status == 0 and got == data
          and peer.received() == b"SE",
          f"status {result.status}, {len(got or b'')} bytes shown of {SIZE}, first difference "
          f"at {table.first_difference(got or b'', data)}; the line shows "
          f"{peer.received()[:20]!r}\n{result.describe()[:1000]}")
    return f"{SIZE} bytes at 38400 baud kept exactly ({result.seconds:.1f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"])
