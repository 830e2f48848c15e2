"""build/linea's lines that come back, on the real kinds of line:

  device    a socat pty pair at a fixed path (a link, as udev's /dev/serial/by-id/ ones are)
            stands in for a USB adapter: socat ended and started again at the same path
            (SIGTERM, which takes the link away; SIGKILL, which leaves it dangling; the
            folder of the link removed and made again, as udev does with by-id): gone and
            back said once each, keys reach the new far end, its bytes are shown, the pty
            has the program's settings again; no descriptor left over; no wake-up while
            the device is away
  tcp       a raw TCP server closed and listening again on the same port: keys typed while
            it is down are dropped, keys after reach the new server, its bytes are shown
  ser2net   rfc2217: to ser2net serving a pty, ser2net ended and started again: the pty
            gets the program's rate and format again
  standin   rfc2217: to a recording RFC 2217 stand-in, ended and started again: the second
            connection gets SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, no flow
            control, DTR and RTS as the program last set them, before the first data byte
  modem     rfc2217: to python3-serial's server on loop://: DSR and CTS off in the line
            trace while the server is away, on again once it is back
  keepalive the sockets of tcp:, rfc2217: and a tcp-listen: peer, read back from linea's own
            descriptors: keepalive on with its times, no TCP_USER_TIMEOUT
  once      ",once" in the wiring keeps the line away once it has gone: a device, tcp:

    python3 test_comeback.py LINEA GROUP
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import time

import netline as net
from runner import check_part, group, main

LINEA = None  # build/linea, bound by main()

ARGS = "3F8 4 2400 O 8 2"
SETTLE_S = 0.4


class SocatDevice:
    """A pty pair made by socat, the end linea opens at a fixed path (a link to
    /dev/pts/N); socat's standard input and output are the far end."""

    def __init__(self, path):
        self.path = path
        # No termios options: socat would set them after making the link, over what linea
        # has put on the pty by then (a pty's master is raw as it is).
        self.proc = subprocess.Popen(["socat", f"pty,link={path}", "STDIO"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        if not net.wait_until(lambda: os.path.islink(path), 10):
            raise RuntimeError("socat made no pty")
        self.target = os.readlink(path)

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def read_for(self, seconds, want):
        got = b""
        deadline = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while len(got) < want and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                data = os.read(fd, 4096)
                if not data:
                    break
                got += data
        return got

    def settings(self):
        """(rate, stop bits, odd parity) of the pty as linea set it."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            attrs = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        rate = next((r for r, b in net.RATES.items() if b == attrs[5]), attrs[5])
        return rate, 2 if attrs[2] & termios.CSTOPB else 1, bool(attrs[2] & termios.PARODD)

    def unplug(self, how=signal.SIGTERM):
        self.proc.send_signal(how)
        self.proc.wait(10)
        self.proc.stdin.close()
        self.proc.stdout.close()


def descriptors(pid):
    """What the process has open; a pty by kind (the device that came back is another one)."""
    return sorted(re.sub(r"^/dev/pts/\d+$", "/dev/pts/N", os.readlink(f"/proc/{pid}/fd/{n}"))
                  for n in os.listdir(f"/proc/{pid}/fd"))


def wake_ups(pid):
    """Times the process has been put to sleep and woken, so far."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if "ctxt_switches" in line)
    return sum(int(v) for v in fields.values())


def settled_wake_ups(pid, quiet_s=0.3, timeout=10):
    """The wake-ups so far, once none has come for quiet_s (what linea was doing is done)."""
    last = wake_ups(pid)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(quiet_s)
        now = wake_ups(pid)
        if now == last:
            return now
        last = now
    return last


def count_said(run, text):
    return run.error().count(text)


# ---- device ----

@group
def device():
    folder = tempfile.mkdtemp(prefix="linea-comeback-")
    # As udev lays them out: the link in a folder of its own, which goes with the last link.
    by_id = os.path.join(folder, "by-id")
    os.mkdir(by_id)
    path = os.path.join(by_id, "usb-linea-test-if00")
    device = SocatDevice(path)
    # DTR dropped by the script: what comes back is the program's last level, not the
    # port set-up's (a pty has no modem lines to read it back on; the notice says it).
    run = net.Linea(LINEA, f"3F8,4={path}", ARGS + " D.SET", terminal_out=True,
                    files={"D.SET": b"@D0\r"})
    problems = []
    want = (2400, 2, True)
    try:
        if not run.wait_opening():
            check_part("device", ["linea never settled"])
            return
        run.type(b"first")
        if device.read_for(5, 5) != b"first":
            problems.append("the first far end did not get the keys")
        before = descriptors(run.proc.pid)
        ways = [("SIGTERM", lambda: device.unplug(signal.SIGTERM), False),
                ("SIGKILL", lambda: device.unplug(signal.SIGKILL), False),
                ("folder removed", lambda: device.unplug(signal.SIGTERM), True)]
        for n, (name, unplug, folder_goes) in enumerate(ways, 1):
            unplug()
            if not net.wait_until(lambda: count_said(run, "went away") == n, 10):
                problems.append(f"{name}: the device's going was not said")
                break
            if folder_goes:
                shutil.rmtree(by_id)
                # Away, linea is asleep: nothing wakes it but a change at the path. (Once it
                # has moved its watch up from the folder that went: no wake-up for 0.3 s.)
                woken = settled_wake_ups(run.proc.pid)
                time.sleep(2)
                if wake_ups(run.proc.pid) != woken:
                    problems.append(f"linea woke {wake_ups(run.proc.pid) - woken} times "
                                    "in 2 s while the device was away")
                os.mkdir(by_id)
            run.type(b"lost")  # nobody there: gone, and not kept for the next far end
            if not run.keys_taken():
                problems.append(f"{name}: linea never read the keys typed while away")
            time.sleep(0.1)
            device = SocatDevice(path)
            if not net.wait_until(lambda: count_said(run, "is back") == n, 10):
                problems.append(f"{name}: the device coming back was not said: {run.error()!r}")
                break
            run.type(b"again%d" % n)
            heard = device.read_for(5, 6)
            if heard != b"again%d" % n:
                problems.append(f"{name}: the new far end heard {heard!r}")
            device.write(b"from %d\n" % n)
            if not run.wait_output(lambda out: out.endswith(b"from %d\r\n" % n)):
                problems.append(f"{name}: the new far end's bytes were not shown")
            if device.settings() != want:
                problems.append(f"{name}: the pty is at {device.settings()}, expected {want}")
        after = descriptors(run.proc.pid)
        if after != before:
            problems.append(f"descriptors before {before}, after {after}")
    finally:
        status, out, err = run.finish()
        device.unplug()
        shutil.rmtree(folder, ignore_errors=True)
    if status != 0:
        problems.append(f"status {status}")
    lines = err.splitlines()
    gone = [l for l in lines if "went away" in l]
    back = [l for l in lines if "is back" in l]
    if len(gone) != 3 or len(back) != 3 or len(lines) != 6:
        problems.append(f"gone and back said once each time: {err!r}")
    elif not (re.match(r"linea: the line \S+ of the card at 3F8h went away \(.+\); linea "
                       r"waits for it to come back", gone[0])
              and back[0].endswith(f"of the card at 3F8h is back (2400 8O2, DTR off, RTS on)")):
        problems.append(f"the notices: {gone[0]!r}, {back[0]!r}")
    if b"lost" in out:
        problems.append("bytes typed while away were shown or echoed")
    check_part("device: socat at the same path, ended and started again", problems)


# ---- tcp ----

@group
def tcp():
    port = net.free_port()
    listener = socket.create_server(("127.0.0.1", port))
    listener.settimeout(10)
    run = net.Linea(LINEA, f"3F8,4=tcp:127.0.0.1:{port}", "3F8 4 9600 N 8 1",
                    terminal_out=True)
    problems = []
    try:
        conn, _ = listener.accept()
        if not run.wait_opening():
            problems.append("linea never settled")
        run.type(b"one")
        if net.recv_all(conn, 3) != b"one":
            problems.append("the first server did not get the keys")
        conn.close()
        listener.close()
        if not run.wait_error("went away"):
            problems.append("the server's going was not said")
        if not run.wait_error("cannot be reached yet"):
            problems.append("the failed attempt was not said")
        run.type(b"lost")
        if not run.keys_taken():
            problems.append("linea never read the keys typed while the server was away")
        time.sleep(0.1)
        listener = socket.create_server(("127.0.0.1", port))
        listener.settimeout(20)
        conn, _ = listener.accept()
        if not run.wait_error("is back"):
            problems.append("the server coming back was not said")
        run.type(b"two")
        heard = net.recv_all(conn, 3)
        if heard != b"two":
            problems.append(f"the new server heard {heard!r}, expected b'two'")
        conn.sendall(b"from two\n")
        if not run.wait_output(lambda out: out.endswith(b"from two\r\n")):
            problems.append("the new server's bytes were not shown")
        conn.close()
        # A FIN on a raw line with nothing going out is taken as the server's going only
        # after socket_peer's half_closed_wait (it might still read): seen before the end.
        if not net.wait_until(lambda: run.error().count("went away") == 2, 10):
            problems.append("the second server's going was not said")
    finally:
        listener.close()
        status, out, err = run.finish()
    if status != 0:
        problems.append(f"status {status}")
    # gone, not reached yet (said once, however many tries), back, gone again at the end
    # (what follows that, a try before the end, is another outage's)
    first = err[:err.find("went away", err.find("went away") + 1)]
    said = [("went away", 1), ("cannot be reached yet", 1), ("is back", 1)]
    for text, times in said:
        if first.count(text) != times:
            problems.append(f"{text!r} said {first.count(text)} times: {err!r}")
    if err.count("went away") != 2:
        problems.append(f"'went away' said {err.count('went away')} times: {err!r}")
    check_part("tcp: the server closed and listening again on the same port", problems)


# ---- rfc2217 ----

@group
def ser2net():
    peer = net.Pty()
    server = net.Ser2net(peer.name)
    port = server.port
    run = net.Linea(LINEA, f"3F8,4=rfc2217:127.0.0.1:{port}", "3F8 4 2400 O 7 2")
    want = (2400, 2, True)

    def on_pty():
        r, _, _, s = peer.settings()
        return r, s, bool(termios.tcgetattr(peer.master)[2] & termios.PARODD)

    problems = []
    try:
        if not net.wait_until(lambda: on_pty() == want, 10):
            problems.append(f"the pty is at {on_pty()} before the restart")
        server.close()
        if not run.wait_error("went away"):
            problems.append("ser2net's going was not said")
        # ser2net's own settings for the port when it opens it again, 115200e72
        attrs = termios.tcgetattr(peer.master)
        attrs[4] = attrs[5] = termios.B9600
        attrs[2] &= ~(termios.CSTOPB | termios.PARODD)
        termios.tcsetattr(peer.master, termios.TCSANOW, attrs)
        server = net.Ser2net(peer.name, port=port)
        if not run.wait_error("is back", 20):
            problems.append("ser2net coming back was not said")
        if not net.wait_until(lambda: on_pty() == want, 10):
            problems.append(f"the pty is at {on_pty()} after the restart, expected {want}")
        run.type(b"after")
        heard = peer.read_for(5, want=5)
        if heard != b"after":
            problems.append(f"the pty heard {heard!r} after the restart")
    finally:
        status, _, err = run.finish()
        server.close()
        peer.close()
    if status != 0:
        problems.append(f"status {status}; {err!r}")
    check_part("rfc2217: ser2net ended and started again", problems)


class Standin:
    """A recording RFC 2217 server on a port of 127.0.0.1: it agrees to COM-PORT-OPTION
    and keeps everything the client sends."""

    def __init__(self, port=0):
        self.listener = socket.create_server(("127.0.0.1", port))
        self.port = self.listener.getsockname()[1]
        self.listener.settimeout(20)
        self.conn = None
        self.heard = b""

    def accept(self, agree=True):
        self.conn, _ = self.listener.accept()
        if agree:
            self.agree()

    def agree(self):
        self.conn.sendall(b"\xff\xfd\x2c\xff\xfb\x2c")  # DO, WILL COM-PORT-OPTION

    def take(self, until, timeout=10):
        """What the client sent, until `until` (a function of it) holds or the time is up."""
        self.conn.settimeout(0.05)
        deadline = time.monotonic() + timeout
        while not until(self.heard) and time.monotonic() < deadline:
            try:
                data = self.conn.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.heard += data
        return self.heard

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()


@group
def standin():
    standin = Standin()
    port = standin.port
    # DTR off and RTS on, 4800 7E1 with break off: what the second server must be told.
    script = b"@D0\r@R1\r@P200\r"
    run = net.Linea(LINEA, f"3F8,4=rfc2217:127.0.0.1:{port}", "3F8 4 4800 E 7 1 M.SET",
                    files={"M.SET": script})
    expected = {1: (4800).to_bytes(4, "big"), 2: b"\x07", 3: b"\x03", 4: b"\x01"}
    problems = []

    def settled(heard):
        commands = net.com_port_commands(heard)
        return (5, b"\x09") in commands and (5, b"\x0b") in commands

    try:
        standin.accept()
        standin.take(settled)
        standin.close()
        if not run.wait_error("went away"):
            problems.append("the stand-in's going was not said")
        standin = Standin(port)
        standin.accept(agree=False)
        if not run.wait_error("is back", 20):
            problems.append("the stand-in coming back was not said")
        # A key typed before the server has agreed to the option waits for its answer.
        run.type(b"K")
        if not run.keys_taken():
            problems.append("linea never read the key")
        time.sleep(0.3)
        standin.agree()
        heard = standin.take(lambda h: h.endswith(b"K"))
        data_at = heard.rfind(b"K")
        commands = net.com_port_commands(heard[:data_at])
        sent = dict(commands)
        for command, value in expected.items():
            if sent.get(command) != value:
                problems.append(f"COM-PORT command {command} sent again as "
                                f"{sent.get(command)!r}, expected {value!r} (before the data)")
        controls = [v for c, v in commands if c == 5]
        # no flow control, DTR off (9), RTS on (11); no break (5) while none is held
        for value, meaning in ((b"\x01", "no flow control"), (b"\x09", "DTR off"),
                               (b"\x0b", "RTS on")):
            if value not in controls:
                problems.append(f"{meaning} not sent again before the data: {controls}")
        if b"\x05" in controls:
            problems.append("a break sent again that the program does not hold")
        if data_at < 0:
            problems.append(f"the key typed never reached the second stand-in: {heard!r}")
    finally:
        status, _, err = run.finish()
        standin.close()
    if status != 0:
        problems.append(f"status {status}; {err!r}")
    check_part("rfc2217: a recording stand-in ended and started again", problems)


@group
def modem():
    """The trace is written as the session goes (the host sleeps meanwhile), so it is read
    at the end: the levels the card saw, in order."""
    server = net.Rfc2217LoopServer()
    port = server.port
    folder = tempfile.mkdtemp(prefix="linea-comeback-")
    trace = os.path.join(folder, "t.txt")
    run = net.Linea(LINEA, f"3F8,4=rfc2217:127.0.0.1:{port}", "3F8 4 9600 N 8 1",
                    env={"LINEA_TRACE": trace})
    problems = []
    try:
        # DSR follows DTR, CTS follows RTS on loop://; the port set-up turns both on.
        if not net.wait_until(lambda: "changed RTS to active" in server.text(), 10):
            problems.append("RTS never reached the server")
        time.sleep(0.5)
        server.close()
        if not run.wait_error("went away"):
            problems.append("the server's going was not said")
        time.sleep(0.5)
        server = net.Rfc2217LoopServer(port=port)
        if not run.wait_error("is back", 20):
            problems.append("the server coming back was not said")
        net.wait_until(lambda: "changed RTS to active" in server.text(), 10)
        time.sleep(0.5)
    finally:
        status, _, err = run.finish()
        server.close()
    with open(trace) as f:
        levels = [line.split()[1:] for line in f
                  if re.match(r"\d+ (dsr|cts) [01]$", line.strip())]
    shutil.rmtree(folder, ignore_errors=True)
    for name in ("dsr", "cts"):
        seen = [v for n, v in levels if n == name]
        # at the start (off), from the first server, while away, from the second
        if seen != ["0", "1", "0", "1"]:
            problems.append(f"{name.upper()} as the card saw it: {seen}")
    if status != 0:
        problems.append(f"status {status}; {err!r}")
    check_part("rfc2217: the modem inputs off while the server is away", problems)


# ---- keepalive ----

LIBC = ctypes.CDLL(None, use_errno=True)
SYS_PIDFD_GETFD = 438
KEEPALIVE = {(socket.SOL_SOCKET, socket.SO_KEEPALIVE): 1,
             (socket.IPPROTO_TCP, socket.TCP_KEEPIDLE): 10,
             (socket.IPPROTO_TCP, socket.TCP_KEEPINTVL): 5,
             (socket.IPPROTO_TCP, socket.TCP_KEEPCNT): 3,
             # Not used: the kernel applies it to a closed window too (socket_peer.h).
             (socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT): 0}


def socket_options(pid, peer_port):
    """The options of linea's connected socket whose far end is on peer_port (its own
    descriptor, taken with pidfd_getfd)."""
    pidfd = os.pidfd_open(pid)
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            if not os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:"):
                continue
            fd = LIBC.syscall(SYS_PIDFD_GETFD, pidfd, int(name), 0)
            if fd < 0:
                raise OSError(ctypes.get_errno(), "pidfd_getfd")
            s = socket.socket(fileno=fd)
            try:
                if s.type == socket.SOCK_STREAM and s.getpeername()[1] == peer_port:
                    return {k: s.getsockopt(*k) for k in KEEPALIVE}
            except OSError:
                pass  # a listener: no peer
            finally:
                s.close()
    finally:
        os.close(pidfd)
    return None


@group
def keepalive():
    for kind in ("tcp", "rfc2217"):
        listener, port = net.server()
        run = net.Linea(LINEA, f"3F8,4={kind}:127.0.0.1:{port}", "3F8 4 9600 N 8 1")
        problems = []
        try:
            conn, _ = listener.accept()
            # set once the connect has returned in linea, a moment after the server has it
            net.wait_until(lambda: socket_options(run.proc.pid, port) == KEEPALIVE, 5)
            got = socket_options(run.proc.pid, port)
            if got != KEEPALIVE:
                problems.append(f"options {got}, expected {KEEPALIVE}")
            conn.close()
            if not run.wait_error("went away"):
                problems.append("the server's going was not said")
            conn, _ = listener.accept()  # the connection made again
            if not run.wait_error("is back"):
                problems.append("the server coming back was not said")
            got = socket_options(run.proc.pid, port)
            if got != KEEPALIVE:
                problems.append(f"options of the connection made again {got}")
            conn.close()
        finally:
            listener.close()
            run.finish()
        check_part(f"{kind}: keepalive on the socket", problems)

    port = net.free_port()
    run = net.Linea(LINEA, f"3F8,4=tcp-listen:{port}", "3F8 4 9600 N 8 1")
    problems = []
    try:
        if not net.listening(port):
            problems.append("linea never listened")
        else:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as peer:
                if not run.wait_error("has a peer"):
                    problems.append("no word of the peer")
                got = socket_options(run.proc.pid, peer.getsockname()[1])
                if got != KEEPALIVE:
                    problems.append(f"options {got}, expected {KEEPALIVE}")
    finally:
        run.finish()
    check_part("tcp-listen: keepalive on the peer's socket", problems)


# ---- once ----

@group
def once():
    folder = tempfile.mkdtemp(prefix="linea-comeback-")
    path = os.path.join(folder, "dev")
    device = SocatDevice(path)
    run = net.Linea(LINEA, f"3F8,4,once={path}", "3F8 4 9600 N 8 1", terminal_out=True)
    problems = []
    try:
        if not run.wait_opening():
            problems.append("linea never settled")
        device.unplug()
        if not run.wait_error("failed"):
            problems.append("the device's going was not said")
        device = SocatDevice(path)
        time.sleep(0.5)
        run.type(b"nobody")
        if not run.keys_taken():
            problems.append("linea never read the keys")
        heard = device.read_for(1, 6)
        if heard:
            problems.append(f"the device was opened again: it heard {heard!r}")
    finally:
        status, _, err = run.finish()
        device.unplug()
        shutil.rmtree(folder, ignore_errors=True)
    if status != 0 or len(err.splitlines()) != 1 or "stays quiet until the end" not in err:
        problems.append(f"status {status}, standard error {err!r}")
    check_part("device,once: gone for the rest of the run, as before", problems)

    listener, port = net.server()
    run = net.Linea(LINEA, f"3F8,4,once=tcp:127.0.0.1:{port}", "3F8 4 9600 N 8 1")
    problems = []
    try:
        conn, _ = listener.accept()
        conn.close()
        if not run.wait_error("closed the connection"):
            problems.append("the server's going was not said")
        listener.settimeout(1.5)  # three times the first wait of a line that comes back
        try:
            listener.accept()
            problems.append("linea connected again")
        except socket.timeout:
            pass
    finally:
        listener.close()
        status, _, err = run.finish()
    err = net.said(err)
    if status != 0 or len(err.splitlines()) != 1 or "stays quiet until the end" not in err:
        problems.append(f"status {status}, standard error {err!r}")
    check_part("tcp,once: not connected again, as before", problems)


if __name__ == "__main__":
    main(["LINEA"])
