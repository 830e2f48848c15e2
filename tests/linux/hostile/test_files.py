"""The trace and the session log under a stream and past their limits: a trace whose reader
stops does not stop the session (said once), the trace and the log keep up with a stream
both ways and are whole after a signal, and a trace past the file size limit stops while
the run goes on.
"""

import os
import signal
import tempfile
import threading
import time

from hostile import Run, environment, wait_for
from linea_host import said
from runner import check, each, group, main

LINEA = None  # build/linea, bound by main() from the command line


def keep_typing(run, keys):
    """Types `keys` into linea every 0.1 s from a thread until the event it gives is set (or
    linea's input is closed)."""
    stop = threading.Event()

    def type_keys():
        while not stop.wait(0.1):
            try:
                run.proc.stdin.write(keys)
                run.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                return

    typist = threading.Thread(target=type_keys, daemon=True)
    typist.start()
    return typist, stop


@group("trace_fifo")
def stalled_trace_fifo():
    """A trace on a FIFO whose reader stops reading: the trace stops and says so once, the
    session goes on (typed keys keep coming back), END is answered."""
    folder = tempfile.mkdtemp(prefix="linea-fifo-")
    fifo = os.path.join(folder, "trace")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # open, and never read
    run = Run(["3F8", "4", "38400", "N", "8", "1"],
              environment("3F8,4=loopback", LINEA_TRACE=fifo))
    # Below the line's rate (3,840 characters a second), so that END is not behind a
    # backlog of keys.
    typist, stop = keep_typing(run, b"0123456789" * 30)
    try:
        run.error("the trace stops here", timeout=60)
        shown = len(run.output())
        wait_for("keys shown after the trace stopped", lambda: len(run.output()) > shown + 4096)
        check(run.count("LINEA_TRACE") == 1, f"said once: {run.lines}")
        stop.set()
        typist.join(5)
        time.sleep(0.2)  # the last keys typed go out
        run.end("END")
    finally:
        stop.set()
        os.close(reader)


@group("live")
@each(["txt", "vcd"], name=lambda form: "text" if form == "txt" else form)
def live_files_under_a_stream(form):
    """The trace and the session log written as a stream both ways runs (keys at about the
    line's rate, through the plug): each file grows while it runs, and after SIGTERM the log is
    standard output byte for byte and the trace is whole, its memory bounded meanwhile."""
    folder = tempfile.mkdtemp(prefix="linea-live-")
    trace, log = os.path.join(folder, f"t.{form}"), os.path.join(folder, "s.log")
    run = Run(["3F8", "4", "38400", "N", "8", "1"],
              environment("3F8,4=loopback", LINEA_TRACE=trace, LINEA_LOG=log))
    # Near the line's rate, below it: keys faster would hold back what is shown (the
    # keyboard comes first until the ring is half full).
    typist, stop = keep_typing(run, b"0123456789\r" * 30)
    try:
        sizes = []
        for _ in range(3):
            time.sleep(1.5)
            sizes.append((os.path.getsize(trace), os.path.getsize(log)))
        check(all(a[0] < b[0] and a[1] < b[1] for a, b in zip(sizes, sizes[1:])),
              f"both files grow while the session runs: {sizes}")
        run.bounded_memory(2.0)
        run.end(signal.SIGTERM)
    finally:
        stop.set()
    with open(log, "rb") as f:
        logged = f.read()
    check(logged == run.output() and len(logged) > 10000,
          f"the log is standard output: {len(logged)} and {len(run.output())} bytes")
    with open(trace, "rb") as f:
        data = f.read()
    whole = data.endswith(b" end\n") if form == "txt" else data.endswith(b"\n") and \
        data.rsplit(b"\n", 2)[-2].startswith(b"#")
    check(whole, f"the trace is whole: ...{data[-60:]!r}")
    check(said(run.lines) == [], f"nothing said: {run.lines}")


@group("trace_xfsz")
def trace_past_file_size_limit():
    """A trace past the file size limit (ulimit -f) stops as on a full disk and says so; the
    run goes on (typed keys still come back), END ends it, the terminal's mode is back."""
    import resource
    folder = tempfile.mkdtemp(prefix="linea-xfsz-")
    trace = os.path.join(folder, "t.txt")
    limit = 4096

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    run = Run(["3F8", "4", "38400", "N", "8", "1"],
              environment("3F8,4=loopback", LINEA_TRACE=trace), preexec_fn=small_files,
              terminal=True)
    try:
        for _ in range(100):
            if run.count("the trace stops here"):
                break
            os.write(run.master, b"0123456789" * 10)
            time.sleep(0.1)
        run.error("the trace stops here")
        check(run.proc.poll() is None, f"linea runs on: {run.proc.returncode}")
        shown = len(run.output())
        os.write(run.master, b"after" * 120)  # more than the program's 512-byte block
        wait_for("keys shown after the trace stopped", lambda: len(run.output()) >= shown + 512)
        run.end("END")
        check(os.path.getsize(trace) <= limit, "the trace within the limit")
    finally:
        run.close()


if __name__ == "__main__":
    main(["LINEA"])
