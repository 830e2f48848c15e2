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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"))

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402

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


def full_ring(com, build):
    data = stream(RING + 1500, 1)  # 8 s at DOSBox's 4,267 bytes a second
    run = dosbox.DosRun(com)
    peer = run.serial_peer(1)
    run.add_file("P.SET", b"@P10000 ")
    send_after_port_up(peer, data)
    result = run.run("3f8 4 38400 n 8 1 P.SET X", timeout=60)
    got = shown(result.stdout)
    if result.status != 0 or got != data[:RING]:
        n = None if got is None else len(got)
        same = 0 if got is None else next((i for i, (a, b) in enumerate(zip(got, data))
                                           if a != b), min(len(got), len(data)))
        return False, f"full ring: {n} bytes shown, the first {same} as sent; expected the first " \
               f"{RING}\n{result.describe()[-1500:]}"
    return True, f"full ring: the first {RING} of {len(data)} bytes, intact ({result.seconds:.1f} s)"


def no_stall(com, build):
    data = stream(8192, 2)  # 2 s at the line's pace
    run = dosbox.DosRun(com)
    run.config("cpu", "core", "normal")
    run.config("cpu", "cycles", "fixed 60")
    peer = run.serial_peer(1, "irq:10")
    run.add_file("W.SET", b"@P100 " * 60)
    send_after_port_up(peer, data, rate=3840)
    result = run.run("3f8 10 38400 n 8 1 W.SET X", timeout=60)
    got = shown(result.stdout)
    # Reception goes on to the stream's end (a stalled one stops after 20 bytes); whether a
    # CPU this slow also keeps every byte is the bench's question, not this test's.
    if result.status != 0 or got is None or len(got) < len(data) // 2 \
            or not got.endswith(data[-64:]):
        n = None if got is None else len(got)
        return False, f"no stall: {n} of {len(data)} bytes shown\n{result.describe()[-1500:]}"
    return True, f"no stall: IRQ 10 at fixed 60, {len(got)} of {len(data)} bytes, the last " \
                 f"ones too ({result.seconds:.1f} s)"


def bounded_loop(com, build):
    run = dosbox.DosRun(com)
    run.add_program(os.path.join(build, "BREAKKEY.COM"))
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
    if result.status != 0 or result.timed_out or got != b"\xff" * 40:
        return False, f"bounded loop: shown after the report {got!r}, expected 40 FFh and " \
                      f"the end on END\n{result.describe()[:1500]}"
    return True, f"bounded loop: two interrupts with no UART took 20 bytes each, then END " \
                 f"({result.seconds:.1f} s)"


def keyboard_first(com, build):
    data = stream(20000, 3).replace(b"\n", b".")  # one written byte per received byte
    run = dosbox.DosRun(com)
    run.config("cpu", "core", "normal")
    run.config("cpu", "cycles", "fixed 300")
    peer = run.serial_peer(1)
    for name in ("SCRCAP.COM", "SCRDUMP.COM"):
        run.add_program(os.path.join(build, name))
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
    if result.status != 0 or sent != "".join(keys).encode() or waited is None \
            or waited > len(keys) + 1 or got is None or len(got) < 2000:
        return False, f"keyboard first: keys on the wire {sent!r}, bytes written while a key " \
               f"waited {waited}, shown {None if got is None else len(got)}\n" \
               f"{result.describe()[-1500:]}"
    return True, f"keyboard first: {len(keys)} keys sent under reception, {waited} bytes written " \
           f"while one waited ({result.seconds:.1f} s)"


def main(argv):
    com, build = argv[1], argv[2]
    checks = [full_ring, no_stall, bounded_loop, keyboard_first]
    reports = dosbox.run_all([lambda c=c: c(com, build) for c in checks], workers=len(checks))
    for ok, text in reports:
        print(("ok   " if ok else "FAIL ") + text)
    return 0 if all(ok for ok, _ in reports) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
