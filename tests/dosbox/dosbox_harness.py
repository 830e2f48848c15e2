"""Runs DOS programs in DOSBox 0.74 for tests: one DOSBox per run, nothing shared.

A run is a folder mounted as C:, a RUN.BAT that runs the commands, a config file of its
own and a HOME of its own. The program's standard output goes to a file in C: and its
exit status is read back with an IF ERRORLEVEL chain (the 0.74 shell has no
%ERRORLEVEL%). Every wait is bounded; every process the harness starts is ended by its
id when the run is over.

    run = DosRun("LINEA.COM")                      # the program, copied into C:
    run.add_file("E.SET", b"")                     # more files, or extra DOS programs
    run.before("TSR.COM")                          # commands before the program
    run.collect("AFTER.TXT")                       # more files of C: into result.files
    peer = run.serial_peer(1)                      # COM1 wired to a TCP peer of the test
    run.use_window()                               # a real window under Xvfb, for keys
    run.type_keys(["End"], when=lambda: peer.wait_for(b"\\xff\\x03", 10))
    result = run.start("3f8 4 9600 e 8 1").wait()  # or run.run("3f8 ...")
    result.stdout, result.status, result.log, result.seconds, result.files
    peer.arrivals()                                # [(peer's time, bytes)] as they came

Runs are independent: a test's cases run WORKERS at once (tests/runner.py's main), and
run_all(jobs) runs several at once.

Small DOS programs for tests are built by the DOS build (build/tests/dos_programs, sources in
tests/dos_programs, each NAME.S there NAME.COM): EXITCODE.COM
(every byte value out, then the status it is given), HOLDMEM.COM (resident, leaves the
next program 48 KB), BREAKKEY.COM (resident: F11 raises INT 1Bh, F12 INT 23h, F10 INT 0Bh,
F9 a Ctrl-Break with SeaBIOS's marks), DELAY.COM
(waits N BIOS ticks, e.g. run.after("DELAY 5") lets DOSBox send the last serial bytes),
IVTPROBE.COM (prints the IRQ, Ctrl-Break and Ctrl-C vectors and both 8259A masks),
POWEROFF.COM (ends QEMU through its isa-debug-exit device: tests/qemu).
"""

import concurrent.futures
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

DOSBOX = shutil.which("dosbox") or "/usr/bin/dosbox"
XVFB = shutil.which("Xvfb") or "/usr/bin/Xvfb"
XDOTOOL = shutil.which("xdotool") or "/usr/bin/xdotool"

STDOUT_FILE = "OUT.TXT"
STATUS_FILE = "RC.TXT"


class HarnessError(Exception):
    """The run itself went wrong (DOSBox, Xvfb, a peer), not the program under test."""


def _end_process(proc, grace=2.0):
    """Ends one process the harness started, by its id, and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=grace)
    except ProcessLookupError:
        pass


def status_chain(file_name=STATUS_FILE):
    """Batch lines that append the exit status of the last program, as decimal, to file_name.

    IF ERRORLEVEL n is true for n and above, and a redirect creates its file even when the
    IF is false, so each line writes only when the status is exactly K.
    """
    lines = [f"if errorlevel {k} if not errorlevel {k + 1} echo {k}>> {file_name}"
             for k in range(255)]
    lines.append(f"if errorlevel 255 echo 255>> {file_name}")
    return lines


class SerialPeer:
    """The far end of a DOSBox serial port: a TCP listener the test owns.

    DOSBox connects as a client during its start-up and never retries, so the listener is
    open before DOSBox starts. Bytes are DOSBox's in-band stream (transparent:0): data,
    FF FF for a data byte FFh, FF s for a change of RTS (bit 0), DTR (bit 1), break (bit 2).
    """

    def __init__(self, port_number):
        self.port_number = port_number  # COM1..COM4
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.tcp_port = self.listener.getsockname()[1]
        self.connection = None
        self._received = bytearray()
        self._arrivals = []  # (time.monotonic() on arrival, bytes), one per recv
        self._lock = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def config_line(self):
        return (f"serial{self.port_number}=nullmodem server:127.0.0.1 "
                f"port:{self.tcp_port} transparent:0")

    def _serve(self):
        self.listener.settimeout(60)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self.connection = conn
            self._lock.notify_all()
        while not self._closed:
            ready, _, _ = select.select([conn], [], [], 0.1)
            if not ready:
                continue
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            with self._lock:
                self._received += data
                self._arrivals.append((time.monotonic(), data))
                self._lock.notify_all()

    def received(self):
        """Every byte DOSBox has sent so far, in-band records included."""
        with self._lock:
            return bytes(self._received)

    def arrivals(self):
        """The same bytes as received(), as (arrival time on the peer's monotonic clock,
        bytes) pairs in order: one pair per TCP read."""
        with self._lock:
            return list(self._arrivals)

    def wait_for(self, pattern, timeout):
        """True once pattern has arrived, False after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while pattern not in self._received:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
            return True

    def wait_connected(self, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while self.connection is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
            return True

    def send(self, data):
        """Sends bytes to the DOS side as they are: FF must travel as FF FF, and an FF
        record (FF s: bit 0 CTS, bit 1 DSR, bit 2 break) must go in one write."""
        if not self.wait_connected(10):
            raise HarnessError("DOSBox never connected to the serial peer")
        self.connection.sendall(data)

    def close(self):
        self._closed = True
        for s in (self.connection, self.listener):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass
        self._thread.join(timeout=2)


class _Display:
    """One Xvfb for one DOSBox (-noreset: without it some parallel starts fail)."""

    def __init__(self, folder):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            [XVFB, "-displayfd", str(write_end), "-screen", "0", "800x600x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "xvfb.log"), "wb"))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise HarnessError("Xvfb gave no display number")
        self.name = ":" + number.decode().strip()

    def close(self):
        _end_process(self.proc)


class RunResult:
    def __init__(self, stdout, status, log, seconds, folder, timed_out, files=None,
                 machine="DOSBox"):
        self.stdout = stdout          # bytes of STDOUT_FILE, None when it was not written
        self.files = files or {}      # {name: bytes or None} of the files asked for by collect
        self.status = status          # exit status 0-255, None when none was recorded
        self.log = log                # the emulator's own output
        self.seconds = seconds        # from the emulator's start to its end
        self.folder = folder          # the C: folder, kept when the run was asked to
        self.timed_out = timed_out
        self.machine = machine

    def describe(self):
        return (f"status={self.status} timed_out={self.timed_out} seconds={self.seconds:.2f}\n"
                f"stdout={self.stdout!r}\n{self.machine} log:\n{self.log}")


class DosCommands:
    """What a run on either DOS machine shares: the files it is given, the commands around
    the program under test, the files read back, the status DOS recorded. A machine gives
    add_file (a file onto its drive) and _read (a file of its drive, None when missing)."""

    def __init__(self):
        self._before = []
        self._after = []
        self._collect = []

    def add_program(self, host_path, dos_path=None):
        """An extra DOS program (or any host file) copied onto the drive."""
        with open(host_path, "rb") as f:
            return self.add_file(dos_path or os.path.basename(host_path), f.read())

    def before(self, *commands):
        """DOS commands run before the program under test (a resident helper, a MODE)."""
        self._before += commands

    def after(self, *commands):
        """DOS commands run after the status is recorded."""
        self._after += commands

    def collect(self, *names):
        """Files of the drive (e.g. written by a command of before or after) read back into
        result.files when the run is over."""
        self._collect += [name.upper() for name in names]

    def run(self, arguments="", timeout=30, **start_options):
        return self.start(arguments, **start_options).wait(timeout)

    def _wait_for_end(self, timeout):
        """Waits up to timeout seconds for the emulator started at self._started to end:
        (whether it timed out, the seconds it ran)."""
        timed_out = False
        try:
            self._proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
        return timed_out, time.monotonic() - self._started

    def _read_status(self):
        text = self._read(STATUS_FILE)
        if not text:
            return None
        values = text.decode("ascii", "replace").split()
        return int(values[0]) if len(values) == 1 and values[0].isdigit() else None


class DosRun(DosCommands):
    def __init__(self, program=None, dos_name=None, keep=False):
        """program: a host file copied into C: (as dos_name, default its own name)."""
        super().__init__()
        self.folder = tempfile.mkdtemp(prefix="dosbox-run-")
        self.drive = os.path.join(self.folder, "c")
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.drive)
        os.mkdir(self.home)
        self.keep = keep
        self.program = None
        if program:
            self.program = self.add_program(program, dos_name)
        self._peers = []
        self._window = False
        self._keys = []
        self._key_condition = None
        self._config = {"cpu": {"cycles": "auto"}}
        self._proc = None
        self._display = None
        self._started = None
        self._key_error = None

    # ---- what goes into C: and RUN.BAT ----
    def add_file(self, dos_path, data):
        """Writes data to dos_path (e.g. "UTIL\\\\DURE.EXE") in C:; names are upper case."""
        host = os.path.join(self.drive, *dos_path.upper().split("\\"))
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(data)
        return dos_path.upper()

    def config(self, section, key, value):
        """One more setting of the DOSBox configuration."""
        self._config.setdefault(section, {})[key] = value

    def serial_peer(self, port_number=1, options=""):
        """COM<port_number> wired to a TCP peer of the test, listening from now on.
        options: more words of DOSBox's serial line, e.g. "irq:10" for another IRQ line."""
        peer = SerialPeer(port_number)
        self._peers.append(peer)
        setting = peer.config_line().split("=", 1)[1]
        self.config("serial", f"serial{port_number}", f"{setting} {options}".rstrip())
        return peer

    def use_window(self):
        """A real DOSBox window on an Xvfb display of its own, so keys can be typed."""
        self._window = True

    def type_keys(self, keys, when=None, gap=0.05):
        """xdotool key names (End, Return, alt+x, a) typed into the window, once when()
        has given True (default: 1.5 s after the window appeared; keys typed in DOSBox's
        first ~0.6 s are lost)."""
        self._window = True
        self._keys = list(keys)
        self._key_condition = when
        self._key_gap = gap

    # ---- running ----
    def _write_batch(self, command, stdout_file):
        line = f"{command} > {stdout_file}" if stdout_file else command
        lines = ["@echo off", *self._before, line, *status_chain(), *self._after]
        with open(os.path.join(self.drive, "RUN.BAT"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))

    def _write_config(self):
        sections = {
            "sdl": {"autolock": "false"},
            "mixer": {"nosound": "true"},
            "midi": {"mpu401": "none", "mididevice": "none"},
            "speaker": {"pcspeaker": "false", "tandy": "off", "disney": "false"},
        }
        for section, values in self._config.items():
            sections.setdefault(section, {}).update(values)
        text = []
        for section, values in sections.items():
            text.append(f"[{section}]")
            text += [f"{k}={v}" for k, v in values.items()]
        text += ["[autoexec]", f'mount c "{self.drive}"', "c:", "call RUN.BAT", "exit"]
        path = os.path.join(self.folder, "dosbox.conf")
        with open(path, "w") as f:
            f.write("\n".join(text) + "\n")
        return path

    def start(self, arguments="", command=None, stdout_file=STDOUT_FILE):
        """Starts DOSBox on `<program> <arguments> > OUT.TXT` (or on command)."""
        if command is None:
            name = self.program[:-4] if self.program and self.program.endswith(".COM") else self.program
            command = f"{name} {arguments}".rstrip()
        self._write_batch(command, stdout_file)
        conf = self._write_config()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
        env["HOME"] = self.home
        env["SDL_AUDIODRIVER"] = "dummy"
        if self._window:
            self._display = _Display(self.folder)
            env["DISPLAY"] = self._display.name
        else:
            env["SDL_VIDEODRIVER"] = "dummy"
        self._log = open(os.path.join(self.folder, "dosbox.log"), "wb")
        self._started = time.monotonic()
        self._proc = subprocess.Popen([DOSBOX, "-conf", conf, "-noconsole"], env=env,
                                      stdin=subprocess.DEVNULL, stdout=self._log,
                                      stderr=subprocess.STDOUT, cwd=self.folder)
        if self._keys:
            self._key_thread = threading.Thread(target=self._type, daemon=True)
            self._key_thread.start()
        return self

    def _xdotool(self, *args, timeout=10):
        env = dict(os.environ, DISPLAY=self._display.name)
        return subprocess.run([XDOTOOL, *args], env=env, capture_output=True,
                              timeout=timeout).stdout.decode().split()

    def _type(self):
        try:
            window = None
            deadline = time.monotonic() + 20
            while window is None and time.monotonic() < deadline and self._proc.poll() is None:
                found = self._xdotool("search", "--onlyvisible", "--pid", str(self._proc.pid))
                window = found[0] if found else None
                if window is None:
                    time.sleep(0.1)
            if window is None:
                raise HarnessError("no DOSBox window appeared")
            if self._key_condition is None:
                time.sleep(1.5)
            elif not self._key_condition():
                raise HarnessError("the program gave no sign that it runs; no key typed")
            self._xdotool("windowfocus", "--sync", window)
            for key in self._keys:
                self._xdotool("keydown", "--window", window, key)
                time.sleep(self._key_gap)
                self._xdotool("keyup", "--window", window, key)
                time.sleep(self._key_gap)
        except Exception as error:  # reported with the result
            self._key_error = error

    def wait(self, timeout=30):
        """Waits for DOSBox to end (ends it after timeout seconds) and reads the results."""
        timed_out, seconds = self._wait_for_end(timeout)
        _end_process(self._proc)
        if self._display:
            _end_process(self._display.proc)
        for peer in self._peers:
            peer.close()
        self._log.close()
        with open(os.path.join(self.folder, "dosbox.log"), "rb") as f:
            log = f.read().decode("latin-1")
        if self._key_error:
            log += f"\nkeys: {self._key_error}"
        result = RunResult(self._read(STDOUT_FILE), self._read_status(), log, seconds,
                           self.drive if self.keep else None, timed_out,
                           {name: self._read(name) for name in self._collect})
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        return result

    def _read(self, name):
        path = os.path.join(self.drive, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


# How many runs go at once: each is a process of its own that mostly waits.
WORKERS = min(8, os.cpu_count() or 1)


def run_all(jobs, workers=None):
    """Runs callables (each starting and waiting for its own DosRun) several at once;
    gives their results in order."""
    workers = workers or WORKERS
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda job: job(), jobs))
