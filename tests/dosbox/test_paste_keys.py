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

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
from runner import check, main  # noqa: E402
from test_receive_limits import send_after_port_up, shown  # noqa: E402

COM = BUILD = None  # bound by main() from the command line

KEYS = 60000
RATE = 900  # bytes a second, a little under DOSBox's pace at 9600 baud
STREAM_S = 60


def test_paste_keys():
    data = random.Random(18).randbytes(RATE * STREAM_S).replace(b"\n", b".")
    run = dosbox.DosRun(COM)
    peer = run.serial_peer(1)
    run.add_program(os.path.join(BUILD, "PASTE.COM"))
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
    same = 0 if got is None else table.first_difference(got, data)
    check(result.status == 0 and got == data and sent == keys,
          f"{None if got is None else len(got)} of {len(data)} bytes shown, the first {same} as "
          f"sent; {len(sent)} of {KEYS} keys out, in order: {sent == keys[:len(sent)]}\n"
          f"{result.describe()[-1500:]}")
    return f"{len(data)} bytes shown as sent, {KEYS} keys out in order ({result.seconds:.1f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"])
