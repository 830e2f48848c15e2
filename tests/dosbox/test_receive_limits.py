"""LINEA.COM's receive handler and drains at their limits, in DOSBox (four runs at once):

- full ring: a stream longer than the ring arrives during a long @P pause, while nothing
  drains it; the first 32,766 bytes come out intact, and nothing after them;
- no stall, second controller: on a CPU barely as fast as the line (cycles=fixed 60) the
  handler keeps stopping at its budget with the FIFO at its trigger level; on IRQ 10 the
  stream still arrives (a handler that left the UART's output high would get no new
  edge after its first 20 bytes; one that missed the slave's EOI would get one interrupt),
  up to the stream's last bytes;
- bounded loop: INT 0Bh (BREAKKEY.COM's F10) reaches the handler of IRQ 3 where no UART
  answers (2E8h reads FFh, data ready for ever); each entry ends after its 20 bytes, and
  the program still ends on END;
- the keyboard first: under continuous reception, with the screen behind the line
  (cycles=fixed 300), the bytes written to the screen while a typed key waits (SCRCAP.COM
  counts them at each write to handle 1) are at most one received byte per key (END
  included), and the keys go out on the line.

    python3 test_receive_limits.py LINEA.COM BUILD_DIR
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
from runner import check, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
PORT_UP = b"\xff\x03"
HEADER_END = table.expand("{fifo}")
RING = 32766


def stream(size, seed):
    return random.Random(seed).randbytes(size)


def shown(output):
    """The received bytes in an output: after the FIFO report, LF back from CR LF."""
    if output is None or HEADER_END not in output:
        return None
    return output[output.index(HEADER_END) + len(HEADER_END):].replace(b"\r\n", b"\n")


def send_after_port_up(peer, data, rate=None, settle=0.6, chunk=16, done=None):
    """Sends data once the port is up and settled: at once, or paced at rate bytes a second,
    chunk bytes a write; sets done, when given, once all of it is sent."""
    def go():
        if not peer.wait_for(PORT_UP, 30):
            return
        time.sleep(settle)
        start = time.monotonic()
        for k in range(0, len(data), chunk):
            if rate:
                delay = start + k / rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            try:
                peer.send(data[k:k + chunk].replace(b"\xff", b"\xff\xff"))
            except OSError:
                return
        if done is not None:
            done.set()
    threading.Thread(target=go, daemon=True).start()


def test_full_ring():
    data = stream(RING + 1500, 1)  # 8 s at DOSBox's 4,267 bytes a second
    run = dosbox.DosRun(COM)
    peer = run.serial_peer(1)
    run.add_file("P.SET", b"@P10000 ")
    send_after_port_up(peer, data)
    result = run.run("3f8 4 38400 n 8 1 P.SET X", timeout=60)
    got = shown(result.stdout)
    same = 0 if got is None else table.first_difference(got, data)
    check(result.status == 0 and got == data[:RING],
          f"{None if got is None else len(got)} bytes shown, the first {same} as sent; "
          f"expected the first {RING}\n{result.describe()[-1500:]}")
    return f"the first {RING} of {len(data)} bytes, intact ({result.seconds:.1f} s)"


def test_no_stall():
    data = stream(8192, 2)  # 2 s at the line's pace
    run = dosbox.DosRun(COM)
    run.config("cpu", "core", "normal")
    run.config("cpu", "cycles", "fixed 60")
    peer = run.serial_peer(1, "irq:10")
    run.add_file("W.SET", b"@P100 " * 60)
    send_after_port_up(peer, data, rate=3840)
    result = run.run("3f8 10 38400 n 8 1 W.SET X", timeout=60)
    got = shown(result.stdout)
    # Reception goes on to the stream's end (a stalled one stops after 20 bytes); whether a
    # CPU this slow also keeps every byte is the bench's question, not this test's.
    check(result.status == 0 and got is not None and len(got) >= len(data) // 2
          and got.endswith(data[-64:]),
          f"{None if got is None else len(got)} of {len(data)} bytes shown\n"
          f"{result.describe()[-1500:]}")
    return f"IRQ 10 at fixed 60, {len(got)} of {len(data)} bytes, the last ones too " \
           f"({result.seconds:.1f} s)"


def test_bounded_loop():
    run = dosbox.DosRun(COM)
    run.add_program(os.path.join(BUILD, "BREAKKEY.COM"))
    run.before("BREAKKEY")

    def running():
        time.sleep(2.5)
        return True

    run.type_keys(["F10", "F10", "End"], when=running, gap=0.2)
    result = run.run("2e8 3 9600 n 8 1", timeout=40)
    # Line Status reads FFh there, data ready for ever: each entry takes its budget of 20
    # bytes (FFh, read from nowhere) and returns.
    report = table.expand("{nofifo}")
    out = result.stdout or b""
    got = out[out.index(report) + len(report):] if report in out else None
    check(result.status == 0 and not result.timed_out and got == b"\xff" * 40,
          f"shown after the report {got!r}, expected 40 FFh and the end on END\n"
          f"{result.describe()[:1500]}")
    return f"two interrupts with no UART took 20 bytes each, then END ({result.seconds:.1f} s)"


def test_keyboard_first():
    data = stream(20000, 3).replace(b"\n", b".")  # one written byte per received byte
    run = dosbox.DosRun(COM)
    run.config("cpu", "core", "normal")
    run.config("cpu", "cycles", "fixed 300")
    peer = run.serial_peer(1)
    for name in ("SCRCAP.COM", "SCRDUMP.COM"):
        run.add_program(os.path.join(BUILD, name))
    run.before("SCRCAP")
    run.after("SCRDUMP")
    run.collect("SCREEN.TXT", "KEYWAIT.TXT")
    send_after_port_up(peer, data, rate=3840)

    def streaming():
        ok = peer.wait_for(PORT_UP, 30)
        time.sleep(2.5)  # the screen is behind the line by now
        return ok

    keys = ["a", "b", "c", "d"]
    run.type_keys(keys + ["End"], when=streaming, gap=0.3)
    result = run.run("3f8 4 38400 n 8 1", stdout_file=None, timeout=60)
    wire = peer.received()
    sent = wire[wire.find(PORT_UP) + len(PORT_UP):] if PORT_UP in wire else b""
    count = result.files.get("KEYWAIT.TXT")
    waited = int.from_bytes(count, "little") if count and len(count) == 4 else None
    got = shown(result.files.get("SCREEN.TXT"))
    check(result.status == 0 and sent == "".join(keys).encode() and waited is not None
          and waited <= len(keys) + 1 and got is not None and len(got) >= 2000,
          f"keys on the wire {sent!r}, bytes written while a key waited {waited}, shown "
          f"{None if got is None else len(got)}\n{result.describe()[-1500:]}")
    return f"{len(keys)} keys sent under reception, {waited} bytes written while one waited " \
           f"({result.seconds:.1f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=4)
