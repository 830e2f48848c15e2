"""LINEA.COM's receive capacity in DOSBox: how slow an emulated CPU can be before bytes are
lost, on both paths (the start-up script's @P pauses, the interactive loop), output to a
file and to the screen, at 38400 and 9600 baud.

A TCP peer paces a stream of pseudo-random bytes (every value, LF among them) as a line
would, a few bytes every few milliseconds at the baud rate's 10 bits a byte, while DOSBox
runs at `cycles=fixed N`. The output is aligned with the stream: bytes lost are the stream
bytes the output skips (not everything after the first mismatch), bytes duplicated or
changed are the output bytes that match no stream byte, counted apart.

    python3 capacity.py LINEA.COM BUILD_DIR [--label L] [--bytes N] [--cycles 50,100,...]
                        [--paths script,loop] [--outputs file,screen] [--bauds 38400,9600]
                        [--jobs J] [--json FILE]

Screen output is read back by SCRCAP.COM, a resident helper that copies every write to
handle 1 into memory before DOS gets it, and SCRDUMP.COM, which writes that copy to a file
after the run (tests/dos_programs).
"""

import argparse
import json
import os
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dosbox"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "cases"))

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402

PORT_UP = b"\xff\x03"
HEADER_END = table.expand("{fifo}")
KEY = 24  # bytes of output that locate themselves in the stream


def make_stream(size, seed=9):
    data = random.Random(seed).randbytes(size)
    assert all(bytes([b]) in data for b in range(256))
    return data


def align(stream, out):
    """(lost, extra): stream bytes the output skips, and output bytes that match none.

    Walks both; at a mismatch the next output bytes are looked up ahead in the stream,
    16 of them, else 8, else 4 within the next 64 KB, else 2 within the next 64 bytes (the
    stream is random: such windows say where they belong, and a short one still finds its
    place when gaps follow each other closely): the stream bytes jumped over are lost; an output byte whose window is found
    nowhere ahead is extra (changed or duplicated). Stream bytes after the last output
    byte are lost too.
    """
    i = j = 0
    lost = extra = 0
    n, m = len(stream), len(out)
    while j < m:
        if i < n and stream[i] == out[j]:
            i += 1
            j += 1
            continue
        at = -1
        for k, ahead in ((16, n), (8, n), (4, 65536), (2, 64)):
            window = out[j:j + k]
            at = stream.find(window, i, i + ahead + k)
            if at >= 0:
                break
        if at >= 0:
            lost += at - i
            i = at
        else:
            extra += 1
            j += 1
    lost += n - i
    return lost, extra


def check_align():
    """The aligner on a stream with known gaps and changes."""
    stream = make_stream(200000, seed=3)
    rnd = random.Random(5)
    out = bytearray()
    lost = extra = 0
    k = 0
    while k < len(stream):
        step = rnd.randint(1, 300) if rnd.random() < 0.7 else rnd.randint(2, 6)
        out += stream[k:k + step]
        k += step
        if rnd.random() < 0.3:
            gap = rnd.randint(1, 40) if rnd.random() < 0.5 else rnd.randint(1, 3)
            lost += min(gap, len(stream) - k)
            k += gap
        if rnd.random() < 0.05:
            out += b"\x00"
            extra += 1
    got = align(stream, bytes(out))
    return got, (lost, extra)


def received_bytes(output):
    """The received bytes in the program's output: after the FIFO report, LF back from
    CR LF (every LF the program writes has its CR put before it)."""
    if output is None or HEADER_END not in output:
        return None
    body = output[output.index(HEADER_END) + len(HEADER_END):]
    return body.replace(b"\r\n", b"\n")


class PacedSender:
    """Sends the stream as a line would: `chunk` bytes at a time at rate bytes a second,
    FF doubled for DOSBox's in-band stream, on the peer's clock."""

    def __init__(self, peer, stream, rate, chunk=16):
        self.peer, self.stream, self.rate, self.chunk = peer, stream, rate, chunk
        self.done = threading.Event()

    def run(self):
        start = time.monotonic()
        for k in range(0, len(self.stream), self.chunk):
            due = start + k / self.rate
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            try:
                self.peer.send(self.stream[k:k + self.chunk].replace(b"\xff", b"\xff\xff"))
            except OSError:
                break
        self.done.set()


def one_run(com, build_dir, path, output, baud, cycles, stream, settle=0.6):
    rate = baud / 10
    seconds = len(stream) / rate
    run = dosbox.DosRun(com)
    run.config("cpu", "core", "normal")
    run.config("cpu", "cycles", f"fixed {cycles}")
    peer = run.serial_peer(1)
    if output == "screen":
        run.add_program(os.path.join(build_dir, "tests", "dos_programs", "SCRCAP.COM"))
        run.add_program(os.path.join(build_dir, "tests", "dos_programs", "SCRDUMP.COM"))
        run.before("SCRCAP")
        run.after("SCRDUMP")
        run.collect("SCREEN.TXT", "KEYWAIT.TXT")
    sender = PacedSender(peer, stream, rate)

    def start_stream():
        if not peer.wait_for(PORT_UP, 30):
            return False
        time.sleep(settle)
        threading.Thread(target=sender.run, daemon=True).start()
        return True

    # Time for the ring to empty after the stream: a drain slower than the line is loss.
    margin = 4.0
    args = f"3f8 4 {baud} n 8 1"
    if path == "script":
        pauses = int((seconds + settle + margin) * 10) + 1
        run.add_file("S.SET", b"@P100 " * pauses)
        args += " S.SET X"
        threading.Thread(target=start_stream, daemon=True).start()
    else:
        def stream_then_wait():
            if not start_stream():
                return False
            sender.done.wait(seconds * 2 + 30)
            time.sleep(margin)
            return True
        run.type_keys(["End"], when=stream_then_wait)
    stdout_file = dosbox.STDOUT_FILE if output == "file" else None
    result = run.run(args, timeout=seconds * 2 + 90, stdout_file=stdout_file)
    text = result.stdout if output == "file" else result.files.get("SCREEN.TXT")
    got = received_bytes(text)
    if got is None or result.status != 0:
        return {"path": path, "output": output, "baud": baud, "cycles": cycles,
                "error": f"status {result.status}, output {'missing' if got is None else 'ok'}"
                         f", timed out {result.timed_out}", "log": result.log[-600:]}
    lost, extra = align(stream, got)
    return {"path": path, "output": output, "baud": baud, "cycles": cycles,
            "sent": len(stream), "received": len(got), "lost": lost, "extra": extra}


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("com")
    ap.add_argument("build_dir")
    ap.add_argument("--label", default="")
    ap.add_argument("--bytes", type=int, default=262144)
    ap.add_argument("--cycles", default="")
    ap.add_argument("--screen-cycles", default="")
    ap.add_argument("--paths", default="script,loop")
    ap.add_argument("--outputs", default="file,screen")
    ap.add_argument("--bauds", default="38400,9600")
    ap.add_argument("--jobs", type=int, default=12)
    ap.add_argument("--json", default="")
    a = ap.parse_args(argv[1:])
    file_cycles = [int(c) for c in (a.cycles or "50,60,70,80,90,100,125,150,200,300,500,1000,1500,2000,3000").split(",")]
    screen_cycles = [int(c) for c in (a.screen_cycles or "100,200,300,500,1000,2000,4000,8000").split(",")]
    jobs = []
    for baud in [int(b) for b in a.bauds.split(",")]:
        # 9600 baud is four times slower: a quarter of the stream keeps the run's length.
        size = a.bytes if baud >= 38400 else max(a.bytes // 4, 16384)
        stream = make_stream(size)
        for output in a.outputs.split(","):
            for path in a.paths.split(","):
                for cycles in (file_cycles if output == "file" else screen_cycles):
                    jobs.append(lambda p=path, o=output, b=baud, c=cycles, s=stream:
                                one_run(a.com, a.build_dir, p, o, b, c, s))
    (got_lost, got_extra), (want_lost, want_extra) = check_align()
    print(f"aligner self-check: {got_lost} lost, {got_extra} extra counted where "
          f"{want_lost} and {want_extra} were made")
    results = dosbox.run_all(jobs, workers=a.jobs)
    for r in results:
        r["label"] = a.label
    print(f"{'label':8} {'path':6} {'output':6} {'baud':>5} {'cycles':>6} {'sent':>7} "
          f"{'received':>8} {'lost':>7} {'extra':>5}")
    for r in results:
        if "error" in r:
            print(f"{a.label:8} {r['path']:6} {r['output']:6} {r['baud']:5} {r['cycles']:6}  "
                  f"error: {r['error']}")
        else:
            print(f"{a.label:8} {r['path']:6} {r['output']:6} {r['baud']:5} {r['cycles']:6} "
                  f"{r['sent']:7} {r['received']:8} {r['lost']:7} {r['extra']:5}")
    # The lowest N from which on nothing was lost, for each path, output and rate.
    groups = {}
    for r in results:
        groups.setdefault((r["path"], r["output"], r["baud"]), []).append(r)
    print("lowest cycles with nothing lost (and nothing lost at every higher N measured):")
    for (path, output, baud), rs in sorted(groups.items()):
        rs.sort(key=lambda r: r["cycles"])
        lowest = None
        for r in reversed(rs):
            if "error" in r or r["lost"] or r["extra"]:
                break
            lowest = r["cycles"]
        print(f"  {a.label:8} {path:6} {output:6} {baud:5}: "
              f"{'fixed ' + str(lowest) if lowest else 'none of those measured'}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
