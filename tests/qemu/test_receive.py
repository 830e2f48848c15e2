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

import qemu_harness as qemu
from test_receive_limits import shown, stream  # noqa: E402  (DOSBox's)

SIZE = 256 * 1024
RATE = 3840  # bytes a second at 38400 baud, 10 bits each
SECONDS = SIZE // RATE + 6  # the script's pauses outlast the stream by 6 s
SCRIPT = b"S" + b"@P1000\r\n" * SECONDS + b"E"


def main(argv):
    com, build = argv[1], argv[2]
    data = stream(SIZE, 14)
    run = qemu.QemuRun(com, build)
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
    if not sent_all.is_set():
        print(f"FAIL: the peer had not sent the whole stream before the script's end "
              f"(a loaded machine?)\n{result.describe()[:1000]}")
        return 1
    if result.timed_out or result.status != 0 or got != data or peer.received() != b"SE":
        at = next((i for i, (a, b) in enumerate(zip(got or b"", data)) if a != b),
                  min(len(got or b""), len(data)))
        print(f"FAIL: status {result.status}, {len(got or b'')} bytes shown of {SIZE}, "
              f"first difference at {at}; the line shows {peer.received()[:20]!r}\n"
              f"{result.describe()[:1000]}")
        return 1
    print(f"ok   {SIZE} bytes at 38400 baud kept exactly ({result.seconds:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
