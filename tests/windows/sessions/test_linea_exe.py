"""linea.exe under wine against the far ends the Linux tests use, each session run once
with linea.exe and once with build/linea against a far end of the same kind, the two held
against each other: standard output byte for byte, the exit status, what the far end got and
how the line was set.

  pty          COM1 a pty of the test's (build/linea: its path as a serial device), a
               script out and every byte back, at several settings: the pty's termios shows
               the rate and the stop bits (a pty keeps 8 data bits and no parity itself)
  tcp          tcp: to a server of the test's on 127.0.0.1
  rfc2217      rfc2217: to ser2net serving a pty, the rate set on the pty by RFC 2217
  listen       tcp-listen: with the test connecting as the peer
  script_x     a start-up script ending with X on the loopback plug (examples/MODEM.SET)
  files        LINEA_LOG and LINEA_TRACE: the log is standard output, the trace's events
               (times left out) are build/linea's
  keys         keys typed in a terminal (tmux) as real key events: text and Ctrl-C reach
               the far end, END (ESC [ F and ESC O F) and ALT+X end with status 0, ALT+R and
               ALT+D toggle RTS and DTR (seen in the trace), the terminal's modes after
               the run those before it; build/linea in a pane of its own gets the same
               keys

With no linea.exe in the build (no Windows program in the tree yet) every case is skipped.

    python3 test_linea_exe.py WIN64_BUILD TEMPLATE LINEA
"""

import concurrent.futures
import fcntl
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

import wine_session
from runner import check_problems, each, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "linux"))
import netline  # noqa: E402

WIN64 = TEMPLATE = LINEA = None  # bound by main() from the command line
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
KINDS = ("windows", "linux")
RATES = {300: termios.B300, 1200: termios.B1200, 2400: termios.B2400, 4800: termios.B4800,
         9600: termios.B9600, 19200: termios.B19200, 38400: termios.B38400}
ALL = bytes(range(256))
# A script: every byte but LF (dropped) and '@' (a command), then a pause that lets the far
# end's bytes in before X ends the run.
SCRIPT = bytes(b for b in ALL if b not in (0x0A, 0x40)) + b"@P1500\r"
SENT = SCRIPT[:-len(b"@P1500\r")]


def exe():
    path = os.path.join(WIN64, "linea.exe")
    if not os.path.exists(path):
        raise unittest.SkipTest("no linea.exe in the Windows build")
    return path


class Run:
    """One program of a session, started in folder: linea.exe under wine (the wiring's
    @LINE is COM1, mapped to the pty at pty_path) or build/linea (@LINE the pty's path);
    keys on a pipe (closing it is END), standard output and error to files."""

    def __init__(self, kind, args, wiring, folder, pty_path=None, env=None):
        self.kind, self.folder = kind, folder
        line = "COM1" if kind == "windows" else pty_path
        environment = dict(os.environ, LINEA_WIRING=wiring.replace("@LINE", line or ""),
                           **(env or {}))
        if kind == "windows":
            words = wine_session.command(exe(), args, TEMPLATE, {1: pty_path} if pty_path
                                         else None)
        else:
            words = [LINEA, *args]
        self.out = os.path.join(folder, "out")
        self.err = os.path.join(folder, "err")
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.proc = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=out, stderr=err,
                                         cwd=folder, env=environment)

    def type(self, keys):
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()

    def finish(self, timeout=30, close_keys=True):
        """(exit status, standard output, standard error) once it ended."""
        if close_keys:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        with open(self.out, "rb") as f, open(self.err, "rb") as g:
            return status, f.read(), g.read().decode("latin-1")


def both(session):
    """session(kind, folder) for linea.exe and build/linea side by side: {kind: result}."""
    exe()
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        futures = {kind: pool.submit(session, kind, tempfile.mkdtemp()) for kind in KINDS}
        return {kind: f.result() for kind, f in futures.items()}


def compared(results, fields):
    """The problems of two sessions' results (dicts) that differ in the fields named."""
    problems = []
    for field in fields:
        w, l = results["windows"][field], results["linux"][field]
        if w != l:
            problems.append(f"{field}: linea.exe {shorter(w)}, build/linea {shorter(l)}")
    return problems


def shorter(value):
    text = repr(value)
    return text if len(text) < 300 else text[:300] + "..."


def write_script(folder, data=SCRIPT):
    with open(os.path.join(folder, "S.SET"), "wb") as f:
        f.write(data)


def read_for(fd, want, timeout=15):
    got = b""
    end = time.monotonic() + timeout
    while len(got) < want and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            got += data
    return got


def wait_rate(fd, speed, timeout=20):
    """The pty's termios once its output speed is speed (the program has set the port)."""
    end = time.monotonic() + timeout
    attrs = termios.tcgetattr(fd)
    while time.monotonic() < end and attrs[5] != speed:
        time.sleep(0.02)
        attrs = termios.tcgetattr(fd)
    return attrs


PTY_SETTINGS = [(9600, "N", 8, 1), (38400, "E", 7, 1), (2400, "O", 8, 2), (19200, "N", 7, 2)]


@each(PTY_SETTINGS, lambda s: f"{s[0]} {s[1]}{s[2]}{s[3]}")
def test_pty(setting):
    rate, parity, bits, stop = setting

    def session(kind, folder):
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        write_script(folder)
        run = Run(kind, ["3F8", "4", str(rate), parity, str(bits), str(stop), "S.SET", "X"],
                  "3F8,4=@LINE", folder, os.ttyname(slave))
        try:
            attrs = wait_rate(master, RATES[rate])
            wire = read_for(master, len(SENT))
            os.write(master, ALL)
            status, out, err = run.finish(close_keys=False)
        finally:
            os.close(master)
            os.close(slave)
        return {"status": status, "out": out, "wire": wire, "rate": attrs[5],
                "two stop bits": bool(attrs[2] & termios.CSTOPB), "err": err}

    r = both(session)
    check_problems(compared(r, ["status", "out", "wire", "rate", "two stop bits"]) + [
        p for p, bad in (
            (f"the pty's rate {r['windows']['rate']}", r["windows"]["rate"] != RATES[rate]),
            ("the pty's stop bits", r["windows"]["two stop bits"] != (stop == 2)),
            (f"exit {r['windows']['status']}", r["windows"]["status"] != 0),
        ) if bad], r["windows"]["err"])


def test_tcp():
    def session(kind, folder):
        listener, port = netline.server(timeout=30)
        write_script(folder)
        run = Run(kind, ["3F8", "4", "9600", "N", "8", "1", "S.SET", "X"],
                  f"3F8,4=tcp:127.0.0.1:{port}", folder)
        try:
            conn, _ = listener.accept()
            with conn:
                wire = netline.recv_all(conn, len(SENT), timeout=15)
                conn.sendall(ALL)
                status, out, err = run.finish()
        finally:
            listener.close()
        return {"status": status, "out": out, "wire": wire, "err": err}

    r = both(session)
    check_problems(compared(r, ["status", "out", "wire"]) +
                   ([f"the server got {len(r['windows']['wire'])} bytes"]
                    if r["windows"]["wire"] != SENT else []), r["windows"]["err"])


def test_rfc2217():
    def session(kind, folder):
        far = netline.Pty()
        server = netline.Ser2net(far.name)
        write_script(folder)
        run = Run(kind, ["3F8", "4", "19200", "E", "7", "1", "S.SET", "X"],
                  f"3F8,4=rfc2217:127.0.0.1:{server.port}", folder)
        try:
            attrs = wait_rate(far.master, termios.B19200)
            wire = far.read_for(15, want=len(SENT))
            far.write(ALL)
            status, out, err = run.finish()
        finally:
            server.close()
            far.close()
        return {"status": status, "out": out, "wire": wire, "rate": attrs[5],
                "seven bits": attrs[2] & termios.CSIZE == termios.CS7, "err": err}

    r = both(session)
    check_problems(compared(r, ["status", "out", "wire", "rate", "seven bits"]) +
                   ([f"the pty's rate {r['windows']['rate']}"]
                    if r["windows"]["rate"] != termios.B19200 else []), r["windows"]["err"])


def test_listen():
    def session(kind, folder):
        port = netline.free_port()
        write_script(folder)
        run = Run(kind, ["3F8", "4", "9600", "N", "8", "1", "S.SET", "X"],
                  f"3F8,4=tcp-listen:127.0.0.1:{port}", folder)
        conn = None
        end = time.monotonic() + 20
        while conn is None and time.monotonic() < end:
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=10)
            except OSError:
                time.sleep(0.1)
        if conn is None:
            run.finish()
            return {"status": "no listener", "out": b"", "wire": b"", "err": ""}
        with conn:
            # The script first: by then the program is at its keyboard and reads the line.
            wire = netline.recv_all(conn, len(SENT), timeout=15)
            conn.sendall(ALL)
            status, out, err = run.finish()
        return {"status": status, "out": out, "wire": wire, "err": err}

    r = both(session)
    check_problems(compared(r, ["status", "out", "wire"]) +
                   ([f"the peer got {len(r['windows']['wire'])} bytes"]
                    if r["windows"]["wire"] != SENT else []), r["windows"]["err"])


def test_script_x():
    def session(kind, folder):
        shutil.copy(os.path.join(ROOT, "examples", "MODEM.SET"), folder)
        run = Run(kind, ["3F8", "4", "9600", "N", "8", "1", "MODEM.SET", "X"],
                  "3F8,4=loopback", folder)
        status, out, err = run.finish(timeout=30, close_keys=False)
        return {"status": status, "out": out, "err": err}

    r = both(session)
    check_problems(compared(r, ["status", "out"]) +
                   ([f"exit {r['windows']['status']}"] if r["windows"]["status"] != 0 else []),
                   r["windows"]["err"])


def events(trace):
    """The trace's lines without their times (its header kept)."""
    lines = trace.decode("latin-1").splitlines()
    return lines[:1] + [re.sub(r"^\d+ ", "", line) for line in lines[1:]]


def test_files():
    def session(kind, folder):
        shutil.copy(os.path.join(ROOT, "examples", "MODEM.SET"), folder)
        run = Run(kind, ["3F8", "4", "9600", "N", "8", "1", "MODEM.SET", "X"],
                  "3F8,4=loopback", folder, env={"LINEA_LOG": "session.log",
                                                 "LINEA_TRACE": "line.txt"})
        status, out, err = run.finish(timeout=30, close_keys=False)
        with open(os.path.join(folder, "session.log"), "rb") as f, \
                open(os.path.join(folder, "line.txt"), "rb") as g:
            log, trace = f.read(), g.read()
        return {"status": status, "out": out, "log": log, "events": events(trace), "err": err}

    r = both(session)
    w = r["windows"]
    check_problems(compared(r, ["status", "log", "events"]) + [p for p, bad in (
        ("the log is not standard output", w["log"] != w["out"]),
        ("the trace has no tx events", not any(e.startswith("tx ") for e in w["events"])),
    ) if bad], w["err"])


# (name, keys as the terminal sends them, one at a time)
KEY_RUNS = [
    ("text, Ctrl-C, END", ["a", "b", "CTRL_C", "END"]),
    ("END as ESC O F", ["x", "END_SS3"]),
    ("ALT+X", ["y", "ALT_X"]),
    ("ALT+R and ALT+D", ["ALT_R", "ALT_D", "ALT_R", "END"]),
]


@each(KEY_RUNS, lambda row: row[0])
def test_keys(row):
    _, keys = row

    def session(kind, folder):
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        args = ["3F8", "4", "9600", "N", "8", "1"]
        env = {"LINEA_TRACE": os.path.join(folder, "line.txt"), "TMPDIR": folder}
        if kind == "windows":
            words = wine_session.command(exe(), args, TEMPLATE, {1: os.ttyname(slave)})
            env["LINEA_WIRING"] = "3F8,4=COM1"
        else:
            words = [LINEA, *args]
            env["LINEA_WIRING"] = f"3F8,4={os.ttyname(slave)}"
        pane = wine_session.Pane(words, env=env, folder=folder)
        try:
            wait_rate(master, termios.B9600)
            time.sleep(1)  # the port's settling wait, then the keyboard
            for key in keys:
                pane.key(key)
            status, out, err = pane.finish(timeout=30)
            modes = pane.modes()
            wire = read_for(master, 64, timeout=1)
        finally:
            pane.close()
            os.close(master)
            os.close(slave)
        with open(os.path.join(folder, "line.txt"), "rb") as f:
            toggles = [e for e in events(f.read()) if e.split()[0] in ("rts", "dtr")]
        return {"status": status, "out": out, "wire": wire, "toggles": toggles,
                "modes": modes, "err": err.decode("latin-1")}

    r = both(session)
    check_problems(compared(r, ["status", "out", "wire", "toggles"]) + [p for p, bad in (
        (f"exit {r['windows']['status']}", r["windows"]["status"] != 0),
        (f"the terminal's modes before and after: {r['windows']['modes']}",
         len(set(r["windows"]["modes"])) != 1),
        (f"the far end got {r['windows']['wire']!r}",
         r["windows"]["wire"] != "".join(k for k in keys if len(k) == 1).encode() +
         (b"\x03" if "CTRL_C" in keys else b"")),
    ) if bad], r["windows"]["err"])


# Far-end text for the output tests: numbered lines, so that a byte lost shows where (each
# line feed is shown as CR LF).
LINES = [b"line %05d the quick brown fox jumps over the lazy dog\r\n" % i for i in range(300)]
PIPE_BYTES = 4096  # the output pipe made small, so that the program soon outruns its reader


def feed(master, data, stop):
    """data into the pty's master as the line takes it (a thread), until stop is set."""
    os.set_blocking(master, False)
    while data and not stop.is_set():
        try:
            data = data[os.write(master, data[:512]):]
        except BlockingIOError:
            time.sleep(0.01)
        except OSError:
            return


def line_words(kind, folder, master, slave, args, env):
    if kind == "windows":
        env["LINEA_WIRING"] = "3F8,4=COM1"
        return wine_session.command(exe(), args, TEMPLATE, {1: os.ttyname(slave)})
    env["LINEA_WIRING"] = f"3F8,4={os.ttyname(slave)}"
    return [LINEA, *args]


def test_stalled_output():
    def session(kind, folder):
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        fifo = os.path.join(folder, "out.fifo")
        os.mkfifo(fifo)
        held = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # open, never read
        fcntl.fcntl(held, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        env = {"TMPDIR": folder}
        words = line_words(kind, folder, master, slave, ["3F8", "4", "38400", "N", "8", "1"],
                           env)
        pane = wine_session.Pane(words, env=env, folder=folder, out=fifo)
        stop = threading.Event()
        feeder = threading.Thread(target=feed, args=(master, b"".join(LINES), stop))
        try:
            wait_rate(master, termios.B38400)
            time.sleep(1)  # the port's settling wait
            feeder.start()
            time.sleep(5)  # far more than the pipe and the program's queue hold
            pane.key("END")
            end = time.monotonic() + 10
            while pane.status() is None and time.monotonic() < end:
                time.sleep(0.05)
            status, err = pane.status(), pane.errors()
            try:
                waiting = len(os.read(held, 1 << 20))
            except BlockingIOError:
                waiting = 0
        finally:
            stop.set()
            pane.close()
            if feeder.is_alive():
                feeder.join()
            os.close(held)
            os.close(master)
            os.close(slave)
        return {"status": status, "waiting": waiting, "err": err.decode("latin-1")}

    r = both(session)
    problems = []
    for kind in KINDS:
        k = r[kind]
        if k["status"] is None:
            problems.append(f"{kind}: still running 10 s after END")
        elif k["status"] != 0:
            problems.append(f"{kind}: exit {k['status']}")
        if k["waiting"] < PIPE_BYTES // 2:
            problems.append(f"{kind}: the pipe never filled ({k['waiting']} bytes)")
    check_problems(problems, r["windows"]["err"])


def test_slow_reader():
    def session(kind, folder):
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        env = dict(os.environ, TMPDIR=folder)
        words = line_words(kind, folder, master, slave, ["3F8", "4", "38400", "N", "8", "1"],
                           env)
        with open(os.path.join(folder, "err"), "wb") as err:
            proc = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=err, cwd=folder, env=env)
        fcntl.fcntl(proc.stdout.fileno(), fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        stop = threading.Event()
        feeder = threading.Thread(target=feed, args=(master, b"".join(LINES), stop))
        out = b""
        try:
            wait_rate(master, termios.B38400)
            time.sleep(1)
            feeder.start()
            # Slower than the line: 256 bytes each 0.1 s against the line's 3840 a second.
            end = time.monotonic() + 60
            while len(out) < len(LINES) * len(LINES[0]) - 512 and time.monotonic() < end:
                time.sleep(0.1)
                if select.select([proc.stdout], [], [], 0)[0]:
                    out += os.read(proc.stdout.fileno(), 256)
            proc.stdin.close()  # the keys' end: END once all is quiet
            end = time.monotonic() + 30
            while time.monotonic() < end:
                if not select.select([proc.stdout], [], [], 0.2)[0]:
                    continue
                got = os.read(proc.stdout.fileno(), 65536)
                if not got:
                    break
                out += got
            status = proc.wait(30)
        finally:
            stop.set()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            if feeder.is_alive():
                feeder.join()
            os.close(master)
            os.close(slave)
        with open(os.path.join(folder, "err"), "rb") as f:
            err = f.read().decode("latin-1")
        return {"status": status, "out": out, "err": err}

    r = both(session)
    problems = compared(r, ["status", "out"])
    for kind in KINDS:
        out, at = r[kind]["out"], 0
        for line in LINES:
            found = out.find(line.rstrip(b"\r\n"), at)
            if found < 0:
                problems.append(f"{kind}: {line!r} missing (or out of order)")
                break
            at = found + len(line) - 2
        if r[kind]["status"] != 0:
            problems.append(f"{kind}: exit {r[kind]['status']}")
    check_problems(problems, r["windows"]["err"])


if __name__ == "__main__":
    main(["WIN64", "TEMPLATE", "LINEA"], workers=3)
