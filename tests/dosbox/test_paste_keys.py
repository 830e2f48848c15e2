"""LINEA.COM under keys as fast as the line takes them while a stream comes in, in DOSBox:
PASTE.COM keeps a key waiting from the start (each one read brings the next, 60,000 in all,
a paste longer than a minute at 9600 baud) while the peer sends a minute of a stream at the
line's pace. Every received byte reaches standard output, in order, with no gap (the ring
would overflow after 32,766 bytes if keys always came first), and the keys go out in order.

    python3 test_paste_keys.py LINEA.COM BUILD_DIR
"""

import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"))

import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
from test_receive_limits import send_after_port_up, shown  # noqa: E402

KEYS = 60000
RATE = 900  # bytes a second, a little under DOSBox's pace at 9600 baud
STREAM_S = 60


def main(argv):
    com, build = argv[1], argv[2]
    data = random.Random(18).randbytes(RATE * STREAM_S).replace(b"\n", b".")
    run = dosbox.DosRun(com)
    peer = run.serial_peer(1)
    run.add_program(os.path.join(build, "PASTE.COM"))
    run.before(f"PASTE {KEYS}")
    done = threading.Event()

    send_after_port_up(peer, data, RATE, chunk=32, done=done)

    def paste_over():
        # The stream is in and the paste has ended (no key left: the loop shows the rest).
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline:
            run_events = line.after_port_up(line.decode(peer.arrivals()))
            sent = line.data(run_events) if run_events else b""
            if done.is_set() and len(sent) >= KEYS:
                time.sleep(1.0)
                return True
            time.sleep(0.2)
        return False

    run.type_keys(["End"], when=paste_over)
    result = run.run("3f8 4 9600 n 8 1", timeout=180)
    got = shown(result.stdout)
    run_events = line.after_port_up(line.decode(peer.arrivals()))
    sent = line.data(run_events) if run_events else b""
    keys = bytes(ord("a") + i % 26 for i in range(KEYS))
    if result.status != 0 or got != data or sent != keys:
        same = 0 if got is None else next(
            (i for i, (a, b) in enumerate(zip(got, data)) if a != b), min(len(got), len(data)))
        print(f"FAIL a paste under a stream: {None if got is None else len(got)} of {len(data)} "
              f"bytes shown, the first {same} as sent; {len(sent)} of {KEYS} keys out, in order: "
              f"{sent == keys[:len(sent)]}\n{result.describe()[-1500:]}")
        return 1
    print(f"ok   a paste under a stream: {len(data)} bytes shown as sent, {KEYS} keys out in "
          f"order ({result.seconds:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
