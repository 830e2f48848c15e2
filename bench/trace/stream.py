"""The trace's cost on a stream both ways at 38400 baud: see run.

Each session: linea with LINEA_WIRING=3F8,4=pty, a far end on the pty that writes 384
bytes every 100 ms (the line's 3,840 characters a second) and reads what comes, and keys
on standard input enough for the whole time (the program sends them as the transmitter
empties, so they last as long as the stream); at their end the keyboard gives END. Each
round runs the three forms one after the other. Processor time is the child's own (user +
system, from wait4)."""

import os
import re
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

RATE = 3840  # characters a second at 38400 8N1


def far_end(path, seconds, counts):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    block = bytes((0x21 + i % 90) for i in range(RATE // 10))
    start = time.monotonic()
    sent = got = 0
    next_write = start
    while True:
        now = time.monotonic()
        if now >= start + seconds + 1.5:
            break
        if now >= next_write and now < start + seconds:
            try:
                sent += os.write(fd, block)
            except BlockingIOError:
                pass
            next_write += 0.1
        ready, _, _ = select.select([fd], [], [], max(0.0, min(0.1, next_write - now)))
        if ready:
            try:
                got += len(os.read(fd, 65536))
            except (BlockingIOError, OSError):
                pass
    counts["to_linea"], counts["from_linea"] = sent, got
    os.close(fd)


def session(linea, seconds, trace, folder, result):
    env = {k: v for k, v in os.environ.items() if k != "LINEA_TRACE"}
    env["LINEA_WIRING"] = "3F8,4=pty"
    if trace:
        env["LINEA_TRACE"] = os.path.join(folder, trace)
    keys_path = os.path.join(folder, "keys")
    with open(keys_path, "wb") as f:
        f.write(bytes((0x41 + i % 26) for i in range(RATE * seconds)))
    out = open(os.path.join(folder, "out"), "wb")
    keys = open(keys_path, "rb")
    started = time.monotonic()
    proc = subprocess.Popen([linea, "3F8", "4", "38400", "N", "8", "1"], stdin=keys, stdout=out,
                            stderr=subprocess.PIPE, env=env)
    # Standard error's first lines: that standard output is a file, then where the pty is.
    line = b""
    while not re.search(rb"on the pty (/dev/\S+)\n", line):
        byte = os.read(proc.stderr.fileno(), 1)
        if not byte:
            sys.exit(f"linea named no pty: {line!r}")
        line += byte
    path = re.search(rb"on the pty (/dev/\S+)", line).group(1).decode()
    counts = {}
    far = threading.Thread(target=far_end, args=(path, seconds, counts))
    far.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    far.join()
    keys.close()
    out.close()
    size = os.path.getsize(os.path.join(folder, trace)) if trace else 0
    wire = None
    if trace and not trace.endswith(".vcd"):
        with open(os.path.join(folder, trace), "rb") as f:
            kinds = [line.split(b" ", 2)[1:2] for line in f.read().splitlines()[1:]]
        wire = (kinds.count([b"tx"]), kinds.count([b"rx"]))
    result.update(cpu=usage.ru_utime + usage.ru_stime, wall=wall, status=status,
                  size=size, shown=os.path.getsize(os.path.join(folder, "out")), wire=wire,
                  **counts)


def main(linea, seconds, rounds):
    forms = [("untraced", None), ("text trace", "t.txt"), ("VCD trace", "t.vcd")]
    runs = {name: [] for name, _ in forms}
    for r in range(rounds):
        # One after the other, in turn: sessions at the same time would share the machine's
        # caches and disks and tell less.
        for name, trace in forms:
            with tempfile.TemporaryDirectory(prefix="linea-bench-") as folder:
                result = {}
                session(linea, seconds, trace, folder, result)
                runs[name].append(result)
    print(f"build/linea at 38400 baud 8N1 both ways on a pty, {seconds} s a session, {rounds} "
          f"rounds, the three forms in turn in each round; medians (most of a session's processor time "
          f"is the program's wait for the transmitter, which varies from run to run more "
          f"than the trace's share)")
    base = statistics.median(r["cpu"] for r in runs["untraced"])
    for name, _ in forms:
        rs = runs[name]
        cpu = statistics.median(r["cpu"] for r in rs)
        wall = statistics.median(r["wall"] for r in rs)
        core = 100 * cpu / wall
        extra = 100 * (cpu - base) / wall
        lo = min(100 * r["cpu"] / r["wall"] for r in rs)
        hi = max(100 * r["cpu"] / r["wall"] for r in rs)
        line = (f"  {name:10s}: {cpu:6.3f} s of processor in {wall:5.1f} s = {core:5.2f} % "
                f"of a core (rounds {lo:.1f}-{hi:.1f} %)")
        if name != "untraced":
            line += (f"; the trace adds {extra:5.2f} % of a core ({cpu / base:4.2f}x), "
                     f"file {statistics.median(r['size'] for r in rs) / 1e6:.1f} MB")
        to = statistics.median(r["to_linea"] for r in rs)
        back = statistics.median(r["from_linea"] for r in rs)
        line += f"; bytes to linea {to:.0f}, from linea {back:.0f}"
        print(line)
    wire = [r["wire"] for r in runs["text trace"]]
    print(f"  on the wire, as the text trace has it: characters out "
          f"{statistics.median(w[0] for w in wire):.0f}, in {statistics.median(w[1] for w in wire):.0f}"
          f" (what the far end wrote and linea had not taken in when the keys ran out stays "
          f"in the pty)")
    bad = [r for rs in runs.values() for r in rs if r["status"] != 0]
    if bad:
        print(f"  {len(bad)} session(s) did not end with status 0")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
