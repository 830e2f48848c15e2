"""Standard input, output and error that try to stop linea: descriptors 0-2 closed at
start are not taken by a line; a line that cannot be opened still writes out the
redirected banner; keys from a pipe or a file have every answer shown at their end;
standard output that stops or is non-blocking loses nothing and still lets END and signals
end the run; a standard error nobody reads stops nothing (its notices are kept up to a
bound, then dropped and counted).
"""

import os
import select
import signal
import socket
import subprocess
import tempfile
import time

from hostile import (ENDS_WITHIN_S, Run, connect, environment, free_port, pipe_held, small_pipe,
                     wait_for)
from linea_host import opening, read_until
from runner import Failure, check, each, group, main

LINEA = None  # build/linea, bound by main() from the command line


@group("closed")
@each([(0,), (1,), (2,), (0, 1, 2)], name=lambda fds: "".join(map(str, fds)))
def closed_descriptors(closed):
    """Descriptors closed at start: none is taken by the line's socket. The server gets no
    banner (standard output closed) and linea's keyboard reads none of the server's bytes
    (standard input closed: the keyboard is at its end, END, status 0)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]

    def close_them():
        for fd in closed:
            os.close(fd)

    stdin = subprocess.DEVNULL if 0 in closed else subprocess.PIPE
    began = time.monotonic()
    proc = subprocess.Popen([LINEA, "3F8", "4", "9600", "N", "8", "1"], stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=environment(f"3F8,4=tcp:127.0.0.1:{port}"),
                            preexec_fn=close_them)
    listener.settimeout(10)
    server, _ = listener.accept()
    try:
        server.sendall(b"from the server\r\n")
        if 0 not in closed:
            proc.stdin.write(b"typed")
            proc.stdin.close()
        got = b""
        server.settimeout(0.2)
        end = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < end:
            try:
                chunk = server.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                break
            got += chunk
        status = proc.wait(10)
        check(status == 0, f"status {status}")
        want = b"" if 0 in closed else b"typed"
        check(got == want, f"the server got {got!r}, want {want!r}")
        if 0 in closed:
            took = time.monotonic() - began
            check(took <= 3 + ENDS_WITHIN_S, f"linea took {took:.2f} s at the keyboard's end")
    finally:
        if proc.poll() is None:
            proc.kill()
        server.close()
        listener.close()


@group("unopened_banner")
def unopened_line_banner():
    """A line that cannot be opened ends the run with status 1 and its reason, and the
    redirected banner, help and settings the program held in its block are written out."""
    port = free_port()  # nobody listens there
    run = Run(["3F8", "4", "9600", "N", "8", "1"], environment(f"3F8,4=tcp:127.0.0.1:{port}"),
              stdin=subprocess.DEVNULL)
    status = run.proc.wait(10)
    run.reader.join(2)
    check(status == 1, f"status {status}: {run.lines}")
    check(run.count("cannot open its line") == 1, f"the reason said: {run.lines}")
    want = opening("3F8,4,9600,N,8,1", b"")
    check(run.output() == want, f"standard output {run.output()!r}, want {want!r}")


def dos_text(keys):
    """What the program writes for received bytes: LF as CR LF."""
    return keys.replace(b"\n", b"\r\n")


@group("keys")
@each(["pipe", "file"], name=lambda source: f"{source}_end")
def keys_to_their_end(source):
    """Keys from a pipe or a file through the loopback plug: at the input's end every key
    typed comes back and is shown before linea ends, with status 0."""
    keys = b"abcdefghi\n" * (200 if source == "pipe" else 800)
    if source == "pipe":
        stdin = subprocess.PIPE
    else:
        stdin = tempfile.TemporaryFile()
        stdin.write(keys)
        stdin.seek(0)
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment("3F8,4=loopback"), stdin=stdin)
    if source == "pipe":
        run.proc.stdin.write(keys)
        run.proc.stdin.close()
    status = run.proc.wait(60)
    run.reader.join(2)
    check(status == 0, f"status {status}: {run.lines}")
    want = opening("3F8,4,38400,N,8,1") + dos_text(keys)
    got = run.output()
    check(got == want, f"{len(got)} bytes shown, want {len(want)}; the end: {got[-40:]!r}")


@group("keys_modem_end")
def modem_answers_at_the_end():
    """A modem on a pty that answers OK a while after each AT command, the commands from a
    pipe: every answer is shown, the last ones after the input's end."""
    commands = 20
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment("3F8,4=pty"))
    run.error("is on the pty")
    path = next(l for l in run.lines if "is on the pty" in l).rsplit(" ", 1)[1]
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        run.proc.stdin.write(b"AT\r" * commands)
        run.proc.stdin.close()
        heard = 0
        while heard < commands:
            got = read_until(fd, 1, timeout=10)
            check(got, f"the modem heard {heard} commands")
            heard += got.count(b"\r")
            time.sleep(0.2)  # the modem thinks
            try:
                os.write(fd, b"\r\nOK\r\n" * got.count(b"\r"))
            except OSError:
                raise Failure(f"linea ended before the modem answered: {run.lines}")
        status = run.proc.wait(20)
    finally:
        os.close(fd)
    run.reader.join(2)
    check(status == 0, f"status {status}: {run.lines}")
    oks = run.output().count(b"OK\r\r\n")
    check(oks == commands, f"{oks} of {commands} answers shown")


@group("stdout_stalled")
@each(["END", signal.SIGTERM], name=lambda how: "end" if how == "END" else "sigterm")
def stdout_never_read(how):
    """Standard output a pipe whose reader never reads, while keys typed on the terminal keep
    coming back through the loopback plug: END typed, or a signal, ends linea promptly and
    gives the terminal its mode back."""
    r, w = small_pipe()
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment("3F8,4=loopback"), stdout=w,
              terminal=True)
    os.close(w)
    try:
        for _ in range(100):  # below the line's rate, so that END is not behind a backlog
            if pipe_held(r) >= 4096:
                break
            os.write(run.master, b"0123456789" * 30)
            time.sleep(0.1)
        check(pipe_held(r) >= 4096, f"the pipe full: {pipe_held(r)} bytes")
        time.sleep(0.5)
        run.end(how)
    finally:
        os.close(r)
        run.close()


@group
def stdout_nonblocking():
    """Standard output a pipe set O_NONBLOCK whose reader stops for a while: nothing is lost,
    the end is as after END."""
    r, w = small_pipe()
    os.set_blocking(w, False)
    keys = bytes(0x61 + i % 26 for i in range(8000))
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment("3F8,4=loopback"), stdout=w)
    os.close(w)
    got = b""
    try:
        run.proc.stdin.write(keys)
        run.proc.stdin.close()
        wait_for("the pipe full", lambda: pipe_held(r) >= 4096)
        time.sleep(3)  # the reader idle
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            got += chunk
    finally:
        os.close(r)
    status = run.proc.wait(10)
    check(status == 0, f"status {status}: {run.lines}")
    want = opening("3F8,4,38400,N,8,1") + keys
    check(got == want, f"{len(got)} bytes came, want {len(want)}")


def turn_away(port, callers):
    """Callers that linea, which has a peer, turns away: each is taken and closed at once."""
    for n in range(callers):
        with connect(port) as caller:
            caller.settimeout(5)
            try:
                got = caller.recv(1)
            except (socket.timeout, ConnectionResetError) as e:
                got = e
            check(got == b"" or isinstance(got, ConnectionResetError),
                  f"caller {n + 1} of {callers} was not turned away ({got!r})")


@group("stderr_unread")
@each(["SIGTERM", "read"], name=lambda then: "sigterm" if then == "SIGTERM" else "then_read")
def stderr_never_read(then):
    """Standard error a pipe nobody reads, a kept peer on tcp-listen: and 1,000 callers turned
    away, a notice each: linea goes on taking callers and showing the peer's bytes, one
    SIGTERM ends it at once; read at last, standard error gets whole lines, the notices
    kept for it (a bounded number) and then, once, how many were dropped."""
    r, w = small_pipe()
    port = free_port()
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment(f"3F8,4=tcp-listen:{port}"),
              stderr=w)
    os.close(w)
    callers = 1000
    try:
        with connect(port) as peer:
            wait_for("the first notice", lambda: pipe_held(r) > 0)
            turn_away(port, callers)
            check(run.proc.poll() is None, "linea ended")
            peer.sendall(b"P" * 1024)
            wait_for("the peer's bytes shown", lambda: b"P" * 512 in run.output(), 5)
            turn_away(port, 1)  # still taking callers
            if then == "SIGTERM":
                run.end(signal.SIGTERM)
                return
            got = b""
            said = "notices were dropped"
            end = time.monotonic() + 10
            while said.encode() not in got and time.monotonic() < end:
                ready, _, _ = select.select([r], [], [], 0.1)
                if ready:
                    got += os.read(r, 65536)
            lines = got.decode("latin-1").split("\n")
            counts = [line for line in lines if said in line]
            check(len(counts) == 1, f"the count of dropped notices: {counts}")
            before = lines[:lines.index(counts[0])]
            check(all(line.startswith("linea: ") for line in before),
                  f"whole lines before the count: {[x for x in before if not x.startswith('linea: ')][:3]}")
            # What waited is bounded: the pipe's page and 64 KB of notices, no more.
            kept = sum(len(line) + 1 for line in before)
            check(kept <= 4096 + 65536, f"{kept} bytes of notices waited")
            dropped = int(counts[0].split(": ")[-1].split()[0])
            shown = sum("turned away" in line for line in before)
            check(shown + dropped == callers + 1,
                  f"{shown} turned-away callers said and {dropped} dropped, of {callers + 1}")
            # Written again, standard error gets each notice as it comes.
            turn_away(port, 1)
            ready, _, _ = select.select([r], [], [], 5)
            check(ready and b"turned away" in os.read(r, 65536), "the next notice at once")
            run.end("END")
    finally:
        os.close(r)
        run.close()


if __name__ == "__main__":
    main(["LINEA"])
