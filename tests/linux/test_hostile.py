"""build/linea against far ends and inputs that try to break it: one table of cases, each
checking a limit rather than a transcript. Memory stays bounded however fast a far end or
standard input is (the far end is held back by the kernel instead), linea ends promptly
after END or a signal, a trace whose reader stops does not stop the session, the trace and
the session log keep up with a stream and are whole after a signal, a peer that leaves after
a long stream may come back at once, the RFC 2217 stream stays whole Telnet however the
outbox fills, a server that floods negotiation gets whole answers and no flood of
notices, a run ended while a slow server reads ends on a whole command, a stopped linea gives the terminal back, and descriptors 0-2 closed at start
are not taken by a line. Keys from a pipe or a file have every answer shown at their end;
standard output that stops or is non-blocking loses nothing and still lets END and signals
end the run; a standard error nobody reads stops nothing (its notices are kept up to a
bound, then dropped and counted); linea stopped (SIGSTOP) once, over and over, or with a
far end that takes bytes at the line's rate, never sends faster than the line afterwards,
its pauses last their length on the wall clock and no byte is lost; a signal during a
connect that is never answered ends it promptly, and so does END, ALT+X or Ctrl-C typed on
the terminal, no key left behind; every signal that ends linea puts the terminal, the trace
and a pty's link right, and a trace past the file size limit stops while the run goes on; a
line that cannot be opened still writes out the redirected banner; a TCP far end that reads nothing but is there keeps its
connection, one whose cable is cut (a veth pair between two network namespaces) is found
gone; a peer that half-closes keeps getting the script until it closes; a listener with no
descriptor left for a caller keeps listening and takes it once one is free.

    python3 test_hostile.py LINEA CASE   (CASE one of CASES' names)
"""

import array
import concurrent.futures
import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

from linea_host import Failure, check, full_backlog, main, opening, read_until, rss_kb, said
from runner import not_under_emulator

LINEA = None
# How much linea's resident memory may grow while the far end or input floods it (a few
# pages of buffers settle in; the faults grew tens of megabytes in seconds).
RSS_GROWTH_KB = 2048
# How long the flood lasts, after a second for the run to settle.
FLOOD_S = 4.0
# linea ends within a second of END or a signal; the margin is for a loaded machine.
ENDS_WITHIN_S = 2.0
F_SETPIPE_SZ = 1031


def environment(wiring=None, **more):
    env = dict(os.environ)
    env.pop("LINEA_WIRING", None)
    env.pop("LINEA_TRACE", None)
    if wiring is not None:
        env["LINEA_WIRING"] = wiring
    # The sanitizer build keeps freed memory aside to catch its use: a small quarantine,
    # so that what is measured is what linea holds.
    env["ASAN_OPTIONS"] = "quarantine_size_mb=1:" + env.get("ASAN_OPTIONS", "")
    env.update(more)
    return env


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_for(what, condition, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.01)
    raise Failure(f"never: {what}")


def ends_promptly(proc, began, after):
    """proc's status once it has ended; a failure if it took longer than ENDS_WITHIN_S from
    began (it is killed if it has not ended in five times that)."""
    try:
        status = proc.wait(ENDS_WITHIN_S * 5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure(f"linea did not end after {after}")
    took = time.monotonic() - began
    check(took <= ENDS_WITHIN_S, f"linea took {took:.2f} s to end after {after}")
    return status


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


class Run:
    """linea with its standard error read as it comes. With `terminal`, its keyboard is a
    pty of the test's (the master in self.master), in raw mode once linea runs: END is then
    the key, not the input's end (after which linea shows what comes until the line is
    quiet); with `keep_terminal` the test keeps the terminal's own end (self.slave) to
    read what linea left in it."""

    LFLAG = termios.ICANON | termios.ECHO | termios.ISIG

    def __init__(self, args, env, stdin=subprocess.PIPE, stdout=None, terminal=False,
                 wrapper=(), stderr=subprocess.PIPE, keep_terminal=False, **popen):
        self.folder = tempfile.mkdtemp(prefix="linea-hostile-")
        out = stdout if stdout is not None else open(os.path.join(self.folder, "OUT"), "wb")
        self.master = None
        if terminal:
            self.master, stdin = os.openpty()
            self.cooked = termios.tcgetattr(stdin)
            popen["start_new_session"] = True
        self.proc = subprocess.Popen([*wrapper, LINEA, *args], stdin=stdin, stdout=out,
                                     stderr=stderr, cwd=self.folder, env=env, **popen)
        self.slave = None
        if terminal and keep_terminal:
            self.slave = stdin  # kept: what linea leaves unread in it is the shell's
        elif terminal:
            os.close(stdin)
        if terminal:
            wait_for("raw mode", lambda: not self.master_mode() & self.LFLAG)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr or ():  # none: the test holds standard error
            self.lines.append(line.decode("latin-1").rstrip())

    def error(self, text, timeout=10):
        wait_for(f"{text!r} on standard error (got {self.lines})",
                 lambda: any(text in line for line in self.lines), timeout)

    def count(self, text):
        return sum(text in line for line in self.lines)

    def output(self):
        with open(os.path.join(self.folder, "OUT"), "rb") as f:
            return f.read()

    def bounded_memory(self, seconds=FLOOD_S):
        """Samples the resident memory from a second in for `seconds`: its growth."""
        time.sleep(1.0)
        first = rss_kb(self.proc.pid)
        most = first
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            check(self.proc.poll() is None, f"linea ended: {self.lines}")
            most = max(most, rss_kb(self.proc.pid))
            time.sleep(0.1)
        check(most - first <= RSS_GROWTH_KB,
              f"resident memory grew {first} -> {most} kB in {seconds} s")

    def master_mode(self):
        return termios.tcgetattr(self.master)[3]

    def cooked_again(self):
        return self.master_mode() & self.LFLAG == self.cooked[3] & self.LFLAG

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def end(self, how="END", status=0):
        """END (the key on a terminal; otherwise the keyboard's input closed) or a signal;
        linea must end promptly."""
        began = time.monotonic()
        if how == "END" and self.master is not None:
            os.write(self.master, b"\x1b[F")  # END on xterm
        elif how == "END":
            self.proc.stdin.close()
        else:
            self.proc.send_signal(how)
        got = ends_promptly(self.proc, began, how)
        want = status if how == "END" else -how
        check(got == want, f"status {got} after {how}, want {want}: {self.lines}")
        self.reader.join(2)
        if self.master is not None:
            check(self.cooked_again(), f"the terminal's own mode after {how}")


class Flood:
    """Writes to fd as fast as it takes bytes, until stopped: how many it took."""

    def __init__(self, fd):
        self.fd, self.taken, self.stopping = fd, 0, False
        self.thread = threading.Thread(target=self._write, daemon=True)
        self.thread.start()

    def _write(self):
        chunk = os.urandom(4096)
        while not self.stopping:
            try:
                self.taken += os.write(self.fd, chunk)
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                return

    def stop(self):
        self.stopping = True
        self.thread.join(2)


def flooded_tty(baud, far_end):
    """linea on a tty line whose far end writes as fast as it can, at a line rate of
    `baud`: memory bounded, the writer held back by the kernel, END answered."""
    line, fd, cleanup = far_end()
    run = Run(["3F8", "4", str(baud), "N", "8", "1"], environment(f"3F8,4={line}"),
              terminal=True)
    try:
        if fd is None:
            run.error("is on the pty")
            path = next(l for l in run.lines if "is on the pty" in l).rsplit(" ", 1)[1]
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        flood = Flood(fd)
        run.bounded_memory()
        run.end("END")
        flood.stop()
        # What the kernel let the writer put in: the line's own rate, what linea reads
        # ahead and the kernel's buffers; without a bound it is megabytes a second.
        check(flood.taken < 1024 * 1024, f"the far end put {flood.taken} bytes in")
    finally:
        run.close()
        os.close(fd)
        cleanup()


def pty_far_end():
    return "pty", None, lambda: None


def socat_far_end():
    folder = tempfile.mkdtemp(prefix="linea-socat-")
    device, far = os.path.join(folder, "device"), os.path.join(folder, "far")
    socat = subprocess.Popen(["socat", f"PTY,link={device},raw,echo=0",
                              f"PTY,link={far},raw,echo=0"], stderr=subprocess.DEVNULL)
    wait_for("socat's ptys", lambda: os.path.exists(device) and os.path.exists(far))
    fd = os.open(far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def cleanup():
        socat.terminate()
        socat.wait(5)

    return device, fd, cleanup


def flooded_stdin(source):
    """Standard input faster than any line: memory bounded, the program runs (what it is
    typed comes back from the loopback plug), a signal ends it."""
    if source == "zero":
        stdin, feeder = open("/dev/zero", "rb"), None
    else:
        feeder = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
        stdin = feeder.stdout
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment("3F8,4=loopback"), stdin=stdin)
    try:
        run.bounded_memory()
        if source == "yes":
            wait_for("typed keys shown", lambda: b"y\r\ny\r" in run.output())
        run.end(signal.SIGTERM)
    finally:
        stdin.close()
        if feeder:
            feeder.kill()
            feeder.wait()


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


def reconnect_after_long_stream(baud):
    """tcp-listen: a peer streams far more than the line takes, leaves, and calls again at
    once: the new call is accepted (the old peer's going seen first), not turned away."""
    port = free_port()
    run = Run(["3F8", "4", str(baud), "N", "8", "1"], environment(f"3F8,4=tcp-listen:{port}"),
              terminal=True)
    peer = connect(port)
    run.error("has a peer")
    peer.sendall(os.urandom(16384))  # beyond what linea reads ahead
    time.sleep(0.5)
    peer.close()
    again = connect(port)
    wait_for("the second call settled",
             lambda: run.count("has a peer") == 2 or run.count("turned away"))
    check(run.count("turned away") == 0, f"the second call was turned away: {run.lines}")
    check(run.count("lost its peer") == 1, f"the first peer's going said once: {run.lines}")
    again.close()
    run.end("END")
    run.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def highest_fd(pid):
    return max(int(fd) for fd in os.listdir(f"/proc/{pid}/fd"))


def listener_without_descriptors():
    """tcp-listen: with a descriptor limit that leaves none for a caller, accept() fails
    with EMFILE. The line keeps listening, says so once, does not spin meanwhile, and takes
    the caller once its peer has left and given its descriptor back, or once the limit is
    raised (its retries)."""
    port = free_port()
    run = Run(["3F8", "4", "9600", "N", "8", "1"], environment(f"3F8,4=tcp-listen:{port}"),
              terminal=True)

    def nofile(limit):  # the soft limit; the hard one stays as it was
        subprocess.run(["prlimit", f"--pid={run.proc.pid}", f"--nofile={limit}:"], check=True)

    try:
        # A peer that comes, talks and goes first: every path a peer takes has run once
        # before descriptors run out (the sanitizer's first look at a type needs one).
        warm = connect(port)
        run.error("has a peer")
        warm.sendall(b"hi")
        warm.close()
        run.error("lost its peer")
        first = connect(port)
        wait_for("the first peer", lambda: run.count("has a peer") == 2)
        nofile(highest_fd(run.proc.pid) + 1)  # none left for another caller
        second = connect(port)  # into the backlog: the kernel answers, linea has no fd
        run.error("cannot take a caller now (Too many open files)")
        spent = cpu_seconds(run.proc.pid)
        time.sleep(2.0)
        spent = cpu_seconds(run.proc.pid) - spent
        check(spent < 0.3, f"linea spent {spent:.2f} s of CPU in 2 s waiting for a descriptor")
        first.close()
        wait_for(f"the second caller taken: {run.lines}", lambda: run.count("has a peer") == 3)
        os.write(run.master, b"to two")
        second.settimeout(5)
        heard = b""
        while len(heard) < 6:
            more = second.recv(64)
            if not more:
                break
            heard += more
        check(heard == b"to two", f"the second caller heard {heard!r}")
        check(run.count("cannot take a caller now") == 1 and run.count("stops listening") == 0,
              f"said once, and still listening: {run.lines}")
        # No peer leaves now: the retries find the raised limit.
        third = connect(port)
        wait_for("the third caller waits", lambda: run.count("cannot take a caller now") == 2)
        nofile(256)
        run.error("turned away", timeout=5)
        third.close()
        second.close()
        run.end("END")
    finally:
        run.close()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def connect(port, timeout=10):
    end = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except ConnectionRefusedError:
            if time.monotonic() > end:
                raise
            time.sleep(0.02)


IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
COM_PORT = 44


def telnet_units(stream, cut_end=False):
    """The stream cut into Telnet units; a Failure at the first malformed one. cut_end: the
    stream is a part of what came, and may end inside a unit."""
    units, at = [], 0

    def whole(ok, what):
        if not ok and cut_end:
            return False
        check(ok, what)
        return True

    while at < len(stream):
        if stream[at] != IAC:
            units.append(stream[at:at + 1])
            at += 1
            continue
        if not whole(at + 1 < len(stream), f"a lone IAC ends the stream at {at}"):
            break
        cmd = stream[at + 1]
        if cmd == IAC:
            units.append(stream[at:at + 2])
            at += 2
        elif cmd in (WILL, WONT, DO, DONT):
            if not whole(at + 2 < len(stream), f"an option command cut at {at}"):
                break
            units.append(stream[at:at + 3])
            at += 3
        elif cmd == SB:
            end = at + 2
            while True:
                if not whole(end + 1 < len(stream), f"a subnegotiation cut at {at}"):
                    return units
                if stream[end] == IAC:
                    if stream[end + 1] == SE:
                        break
                    check(stream[end + 1] == IAC, f"IAC {stream[end + 1]:02X} inside SB at {at}")
                    end += 2
                else:
                    end += 1
            units.append(stream[at:end + 2])
            at = end + 2
        else:
            check(cmd in range(241, 250), f"IAC {cmd:02X} at {at}: no Telnet command")
            units.append(stream[at:at + 2])
            at += 2
    return units


def rfc2217_outbox_fills():
    """An RFC 2217 server that agrees to the COM port option and then stops reading, while
    FFh keys (each two bytes on the wire) are typed at the line's rate: once it reads
    again, the stream is whole Telnet (no unit cut), the loss is said once, and typed
    keys that went are whole."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment(f"3F8,4=rfc2217:127.0.0.1:{port}"))
    server, _ = listener.accept()
    stop = threading.Event()
    try:
        server.sendall(bytes([IAC, WILL, COM_PORT, IAC, DO, COM_PORT]))
        stream = b""
        server.settimeout(0.5)
        try:
            while len(stream) < 8:
                stream += server.recv(4096)
        except socket.timeout:
            pass

        def type_keys():
            while not stop.is_set():
                try:
                    run.proc.stdin.write(b"\xff" * 256 + b"Z")
                    run.proc.stdin.flush()
                except (BrokenPipeError, ValueError):
                    return

        typist = threading.Thread(target=type_keys, daemon=True)
        typist.start()
        run.error("takes nothing more", timeout=120)
        time.sleep(0.5)  # more is lost past the first loss: said no more
        stop.set()
        typist.join(5)
        server.setblocking(False)
        idle = time.monotonic()
        # TCP's zero-window probes back off while the server reads nothing: the first bytes
        # after it reads again may take a few seconds.
        while time.monotonic() - idle < 5.0:
            try:
                got = server.recv(65536)
            except BlockingIOError:
                time.sleep(0.01)
                continue
            if not got:
                break
            stream += got
            idle = time.monotonic()
        check(run.count("takes nothing more") == 1, f"said once: {run.lines}")
        units = telnet_units(stream)
        data = [u for u in units if u in (b"\xff\xff", b"Z")]
        check(len(data) > 65536 // 2, f"only {len(data)} characters came")
        run.end("END")
    finally:
        stop.set()
        server.close()
        listener.close()


# Servers that send Telnet negotiation as fast as they can, each unit asking for answers
# (the COM port option refused and agreed to again, an option refused, our signature), and
# read what comes back in bursts, 10 ms apart.
NEGOTIATION_FLOODS = {
    "toggle": bytes([IAC, WONT, 0, IAC, DO, COM_PORT, IAC, DONT, COM_PORT]),
    "refused option": bytes([IAC, DO, 1, IAC, WILL, 24]),
    "signature": bytes([IAC, SB, COM_PORT, 100, IAC, SE]),
}


# How much of what the server gets is looked at: the first outbox's fill and more.
HEARD_KEPT = 1 << 20


def negotiation_flood(unit):
    """Returns problems: what a server that floods negotiation and reads everything (in
    bursts) makes linea say and send in 4 s."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    run = Run(["3F8", "4", "9600", "N", "8", "1"], environment(f"3F8,4=rfc2217:127.0.0.1:{port}"))
    listener.settimeout(10)
    server, _ = listener.accept()
    heard = bytearray()
    stop = threading.Event()

    def read():
        while not stop.is_set():
            try:
                got = server.recv(1 << 20)
            except OSError:
                return
            if not got:
                return
            if len(heard) < HEARD_KEPT:
                heard.extend(got[:HEARD_KEPT - len(heard)])
            time.sleep(0.01)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    problems = []
    try:
        end = time.monotonic() + 4.0
        block = unit * (65536 // len(unit))
        server.settimeout(0.5)
        while time.monotonic() < end:
            try:
                server.sendall(block)
            except socket.timeout:
                continue
            except OSError as e:
                problems.append(f"the connection broke: {e}")
                break
        said = run.count("takes nothing more")
        if said > 1:
            problems.append(f"'takes nothing more' said {said} times")
        run.end("END")
    except Failure as e:
        problems.append(str(e))
    finally:
        stop.set()
        server.close()
        reader.join(2)
        listener.close()
    try:
        telnet_units(bytes(heard), cut_end=True)
    except Failure as e:
        problems.append(f"what the server got: {e}")
    return problems


def negotiation_floods():
    """A notice said once is said once however a server floods negotiation: linea reads no
    more of it while the answers to what it sent wait for it, so its outbox never fills
    (on 896a7b4 'takes nothing more' came each time the outbox emptied, thousands of
    times). What the server gets is whole Telnet, and END still ends the run promptly."""
    with concurrent.futures.ThreadPoolExecutor(len(NEGOTIATION_FLOODS)) as pool:
        found = {name: pool.submit(negotiation_flood, unit)
                 for name, unit in NEGOTIATION_FLOODS.items()}
    problems = [f"{name}: {p}" for name, f in found.items() for p in f.result()]
    check(not problems, "; ".join(problems))


def ended_mid_command():
    """Ended by SIGTERM while a slow RFC 2217 server reads (a 4 KB receive buffer, nothing
    read for 2 s, then 4 KB every 10 ms) what a script of DTR changes makes (one SET-CONTROL
    command each): the last bytes the server gets end a whole command, never inside one (on
    896a7b4 every such run ended inside a subnegotiation). Eight runs side by side."""
    folder = tempfile.mkdtemp(prefix="linea-hostile-")
    script = os.path.join(folder, "DTR.SET")
    with open(script, "wb") as f:
        f.write(b"@D1 @D0 " * 300000)

    def one():
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        port = listener.getsockname()[1]
        run = Run(["3F8", "4", "9600", "N", "8", "1", script],
                  environment(f"3F8,4=rfc2217:127.0.0.1:{port}"))
        stream = bytearray()
        problems = []
        try:
            server, _ = listener.accept()
            server.sendall(bytes([IAC, DO, COM_PORT]))
            time.sleep(2.0)

            def read():
                while True:
                    try:
                        got = server.recv(4096)
                    except OSError:
                        return
                    if not got:
                        return
                    stream.extend(got)
                    time.sleep(0.01)

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            time.sleep(1.0)
            run.end(signal.SIGTERM)
            reader.join(10)
            check(not reader.is_alive(), "the connection never closed")
            server.close()
            units = telnet_units(bytes(stream))
            check(units and units[-1][-2:] == bytes([IAC, SE]),
                  f"the stream ends {bytes(stream[-8:]).hex()}")
        except Failure as e:
            problems.append(f"{e} ({bytes(stream[-8:]).hex()} last)")
        finally:
            if run.proc.poll() is None:
                run.proc.kill()
            listener.close()
        return problems

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        runs = [pool.submit(one) for _ in range(8)]
    problems = [p for r in runs for p in r.result()]
    check(not problems, f"{len(problems)} of 8 runs: {problems}")


# The job-control shell's part: a session of its own on the pty, linea in a process group
# of its own in the foreground, as a shell runs a job; it waits for linea.
JOB_SHELL = r"""
import fcntl, os, signal, sys, termios
report, go = int(sys.argv[1]), int(sys.argv[2])
os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.execv(sys.argv[3], sys.argv[3:])
os.setpgid(pid, pid)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # as a shell: the terminal back from the background
os.tcsetpgrp(0, pid)
os.write(report, b"%d\n" % pid)
os.waitpid(pid, os.WUNTRACED)  # stopped
os.tcsetpgrp(0, os.getpgrp())
os.write(report, b"stopped\n")
os.read(go, 1)  # fg
os.tcsetpgrp(0, pid)
os.kill(pid, 18)
os.waitpid(pid, 0)
"""


def stop_and_continue():
    """SIGTSTP: the terminal's own mode back while linea is stopped; fg (SIGCONT in the
    foreground): raw again, so keys are not cooked and Ctrl-C is a key."""
    master, slave = os.openpty()
    cooked = termios.tcgetattr(slave)
    report_r, report_w = os.pipe()
    go_r, go_w = os.pipe()
    shell = subprocess.Popen(
        [sys.executable, "-c", JOB_SHELL, str(report_w), str(go_r), LINEA, "3F8", "4", "9600",
         "N", "8", "1"],
        stdin=slave, stdout=slave, stderr=slave, env=environment("3F8,4=loopback"),
        pass_fds=(report_w, go_r))
    os.close(slave)
    os.close(report_w)
    os.close(go_r)
    reports = os.fdopen(report_r, "rb", buffering=0)
    try:
        pid = int(reports.readline())
        lflag = termios.ICANON | termios.ECHO | termios.ISIG
        raw = lambda: termios.tcgetattr(master)[3] & lflag == 0
        wait_for("raw mode", raw)
        read_until(master, 1 << 20, timeout=0.5)  # the banner and FIFO report
        os.kill(pid, signal.SIGTSTP)
        check(reports.readline() == b"stopped\n", "linea stopped")
        check(state(pid) == "T", f"linea's state {state(pid)}")
        mode = termios.tcgetattr(master)
        check(mode[3] & lflag == cooked[3] & lflag, "the terminal's own mode while stopped")
        os.write(go_w, b"g")
        wait_for("raw again after fg", raw)
        check(state(pid) != "T", "linea runs again")
        # Keys typed now reach linea at once (no Enter): the loopback plug echoes them.
        os.write(master, b"ab")
        echoed = read_until(master, 2, timeout=5)
        check(echoed.endswith(b"ab"), f"typed keys came back as {echoed!r}")
        began = time.monotonic()
        os.write(master, b"\x1b[F")  # END on xterm
        ends_promptly(shell, began, "END")
        mode = termios.tcgetattr(master)
        check(mode[3] & lflag == cooked[3] & lflag, "the terminal's own mode at the end")
    finally:
        if shell.poll() is None:
            shell.kill()
        os.close(master)
        reports.close()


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


def small_pipe():
    """A pipe that holds one page, so that a reader that never reads stops linea's output
    after a few kilobytes."""
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    return r, w


def pipe_held(fd):
    held = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, held)
    return held[0]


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


class FarEnd:
    """A device's far end (the master of a pty linea has as its device) read as bytes come,
    each with its time; with `rate`, read no faster than that many bytes a second, as a
    device that takes them at the line's rate, noting the most that waited in the kernel."""

    def __init__(self, fd, rate=None):
        self.fd, self.rate = fd, rate
        self.times, self.data = [], bytearray()
        self.most_waiting = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        allowed, last = 0.0, time.monotonic()
        while not self.done.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.01)
            now = time.monotonic()
            if self.rate:
                allowed = min(allowed + (now - last) * self.rate, self.rate / 10)
                last = now
                self.most_waiting = max(self.most_waiting, pipe_held(self.fd))
                if allowed < 1:
                    time.sleep(0.01)
                    continue
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, int(allowed) if self.rate else 65536)
            except (BlockingIOError, OSError):  # EIO until linea opens its side
                time.sleep(0.01)
                continue
            allowed -= len(chunk)
            self.times += [now] * len(chunk)
            self.data += chunk

    def wait_for(self, n, timeout):
        wait_for(f"{n} bytes at the far end (got {len(self.data)})",
                 lambda: len(self.data) >= n, timeout)

    def stop(self):
        self.done.set()
        self.thread.join(2)

    def most_in(self, window):
        """The most bytes that came in any `window` seconds."""
        most, j = 0, 0
        for i, t in enumerate(self.times):
            while t - self.times[j] >= window:
                j += 1
            most = max(most, i - j + 1)
        return most


def stopped_run(baud, script, far_end_rate=None):
    """linea sending `script` to a device (a pty of the test's) at `baud`, ending after it."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    folder = tempfile.mkdtemp(prefix="linea-stopped-")
    with open(os.path.join(folder, "S.SET"), "wb") as f:
        f.write(script)
    run = Run(["3F8", "4", str(baud), "N", "8", "1", os.path.join(folder, "S.SET"), "X"],
              environment(f"3F8,4={path}"))
    return run, master, FarEnd(master, far_end_rate)


def never_past_the_line(far, cps):
    """Over any second, and any quarter, no more than the line carries (the lead and a
    little of the test's own timing besides)."""
    for window in (1.0, 0.25):
        most = far.most_in(window)
        check(most <= cps * (window + 0.1), f"{most} bytes in {window} s at {cps} a second")


def stopped_once():
    """A script at 9600 stopped (SIGSTOP) a second in for 5 s: what was left goes at the
    line's rate once linea runs again, and the pause after it lasts 2 s (it was over at
    once, the rest sent in one burst)."""
    script = b"x" * 2000 + b"@P2000 Y@P2000 Z"
    run, master, far = stopped_run(9600, script)
    try:
        far.wait_for(1, 10)
        time.sleep(1.0)
        run.proc.send_signal(signal.SIGSTOP)
        time.sleep(5.0)
        run.proc.send_signal(signal.SIGCONT)
        far.wait_for(2002, 15)
        check(run.proc.wait(10) == 0, f"status {run.proc.returncode}: {run.lines}")
    finally:
        far.stop()
        os.close(master)
    check(bytes(far.data) == b"x" * 2000 + b"YZ", f"{len(far.data)} bytes came")
    never_past_the_line(far, 960)
    for at in (2000, 2001):
        pause = far.times[at] - far.times[at - 1]
        check(1.9 <= pause <= 2.6, f"the pause before byte {at} lasted {pause:.3f} s")


def stopped_repeatedly():
    """Stopped 50 ms of every 100 ms (as cpulimit does): each @P300 still lasts 300 ms on
    the wall clock (late by a stop at most), and the bytes never come faster than the line
    (the pauses came out 0 or 600 ms, the lost time caught up in bursts)."""
    letters = b"ABCDEFGHIJ"
    script = b"".join(b"x" * 100 + bytes([c]) + b"@P300 " for c in letters) + b"Z"
    want = b"".join(b"x" * 100 + bytes([c]) for c in letters) + b"Z"
    run, master, far = stopped_run(9600, script)
    done = threading.Event()

    def stopper():
        while not done.wait(0.05):
            run.proc.send_signal(signal.SIGSTOP)
            time.sleep(0.05)
            run.proc.send_signal(signal.SIGCONT)

    stopping = threading.Thread(target=stopper, daemon=True)
    try:
        far.wait_for(1, 10)
        stopping.start()
        far.wait_for(len(want), 20)
    finally:
        done.set()
        if stopping.is_alive():
            stopping.join(2)
    try:
        check(run.proc.wait(20) == 0, f"status {run.proc.returncode}: {run.lines}")
    except subprocess.TimeoutExpired:
        how = state(run.proc.pid)
        run.proc.kill()
        raise Failure(f"linea (state {how}) did not end after the script: {run.lines}")
    finally:
        far.stop()
        os.close(master)
    check(bytes(far.data) == want, f"{len(far.data)} bytes came")
    never_past_the_line(far, 960)
    pauses = sorted(far.times[i + 1] - far.times[i] for i, b in enumerate(far.data[:-1])
                    if b != ord("x"))
    shown = ", ".join(f"{p * 1000:.0f}" for p in pauses)
    check(0.24 <= pauses[0] and pauses[-1] <= 0.42, f"pauses of {shown} ms")
    check(0.28 <= pauses[len(pauses) // 2] <= 0.36, f"pauses of {shown} ms")


def stopped_paced_device():
    """A device whose far end takes bytes at the line's rate (38400), linea stopped for 10 s
    mid-script: every byte comes, in order, and no more than half a second's worth ever
    waits for the far end (the lost time replayed at once filled the kernel and the 64 KB
    outbox, and a longer stop lost bytes there)."""
    script = bytes(0x41 + i % 26 for i in range(15000))
    run, master, far = stopped_run(38400, script, far_end_rate=3840)
    try:
        far.wait_for(1, 10)
        time.sleep(1.0)
        run.proc.send_signal(signal.SIGSTOP)
        time.sleep(10.0)
        run.proc.send_signal(signal.SIGCONT)
        far.wait_for(len(script), 20)
        check(run.proc.wait(10) == 0, f"status {run.proc.returncode}: {run.lines}")
    finally:
        far.stop()
        os.close(master)
    check(bytes(far.data) == script, f"{len(far.data)} of {len(script)} bytes came whole")
    check(far.most_waiting <= 1920, f"{far.most_waiting} bytes waited for the far end")
    check(run.count("takes nothing more") == 0, f"bytes lost: {run.lines}")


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


# A script of digits in order, about 21 s at 9600 baud: what a peer gets of it is one piece.
DIGITS = b"0123456789" * 2000


def half_closed_peer(kind):
    """A peer that half-closes (shutdown(SHUT_WR), as socat does when its input ends) while
    linea sends it a script at 9600 baud, and closes the connection 4 s later. The script
    goes on reaching it, in order and at the line's rate, until it closes; nothing says it
    went before it did, a tcp: or rfc2217: line does not connect again meanwhile; once it
    has closed, the next bytes find it gone (tcp: and rfc2217: then connect again)."""
    folder = tempfile.mkdtemp(prefix="linea-halfclose-")
    script = os.path.join(folder, "DIGITS.SET")
    with open(script, "wb") as f:
        f.write(DIGITS)
    listener = None
    if kind == "tcp-listen":
        port = free_port()
        line = f"tcp-listen:{port}"
    else:
        listener = socket.create_server(("127.0.0.1", 0))
        listener.settimeout(10)
        port = listener.getsockname()[1]
        line = f"{kind}:127.0.0.1:{port}"
    run = Run(["3F8", "4", "9600", "N", "8", "1", script], environment(f"3F8,4={line}"))
    said = "lost its peer" if kind == "tcp-listen" else "went away"
    got = bytearray()

    def receive_for(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                more = peer.recv(4096)
            except socket.timeout:
                continue
            if not more:
                return  # linea closed the connection
            got.extend(more)

    def digits():  # what came of the script (rfc2217: without the Telnet commands)
        return sum(b in DIGITS[:10] for b in got)

    try:
        peer = connect(port) if kind == "tcp-listen" else listener.accept()[0]
        peer.settimeout(0.2)
        receive_for(1.5)
        peer.sendall(b"ATI\r")
        peer.shutdown(socket.SHUT_WR)
        before = digits()
        receive_for(4.0)
        after = digits() - before
        check(after >= 0.8 * 960 * 4,
              f"{after} bytes of the script came in the 4 s after the peer's shutdown, want "
              f"about 3840: {run.lines}")
        check(run.count(said) == 0, f"the peer said gone while it took bytes: {run.lines}")
        if listener:
            listener.settimeout(0.01)
            try:
                listener.accept()[0].close()
                raise Failure("linea connected again while the peer still took bytes")
            except socket.timeout:
                pass
        stream = bytes(got)
        if kind == "rfc2217":
            stream = b"".join(u for u in telnet_units(stream) if len(u) == 1)
        check(len(stream) > 0 and stream in DIGITS, "what came is one piece of the script")
        peer.close()
        run.error(said, timeout=5)  # the next bytes of the script are reset
        gone = next(l for l in run.lines if said in l)
        check("the far end closed the connection" in gone, f"why: {gone}")
        if listener:
            listener.settimeout(10)
            listener.accept()[0].close()
            run.error("is back")
        run.end(signal.SIGTERM)
    finally:
        run.close()
        if listener:
            listener.close()
        shutil.rmtree(folder, ignore_errors=True)


@not_under_emulator("its getsockopt(TCP_INFO) gives back 4 bytes, so linea cannot see the far end "
                    "acknowledge the Telnet NOP it sent at the FIN")
def half_closed_idle_rfc2217():
    """An RFC 2217 server that half-closes while the line is idle: the Telnet NOP linea
    sends at its FIN is acknowledged, so a key typed well past half_closed_wait still
    reaches it, and nothing says it went."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(10)
    port = listener.getsockname()[1]
    run = Run(["3F8", "4", "9600", "N", "8", "1"],
              environment(f"3F8,4=rfc2217:127.0.0.1:{port}"), terminal=True)
    try:
        server = listener.accept()[0]
        server.settimeout(0.2)
        time.sleep(2.0)  # past the second the card's data waits for an answer
        server.shutdown(socket.SHUT_WR)
        time.sleep(4.0)
        os.write(run.master, b"late")
        got = b""
        end = time.monotonic() + 5
        while b"late" not in got and time.monotonic() < end:
            try:
                more = server.recv(4096)
            except socket.timeout:
                continue
            if not more:
                break
            got += more
        data = b"".join(u for u in telnet_units(got) if len(u) == 1)
        check(data.endswith(b"late"), f"the server got {got[-40:]!r}: {run.lines}")
        check(run.count("went away") == 0, f"nothing said it went: {run.lines}")
        server.close()
        run.end("END")
    finally:
        run.close()
        listener.close()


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


# Every signal whose default ends the process and that linea can catch.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM,
                  signal.SIGPROF]


def ending_signals():
    """Each signal that ends linea gives the terminal its mode back, completes the trace and
    removes a pty's link; linea ends by it."""
    for sig in ENDING_SIGNALS:
        folder = tempfile.mkdtemp(prefix="linea-signal-")
        link, trace = os.path.join(folder, "com1"), os.path.join(folder, "t.txt")
        run = Run(["3F8", "4", "9600", "N", "8", "1"],
                  environment(f"3F8,4=pty:{link}", LINEA_TRACE=trace), terminal=True)
        try:
            run.error("linked as")
            check(os.path.islink(link), f"{sig.name}: the link while linea runs")
            run.end(sig)
            check(not os.path.lexists(link), f"{sig.name}: the link is gone")
            with open(trace, "rb") as f:
                check(f.read().rstrip().endswith(b" end"), f"{sig.name}: the trace complete")
        finally:
            run.close()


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


# How long a stalled far end is watched: past the 25 s after which the kernel's user
# timeout reset a live peer whose window stayed closed, with a margin.
STALL_S = 35


class Typist:
    """Keys into linea's standard input at about half the line's rate, until stopped."""

    def __init__(self, run):
        self.run, self.stopping = run, threading.Event()
        self.thread = threading.Thread(target=self._type, daemon=True)
        self.thread.start()

    def _type(self):
        while not self.stopping.wait(0.1):
            try:
                self.run.proc.stdin.write(b"k" * 200)
                self.run.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                return

    def stop(self):
        self.stopping.set()
        self.thread.join(5)


def small_window_listener():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # taken by what it accepts
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    return listener


def netns(*words):
    subprocess.run(["ip", *words], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class CutCable:
    """Two network namespaces joined by a veth pair, linea's side 10.77.0.1 and the far
    end's 10.77.0.2; cut() takes the far end's link down, so that what linea sends is
    dropped without a word, as when a far end is switched off."""

    def __init__(self):
        tag = f"linea{os.getpid()}"
        self.near, self.far = tag + "n", tag + "f"
        netns("netns", "add", self.near)
        try:
            self._join(tag)
        except BaseException:
            self.close()
            raise

    def _join(self, tag):
        netns("netns", "add", self.far)
        netns("link", "add", "near0", "netns", self.near, "type", "veth", "peer", "name",
              "far0", "netns", self.far)
        for ns, dev, address in [(self.near, "near0", "10.77.0.1/24"),
                                 (self.far, "far0", "10.77.0.2/24")]:
            netns("-n", ns, "addr", "add", address, "dev", dev)
            netns("-n", ns, "link", "set", "dev", dev, "up")

    def cut(self):
        netns("-n", self.far, "link", "set", "dev", "far0", "down")

    def close(self):
        for ns in (self.near, self.far):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


# The far end in its namespace: accepts one connection and reads everything.
READING_SERVER = r"""
import socket, sys
s = socket.socket()
s.bind(("10.77.0.2", 7000))
s.listen(1)
print("listening", flush=True)
c, _ = s.accept()
print("accepted", flush=True)
while c.recv(65536):
    pass
"""


@not_under_emulator("its getsockopt(TCP_INFO) gives back 4 bytes, so the cut cable, with data "
                    "in flight, is found only by the kernel's retransmission limit (minutes)")
def tcp_stalled_or_gone():
    """A far end that reads nothing for half a minute but answers the window probes keeps
    its connection on tcp:, rfc2217: and tcp-listen: (it gets the bytes once it reads
    again); one whose cable is cut while data is in flight is found gone within about half
    a minute. The runs go side by side."""
    args = ["3F8", "4", "38400", "N", "8", "1"]
    listeners = {kind: small_window_listener() for kind in ("tcp", "rfc2217")}
    runs = {kind: Run(args, environment(f"3F8,4={kind}:127.0.0.1:{l.getsockname()[1]}"))
            for kind, l in listeners.items()}
    port = free_port()
    runs["tcp-listen"] = Run(args, environment(f"3F8,4=tcp-listen:{port}"))
    peers = {kind: l.accept()[0] for kind, l in listeners.items()}
    client = socket.socket()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    end = time.monotonic() + 10
    while True:
        try:
            client.connect(("127.0.0.1", port))
            break
        except ConnectionRefusedError:
            check(time.monotonic() < end, "tcp-listen: nobody listens")
            time.sleep(0.02)
    peers["tcp-listen"] = client
    cable = CutCable()
    server = subprocess.Popen(["ip", "netns", "exec", cable.far, sys.executable, "-c",
                               READING_SERVER], stdout=subprocess.PIPE)
    typists = []
    try:
        said = lambda: select.select([server.stdout], [], [], 10)[0] and server.stdout.readline()
        check(said() == b"listening\n", "the far end in its namespace")
        gone = Run(args, environment("3F8,4,once=tcp:10.77.0.2:7000"),
                   wrapper=["ip", "netns", "exec", cable.near])
        runs["cut"] = gone
        check(said() == b"accepted\n", f"the far end reached: {gone.lines}")
        typists = [Typist(run) for run in runs.values()]
        time.sleep(1.0)
        cable.cut()
        cut_at = time.monotonic()
        gone.error("failed", timeout=45)
        took = time.monotonic() - cut_at
        check(took <= 35, f"the cut cable found after {took:.1f} s: {gone.lines}")
        check(gone.count("Connection timed out") == 1, f"why: {gone.lines}")
        time.sleep(max(0.0, cut_at + STALL_S - time.monotonic()))
        for kind, peer in peers.items():
            run = runs[kind]
            check(run.count("went away") == 0 and run.count("lost its peer") == 0,
                  f"{kind}: a live far end that reads nothing was dropped: {run.lines}")
            peer.settimeout(2)
            got = peer.recv(65536)
            check(got, f"{kind}: nothing came once the far end read again")
        for t in typists:
            t.stop()
        for run in runs.values():
            run.end(signal.SIGTERM)
    finally:
        for t in typists:
            t.stop()
        for run in runs.values():
            if run.proc.poll() is None:
                run.proc.kill()
        server.kill()
        server.wait()
        cable.close()
        for s in [*peers.values(), *listeners.values()]:
            s.close()


CASES = {
    "pty_300": lambda: flooded_tty(300, pty_far_end),
    "pty_38400": lambda: flooded_tty(38400, pty_far_end),
    "socat_300": lambda: flooded_tty(300, socat_far_end),
    "socat_38400": lambda: flooded_tty(38400, socat_far_end),
    "stdin_zero": lambda: flooded_stdin("zero"),
    "stdin_yes": lambda: flooded_stdin("yes"),
    "trace_fifo": stalled_trace_fifo,
    "live_text": lambda: live_files_under_a_stream("txt"),
    "live_vcd": lambda: live_files_under_a_stream("vcd"),
    "reconnect_300": lambda: reconnect_after_long_stream(300),
    "reconnect_9600": lambda: reconnect_after_long_stream(9600),
    "rfc2217_outbox": rfc2217_outbox_fills,
    "negotiation_flood": negotiation_floods,
    "ended_mid_command": ended_mid_command,
    "stop_continue": stop_and_continue,
    "closed_0": lambda: closed_descriptors((0,)),
    "closed_1": lambda: closed_descriptors((1,)),
    "closed_2": lambda: closed_descriptors((2,)),
    "closed_012": lambda: closed_descriptors((0, 1, 2)),
    "unopened_banner": unopened_line_banner,
    "keys_pipe_end": lambda: keys_to_their_end("pipe"),
    "keys_file_end": lambda: keys_to_their_end("file"),
    "keys_modem_end": modem_answers_at_the_end,
    "stdout_stalled_end": lambda: stdout_never_read("END"),
    "stdout_stalled_sigterm": lambda: stdout_never_read(signal.SIGTERM),
    "stdout_nonblocking": stdout_nonblocking,
    "stderr_unread_sigterm": lambda: stderr_never_read("SIGTERM"),
    "stderr_unread_then_read": lambda: stderr_never_read("read"),
    "stopped_once": stopped_once,
    "stopped_repeatedly": stopped_repeatedly,
    "stopped_paced_device": stopped_paced_device,
    "connect_sigterm_tcp": lambda: connect_unanswered("tcp"),
    "connect_sigterm_rfc2217": lambda: connect_unanswered("rfc2217"),
    "ending_signals": ending_signals,
    "trace_xfsz": trace_past_file_size_limit,
    "tcp_stalled_or_gone": tcp_stalled_or_gone,
    "listen_emfile": listener_without_descriptors,
    **{f"connect_{key.lower().replace('+', '_').replace('-', '_')}_{kind.replace('-', '_')}":
       (lambda kind=kind, key=key: keys_during_connect(kind, key))
       for kind in ("tcp", "rfc2217") for key in ENDING_KEYS},
    "connect_end_tcp_listen": lambda: keys_during_connect("tcp-listen", "END"),
    **{f"half_closed_{kind.replace('-', '_')}": (lambda kind=kind: half_closed_peer(kind))
       for kind in ("tcp-listen", "tcp", "rfc2217")},
    "half_closed_idle_rfc2217": half_closed_idle_rfc2217,
}


if __name__ == "__main__":
    main(["LINEA"], groups=CASES)
