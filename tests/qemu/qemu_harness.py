"""Runs DOS programs on FreeDOS under QEMU for tests: one QEMU per run, nothing shared.

A run works on its own copy of the FreeDOS boot floppy (A:): the program and the test's
files are copied onto it, its AUTOEXEC.BAT runs the commands, the program's standard output
is redirected to A:\\OUT.TXT and its exit status written by FreeCOM's %errorlevel% to
A:\\RC.TXT, and POWEROFF.COM ends QEMU through its isa-debug-exit device. The files are
read back with mtools once QEMU has ended. UARTs (QEMU's 16550A) sit at any base and IRQ,
each wired to a TCP peer of the test that QEMU connects to; keys and the text screen go
through QEMU's monitor (QMP). Every wait is bounded; every process the harness starts is
ended by its id.

    run = QemuRun("LINEA.COM", build)             # build holds POWEROFF.COM
    run.add_file("S.SET", b"...")
    peer = run.serial(0x2A0, 10)                  # a 16550A at 2A0h on IRQ 10, and its peer
    run.empty_drive_b()                           # B: with no disk: DOS's critical error
                                                  # (or run.drive_b("LINEA.IMG"): a floppy)
    run.start("2a0 10 38400 n 8 1 S.SET X")
    run.wait_for_screen(b"UARTS FIFO", 10); run.send_key("end")
    result = run.wait(30)                         # stdout, status, files, seconds
"""

import atexit
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dosbox"))

from dosbox_harness import (DosCommands, HarnessError, RunResult, SerialPeer,  # noqa: E402
                            _end_process)

QEMU = shutil.which("qemu-system-i386") or "/usr/bin/qemu-system-i386"
MCOPY = shutil.which("mcopy") or "/usr/bin/mcopy"
HERE = os.path.dirname(os.path.abspath(__file__))
# The boot floppy (FreeDOS kernel, FreeCOM): the tree's own (tests/qemu/freedos), or
# LINEA_FREEDOS_IMAGE.
FREEDOS_IMAGE = os.environ.get("LINEA_FREEDOS_IMAGE") or os.path.join(HERE, "freedos",
                                                                       "freedos.img")

STDOUT_FILE = "OUT.TXT"
STATUS_FILE = "RC.TXT"

# Every QEMU this harness started, so that none outlives a test that stops half-way.
_started = []
atexit.register(lambda: [_end_process(proc) for proc in _started])


class RawPeer(SerialPeer):
    """A QEMU serial port's far end: the same TCP listener as DOSBox's, but the bytes are the
    line's own (no in-band records: QEMU's socket back-end carries no modem lines)."""

    def __init__(self):
        super().__init__(0)

    def data(self):
        return self.received()


class Monitor:
    """QEMU's machine protocol on a Unix socket: human monitor commands and their text."""

    def __init__(self, path, proc, timeout=15):
        deadline = time.monotonic() + timeout
        self.sock = None
        while self.sock is None:
            if proc.poll() is not None:
                raise HarnessError("QEMU ended before its monitor answered")
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                self.sock = s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise HarnessError("QEMU's monitor socket never opened")
                time.sleep(0.02)
        self.sock.settimeout(timeout)
        self.buffer = b""
        self.lock = threading.Lock()
        self._reply()  # the greeting
        self._command({"execute": "qmp_capabilities"})

    def _reply(self):
        while True:
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise HarnessError("QEMU's monitor closed")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "event" not in message:
                return message

    def _command(self, message):
        with self.lock:
            self.sock.sendall(json.dumps(message).encode() + b"\n")
            reply = self._reply()
        if "error" in reply:
            raise HarnessError(f"QEMU refused {message}: {reply['error']}")
        return reply.get("return")

    def human(self, command_line):
        return self._command({"execute": "human-monitor-command",
                              "arguments": {"command-line": command_line}})

    def screen(self):
        """The text screen (80x25, video memory at B8000h), characters only, as 25 lines."""
        text = self.human("xp /2000hx 0xb8000")
        cells = []
        for row in text.splitlines():
            _, _, words = row.partition(":")
            cells += [int(w, 16) & 0xFF for w in words.split()]
        chars = bytes(cells[:2000])
        return [chars[i:i + 80] for i in range(0, len(chars), 80)]

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class QemuRun(DosCommands):
    def __init__(self, program=None, build=None, dos_name=None):
        """program: a host file copied onto A: (as dos_name, default its own name); build:
        the folder of the DOS test programs (POWEROFF.COM and the probes)."""
        if not os.path.exists(FREEDOS_IMAGE):
            raise HarnessError(f"no FreeDOS boot floppy at {FREEDOS_IMAGE} "
                               "(set LINEA_FREEDOS_IMAGE)")
        self.folder = tempfile.mkdtemp(prefix="qemu-run-")
        self.image = os.path.join(self.folder, "a.img")
        shutil.copyfile(FREEDOS_IMAGE, self.image)
        os.chmod(self.image, 0o644)
        super().__init__()
        self.build = build
        self._files = {}
        self._serials = []
        self._drive_b = False
        self._trace = []
        self._proc = None
        self._monitor = None
        self.program = self.add_program(program, dos_name) if program else None
        if build:
            self.add_program(os.path.join(build, "POWEROFF.COM"))

    # ---- what goes onto A: and into AUTOEXEC.BAT ----
    def add_file(self, dos_path, data):
        self._files[dos_path.upper()] = data
        return dos_path.upper()

    def serial(self, iobase=0x3F8, irq=4):
        """A 16550A at iobase on irq, wired to a TCP peer of the test (listening now)."""
        peer = RawPeer()
        self._serials.append((iobase, irq, peer))
        return peer

    def trace(self, *events):
        """QEMU's own trace of these events (e.g. serial_write, pic_ioport_write), each line
        stamped with the host's time, into result.trace."""
        self._trace += events

    def empty_drive_b(self):
        """A drive B: with no disk in it: reading it raises DOS's critical error."""
        self._drive_b = True

    def drive_b(self, image):
        """A copy of the floppy image (a host file) in drive B:."""
        self._drive_b = os.path.join(self.folder, "b.img")
        shutil.copyfile(image, self._drive_b)

    # ---- running ----
    def _write_floppy(self, command, stdout_file, record_status):
        target = stdout_file if stdout_file == "NUL" else f"A:\\{stdout_file}"
        line = f"{command} > {target}" if stdout_file else command
        status = [f"echo %errorlevel%> A:\\{STATUS_FILE}"] if record_status else []
        lines = ["@echo off", "A:", "cd \\", *self._before, line, *status, *self._after,
                 "A:\\POWEROFF"]
        self.add_file("AUTOEXEC.BAT", ("\r\n".join(lines) + "\r\n").encode("ascii"))
        staging = os.path.join(self.folder, "files")
        folders = set()
        for name, data in self._files.items():
            host = os.path.join(staging, *name.split("\\"))
            os.makedirs(os.path.dirname(host), exist_ok=True)
            with open(host, "wb") as f:
                f.write(data)
            parts = name.split("\\")[:-1]
            for i in range(1, len(parts) + 1):
                folders.add("\\".join(parts[:i]))
        for folder in sorted(folders, key=len):
            subprocess.run(["mmd", "-i", self.image, "::" + folder.replace("\\", "/")],
                           check=True, capture_output=True)
        for name in self._files:
            host = os.path.join(staging, *name.split("\\"))
            subprocess.run([MCOPY, "-o", "-i", self.image, host,
                            "::" + name.replace("\\", "/")], check=True, capture_output=True)

    def start(self, arguments="", command=None, stdout_file=STDOUT_FILE, record_status=True):
        """Boots FreeDOS on `<program> <arguments> > A:\\OUT.TXT` (or on command); without
        record_status the commands of after follow the program at once."""
        if command is None:
            name = self.program[:-4] if self.program.endswith(".COM") else self.program
            command = f"A:\\{name} {arguments}".rstrip()
        self._write_floppy(command, stdout_file, record_status)
        monitor_path = os.path.join(self.folder, "qmp.sock")
        args = [QEMU, "-nodefaults", "-machine", "pc", "-m", "16", "-display", "none",
                "-vga", "std", "-no-reboot",
                "-drive", f"if=floppy,index=0,format=raw,file={self.image}", "-boot", "a",
                "-device", "isa-debug-exit,iobase=0x501,iosize=1",
                "-qmp", f"unix:{monitor_path},server=on,wait=off"]
        if self._trace:
            args += ["-msg", "timestamp=on", "-D", os.path.join(self.folder, "trace.log")]
            for event in self._trace:
                args += ["-trace", event]
        if self._drive_b is True:
            args += ["-drive", "if=floppy,index=1"]
        elif self._drive_b:
            args += ["-drive", f"if=floppy,index=1,format=raw,file={self._drive_b}"]
        for n, (iobase, irq, peer) in enumerate(self._serials):
            args += ["-chardev", f"socket,id=s{n},host=127.0.0.1,port={peer.tcp_port},nodelay=on",
                     "-device", f"isa-serial,chardev=s{n},iobase={iobase:#x},irq={irq}"]
        if not self._serials:
            # The command-line cases expect a 16550A at the usual COM1.
            args += ["-chardev", "null,id=s0", "-device", "isa-serial,chardev=s0,iobase=0x3f8,irq=4"]
        self._log = open(os.path.join(self.folder, "qemu.log"), "wb")
        self._started = time.monotonic()
        self._proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log,
                                      stderr=subprocess.STDOUT, cwd=self.folder)
        _started.append(self._proc)
        try:
            self._monitor = Monitor(monitor_path, self._proc)
        except Exception:
            _end_process(self._proc)
            raise
        return self

    # ---- the keyboard and the screen, through the monitor ----
    def send_key(self, key, hold_ms=50):
        """A key as QEMU names it: a, shift-a, end, alt-x, ctrl-c, ctrl-pause (Ctrl-Break)."""
        self._monitor.human(f"sendkey {key} {hold_ms}")

    def screen(self):
        """The text screen (80x25, video memory at B8000h), characters only, as 25 lines."""
        return self._monitor.screen()

    def port_in(self, port):
        """One byte read from an I/O port, as the CPU would read it (side effects included)."""
        return int(self._monitor.human(f"i /b {port:#x}").split("=")[-1], 16)  # portb[..] = 0x60

    def wait_for_screen(self, pattern, timeout):
        """True once pattern shows on the screen, False after timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                return False
            if any(pattern in line for line in self.screen()):
                return True
            time.sleep(0.05)
        return False

    def wait(self, timeout=30):
        timed_out, seconds = self._wait_for_end(timeout)
        if self._monitor:
            self._monitor.close()
        _end_process(self._proc)
        for _, _, peer in self._serials:
            peer.close()
        self._log.close()
        with open(os.path.join(self.folder, "qemu.log"), "rb") as f:
            log = f.read().decode("latin-1")
        files = {name: self._read(name) for name in self._collect}
        trace_path = os.path.join(self.folder, "trace.log")
        trace = open(trace_path, encoding="latin-1").read() if os.path.exists(trace_path) else ""
        result = RunResult(self._read(STDOUT_FILE), self._read_status(), log, seconds, None,
                           timed_out, files, machine="QEMU")
        result.trace = trace
        shutil.rmtree(self.folder, ignore_errors=True)
        return result

    def end(self):
        """Ends QEMU at once (a run the test has seen enough of)."""
        _end_process(self._proc)

    def _read(self, name):
        out = subprocess.run([MCOPY, "-n", "-i", self.image, "::" + name.replace("\\", "/"), "-"],
                             capture_output=True)
        return out.stdout if out.returncode == 0 else None
