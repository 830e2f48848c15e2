"""Helpers for tests of linea's network lines: free ports on 127.0.0.1, a pty pair, Debian's
ser2net serving a pty over Telnet/RFC 2217 or raw TCP, python3-serial's example RFC 2217
server on its loop:// port, and build/linea started with its own wiring. Every wait is
bounded; every process started here is ended by its id.
"""

import array
import fcntl
import os
import pty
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cases"))
sys.path.insert(0, os.path.join(HERE, "..", "dosbox"))

import cases as table  # noqa: E402
import linea_host  # noqa: E402
from dosbox_harness import _end_process as end  # noqa: E402

SER2NET = shutil.which("ser2net") or "/usr/sbin/ser2net"
RFC2217_SERVER = "/usr/share/doc/python3-serial/examples/rfc2217_server.py"
# Debian's own Python, the one python3-serial is installed for (another python3 may come
# first on PATH).
DEBIAN_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# The example server listens on every address; run so, it listens on 127.0.0.1 only.
ON_LOOPBACK = ("import runpy, socket, sys; bind = socket.socket.bind; "
               "socket.socket.bind = lambda s, a: bind(s, ('127.0.0.1', a[1])); "
               "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')")

RATES = {300: termios.B300, 1200: termios.B1200, 2400: termios.B2400, 4800: termios.B4800,
         9600: termios.B9600, 19200: termios.B19200, 38400: termios.B38400}


def opening(arguments):
    """What linea and LINEA.COM write before the first received byte: banner, key help,
    the settings' echo and the FIFO report, for arguments like "3F8 4 9600 N 8 1"."""
    a = arguments.split()
    echo = f"{a[0].upper()},{a[1]},{a[2]},{a[3].upper()},{a[4]},{a[5]}"
    return table.expand("{banner}{help}" + echo + "\\r\\n\\r\\n{fifo}")


def shown(received):
    """Received bytes as the program writes them: LF as CR LF."""
    return received.replace(b"\n", b"\r\n")


def recv_all(conn, n, timeout=5):
    """Up to n bytes from a socket: fewer when it closes or nothing comes for timeout s."""
    conn.settimeout(timeout)
    got = b""
    while len(got) < n:
        try:
            data = conn.recv(65536)
        except OSError:
            break
        if not data:
            break
        got += data
    return got


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server(timeout=10):
    """A TCP server of the test's on a free port of 127.0.0.1, waiting timeout seconds at
    most for each connection: (its listening socket, its port)."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(timeout)
    return listener, listener.getsockname()[1]


def accepted(listener):
    """The connection linea made to the test's server, None when it made none in time."""
    try:
        return listener.accept()[0]
    except OSError:
        return None


def listening(port, timeout=10.0):
    """True once something listens on the TCP port (read from /proc, without connecting)."""
    want = f":{port:04X} "
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for name in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(name) as f:
                    for line in f.readlines()[1:]:
                        fields = line.split()
                        if (fields[1] + " ").endswith(want) and fields[3] == "0A":
                            return True
            except OSError:
                pass
        time.sleep(0.02)
    return False


class Pty:
    """A pty pair; the far end reads and writes the master, a server opens the slave."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.name = os.ttyname(self.slave)

    def read_for(self, seconds, want=None):
        """Bytes from the master for up to `seconds`, or until `want` bytes came."""
        got = bytearray()
        deadline = time.monotonic() + seconds
        while want is None or len(got) < want:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    got += os.read(self.master, 65536)
                except OSError:
                    break
        return bytes(got)

    def write(self, data):
        os.write(self.master, data)

    def settings(self):
        """(rate, data bits, parity N/E/O, stop bits) as the pty's termios says."""
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self.master)
        rate = next((r for r, b in RATES.items() if b == ospeed), ospeed)
        bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[
            cflag & termios.CSIZE]
        parity = "N" if not cflag & termios.PARENB else ("O" if cflag & termios.PARODD else "E")
        return rate, bits, parity, 2 if cflag & termios.CSTOPB else 1

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Tap:
    """A relay on 127.0.0.1 between a client and a server that keeps what each side sent:
    to_server and to_client, as bytes."""

    def __init__(self, server_port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.server_port = server_port
        self.to_server = bytearray()
        self.to_client = bytearray()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        self.listener.settimeout(20)
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", self.server_port), timeout=10)
        pairs = {client: (server, self.to_server), server: (client, self.to_client)}
        open_ends = [client, server]
        while open_ends:
            ready, _, _ = select.select(open_ends, [], [], 0.1)
            for s in ready:
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                other, kept = pairs[s]
                if not data:
                    open_ends = []
                    break
                kept += data
                try:
                    other.sendall(data)
                except OSError:
                    open_ends = []
        client.close()
        server.close()

    def close(self):
        self.listener.close()
        self._thread.join(timeout=2)


def com_port_commands(stream):
    """[(command, value)] of the COM-PORT-OPTION sub-negotiations in a Telnet stream."""
    found, i = [], 0
    while True:
        i = stream.find(b"\xff\xfa\x2c", i)
        if i < 0:
            return found
        j = stream.find(b"\xff\xf0", i)
        if j < 0:
            return found
        body = bytes(stream[i + 3:j]).replace(b"\xff\xff", b"\xff")
        found.append((body[0], body[1:]))
        i = j + 2


def telnet_data(stream):
    """The data bytes of a Telnet stream: option commands and sub-negotiations taken out,
    IAC IAC made one FFh."""
    data, i = bytearray(), 0
    while i < len(stream):
        if stream[i] != 0xFF:
            data.append(stream[i])
            i += 1
        elif i + 1 < len(stream) and stream[i + 1] == 0xFF:
            data.append(0xFF)
            i += 2
        elif i + 1 < len(stream) and stream[i + 1] == 0xFA:
            end = stream.find(b"\xff\xf0", i)
            i = len(stream) if end < 0 else end + 2
        else:
            i += 3 if i + 1 < len(stream) and 0xFB <= stream[i + 1] <= 0xFE else 2
    return bytes(data)


class Ser2net:
    """ser2net in the foreground with a config of its own, serving one pty on a port of
    127.0.0.1, as telnet with RFC 2217 (mode "telnet(rfc2217)") or raw ("")."""

    def __init__(self, device, mode="telnet(rfc2217)", initial="115200e72", port=None):
        """port: the one a ser2net that was ended listened on, to start it again."""
        self.folder = tempfile.mkdtemp(prefix="ser2net-")
        self.port = port or free_port()
        accepter = f"{mode},tcp,127.0.0.1,{self.port}" if mode else f"tcp,127.0.0.1,{self.port}"
        config = os.path.join(self.folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write(f"connection: &line\n  accepter: {accepter}\n"
                    f"  connector: serialdev,{device},{initial},local\n")
        self.log = open(os.path.join(self.folder, "ser2net.log"), "wb")
        self.proc = subprocess.Popen(
            [SER2NET, "-n", "-u", "-c", config, "-P", os.path.join(self.folder, "pid")],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        if not listening(self.port):
            self.close()
            raise RuntimeError("ser2net did not listen")

    def close(self):
        end(self.proc)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Rfc2217LoopServer:
    """python3-serial's example RFC 2217 server on loop:// (DSR follows DTR, CTS follows
    RTS), logging the control lines as the client sets them."""

    def __init__(self, port=None):
        self.folder = tempfile.mkdtemp(prefix="rfc2217-")
        self.port = port or free_port()
        self.log_path = os.path.join(self.folder, "server.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [DEBIAN_PYTHON, "-c", ON_LOOPBACK, RFC2217_SERVER, "-v", "-v", "-p", str(self.port), "loop://"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        if not listening(self.port):
            self.close()
            raise RuntimeError("the RFC 2217 server did not listen")

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def close(self):
        end(self.proc)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Linea:
    """build/linea with its entry 0 as DOS gives it (C:\\LINEA.COM, so its name is LINEA),
    standard input a pipe the test writes keys to (closing it is END), standard output
    redirected to a file, standard error kept."""

    def __init__(self, linea, wiring, arguments, folder=None, files=None, terminal_out=False,
                 env=None):
        """terminal_out: standard output a raw pty the test reads as it comes (the program
        writes a terminal unbuffered, a file in blocks), so that what it shows can be
        waited for."""
        self.folder = folder or tempfile.mkdtemp(prefix="linea-net-")
        for name, data in (files or {}).items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        self.out_path = os.path.join(self.folder, "OUT.TXT")
        self.err_path = os.path.join(self.folder, "ERR.TXT")
        env = dict(os.environ, LINEA_WIRING=wiring, **(env or {}))
        self._screen = None
        if terminal_out:
            self._screen, slave = pty.openpty()
            tty.setraw(self._screen)
            tty.setraw(slave)
            self._shown = bytearray()
            self._lock = threading.Lock()
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(["C:\\LINEA.COM", *arguments.split()],
                                         executable=linea, stdin=subprocess.PIPE,
                                         stdout=slave if terminal_out else out,
                                         stderr=err, cwd=self.folder, env=env)
        if terminal_out:
            os.close(slave)
            self._reader = threading.Thread(target=self._read_screen, daemon=True)
            self._reader.start()

    def _read_screen(self):
        while True:
            try:
                data = os.read(self._screen, 65536)
            except OSError:  # EIO: linea has ended and the pty is closed
                return
            if not data:
                return
            with self._lock:
                self._shown += data

    def type(self, keys):
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()

    def wait_error(self, text, timeout=10.0):
        """True once standard error holds text."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.error():
                return True
            if self.proc.poll() is not None:
                return text in self.error()
            time.sleep(0.02)
        return False

    def output(self):
        if self._screen is not None:
            with self._lock:
                return bytes(self._shown)
        with open(self.out_path, "rb") as f:
            return f.read()

    def wait_output(self, condition, timeout=10.0):
        """True once standard output so far meets condition (a function of the bytes)."""
        return wait_until(lambda: condition(self.output()), timeout)

    def wait_opening(self, timeout=10.0):
        """True once the FIFO report is out (terminal_out): the port is open and its
        settling time over, the program at its keyboard, and bytes from the line are shown
        from now on."""
        reports = (table.expand("{fifo}"), table.expand("{nofifo}"))
        return self.wait_output(lambda out: any(r in out for r in reports), timeout)

    def keys_taken(self, timeout=10.0):
        """True once linea has read every key written to its keyboard pipe."""
        def empty():
            waiting = array.array("i", [0])
            fcntl.ioctl(self.proc.stdin.fileno(), termios.FIONREAD, waiting)
            return waiting[0] == 0
        return wait_until(empty, timeout)

    def finish(self, timeout=15.0, close_keys=True):
        """Ends the keyboard (END) and waits: (status or None, stdout bytes, stderr text)."""
        if close_keys:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            status = None
        end(self.proc)
        if self._screen is not None:
            self._reader.join(timeout=5)
            os.close(self._screen)
        return status, self.output(), self.error()

    def error(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")


def said(err):
    """Standard error's text (of a run whose standard output is a file) after the notice that
    says so, which must come first and once."""
    return "".join(line + "\n" for line in linea_host.said(err.splitlines()))


def wait_until(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()

