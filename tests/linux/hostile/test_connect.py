"""A line's first connect that is never answered (a server whose backlog is full): SIGTERM
ends linea promptly, and so does END, ALT+X or Ctrl-C typed on the terminal, no key left
behind for the shell.
"""

import os
import select
import signal
import termios
import time

from hostile import Run, ends_promptly, environment, free_port
from linea_host import full_backlog
from runner import check, each, group, main

LINEA = None  # build/linea, bound by main() from the command line


@group("connect_sigterm")
@each(["tcp", "rfc2217"])
def connect_unanswered(kind):
    """A server whose backlog is full never answers the connect: SIGTERM meanwhile ends
    linea promptly."""
    sockets, port = full_backlog()
    run = Run(["3F8", "4", "9600", "N", "8", "1"],
              environment(f"3F8,4={kind}:127.0.0.1:{port}"))
    try:
        time.sleep(1.0)
        check(run.proc.poll() is None, f"linea waits for the server: {run.lines}")
        run.end(signal.SIGTERM)
    finally:
        for s in sockets:
            s.close()


def left_for_the_shell(slave):
    """The input linea left unread in its terminal, the pty's slave (what a shell would read
    next)."""
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ICANON  # a line not yet ended is readable too
    attrs[6][termios.VMIN], attrs[6][termios.VTIME] = 0, 0
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    left = b""
    while True:
        r, _, _ = select.select([slave], [], [], 0.1)
        if not r:
            return left
        more = os.read(slave, 256)
        if not more:
            return left
        left += more


# The keys that end a run, as a terminal sends them.
ENDING_KEYS = {"END": b"\x1b[F", "ALT+X": b"\x1bx", "Ctrl-C": b"\x03"}


def keys_during_connect(kind, key):
    """END, ALT+X or Ctrl-C typed on the terminal while the line's first connect waits (a
    server whose backlog is full; up to 10 s an address) ends linea at once, says which key
    gave the connect up, and leaves no key in the terminal for the shell. A tcp-listen line
    waits for its first peer in the run itself: the key ends the run as usual."""
    sockets, port = full_backlog()
    if kind == "tcp-listen":
        sockets, port = [], free_port()
    run = Run(["3F8", "4", "9600", "N", "8", "1"], environment(f"3F8,4={kind}:127.0.0.1:{port}"),
              terminal=True, keep_terminal=True)
    try:
        time.sleep(1.0)
        check(run.proc.poll() is None, f"linea waits for the server: {run.lines}")
        # Keys before the ending one: read by linea as well, not left behind.
        os.write(run.master, b"typed")
        began = time.monotonic()
        os.write(run.master, ENDING_KEYS[key])
        status = ends_promptly(run.proc, began, key)
        run.reader.join(2)
        check(run.cooked_again(), f"the terminal's own mode after {key}")
        if kind == "tcp-listen":
            want = 0
        else:
            want = 1
            said = f"cannot open its line {kind}:127.0.0.1:{port}: {key} typed before it connected"
            check(any(said in line for line in run.lines), f"standard error {run.lines}")
        check(status == want, f"status {status} after {key}, want {want}: {run.lines}")
        check(left_for_the_shell(run.slave) == b"", f"keys left for the shell: "
              f"{left_for_the_shell(run.slave)!r}")
    finally:
        run.close()
        for s in sockets:
            s.close()


@group("connect")
@each([(kind, key) for kind in ("tcp", "rfc2217") for key in ENDING_KEYS] + [("tcp-listen", "END")],
      name=lambda row: row[1].lower().replace("+", "_").replace("-", "_") + "_"
      + row[0].replace("-", "_"))
def key_during_connect(row):
    """A key for each kind of line (END alone on tcp-listen, which has no connect)."""
    keys_during_connect(*row)


if __name__ == "__main__":
    main(["LINEA"])
