"""A Linux guest under QEMU as a test machine for build/linea on a real serial driver.

The guest is Debian's cloud kernel and busybox-static, unpacked into the build tree by
.ci/setup (GUEST_DIR: kernel/ and busybox/, each a `dpkg-deb -x` of its package), and an
initramfs made here: busybox, build/linea with the libraries ldd names, the virtio modules
the console needs, and whatever files a test adds. QEMU runs it under TCG with the console
on virtio (hvc0), ttyS0 on nothing and ttyS1 (2F8h, IRQ 3: the kernel's 8250 driver on
QEMU's 16550A) on a TCP socket this side holds, and traces every register access of the
UARTs (`-trace serial_*`). Only ttyS1 is used once the guest is up, so the trace from a
mark on is that UART's.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from runner import Failure, check  # noqa: E402

# The virtio modules for the console, in the order their symbols need them.
CONSOLE_MODULES = ["drivers/virtio/virtio_ring", "drivers/virtio/virtio",
                   "drivers/virtio/virtio_pci_legacy_dev", "drivers/virtio/virtio_pci_modern_dev",
                   "drivers/virtio/virtio_pci", "drivers/char/virtio_console"]
# And for a network card (virtio-net), where a test asks for one.
NET_MODULES = ["net/core/failover", "drivers/net/net_failover", "drivers/net/virtio_net"]

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for m in {modules}; do insmod /lib/guest/$m.ko; done
while [ ! -e /dev/hvc0 ]; do sleep 0.05; done
exec setsid sh -c 'exec sh </dev/hvc0 >/dev/hvc0 2>&1'
"""


def _die_with_parent():
    """In the child before exec: SIGKILL when the process that started it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Missing(Exception):
    """The kernel or busybox is not unpacked in the build tree."""


def _kernel(guest_dir):
    boot = os.path.join(guest_dir, "kernel", "boot")
    images = sorted(f for f in os.listdir(boot) if f.startswith("vmlinuz-")) if os.path.isdir(boot) else []
    if not images:
        raise Missing(f"no kernel in {boot}: .ci/setup unpacks Debian's "
                      "linux-image-*-cloud-amd64 there (apt-get download, dpkg-deb -x)")
    release = images[-1][len("vmlinuz-"):]
    return os.path.join(boot, images[-1]), os.path.join(guest_dir, "kernel", "lib", "modules", release)


def _newc(entries):
    """A cpio archive in the kernel's initramfs format, from (name, mode, data) rows."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        raw = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(raw), 0]
        out += b"070701" + b"".join(b"%08X" % f for f in fields) + raw
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def libraries(program):
    """The shared libraries ldd names for program, the loader too."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            found.append(m.group(1))
    return found


def make_initramfs(guest_dir, linea, files, path, programs=(), modules=()):
    """Writes the initramfs: busybox, linea at /linea, its libraries, the console modules and
    `modules`, /init, files ({guest path: bytes}), and host programs at their own paths
    with their libraries."""
    _, kernel_modules = _kernel(guest_dir)
    busybox = os.path.join(guest_dir, "busybox", "bin", "busybox")
    if not os.path.exists(busybox):
        raise Missing(f"no {busybox}: .ci/setup unpacks Debian's busybox-static there")
    entries, dirs = [], set()

    def add_dir(d):
        if d in ("", "/") or d in dirs:
            return
        add_dir(os.path.dirname(d))
        dirs.add(d)
        entries.append((d.lstrip("/"), stat.S_IFDIR | 0o755, b""))

    def add_file(name, data, mode=0o755):
        add_dir(os.path.dirname(name))
        entries.append((name.lstrip("/"), stat.S_IFREG | mode, data))

    for d in ("/proc", "/sys", "/dev", "/tmp", "/bin"):
        add_dir(d)
    add_file("/bin/busybox", open(busybox, "rb").read())
    loaded = CONSOLE_MODULES + list(modules)
    add_file("/init", INIT.format(modules=" ".join(os.path.basename(m) for m in loaded)).encode())
    for m in loaded:
        add_file(f"/lib/guest/{os.path.basename(m)}.ko",
                 open(os.path.join(kernel_modules, "kernel", m + ".ko"), "rb").read(), 0o644)
    add_file("/linea", open(linea, "rb").read())
    libs = set(libraries(linea))
    for program in programs:
        add_file(program, open(program, "rb").read())
        libs.update(libraries(program))
    for lib in sorted(libs):
        add_file(lib, open(lib, "rb").read())
    for name, data in files.items():
        add_file(name, data, 0o644)
    with open(path, "wb") as f:
        f.write(_newc(entries))


class Guest:
    """One guest: boot(), run(command) on its shell, the far end of ttyS1 (peer), and the
    trace of the UARTs' registers from a mark on."""

    def __init__(self, guest_dir, linea, files=None, telnet=False, programs=(), forward=None):
        """forward: a guest TCP port reached from this side at 127.0.0.1:self.forwarded
        (a virtio network card on QEMU's user network, the guest at 10.0.2.15)."""
        self.dir = tempfile.mkdtemp(prefix="linea-guest-")
        self.kernel, _ = _kernel(guest_dir)
        self.initrd = os.path.join(self.dir, "initrd")
        self.forward = forward
        make_initramfs(guest_dir, linea, files or {}, self.initrd, programs,
                       NET_MODULES if forward else ())
        self.trace_path = os.path.join(self.dir, "trace")
        self.telnet = telnet
        self.proc = None
        self.peer = None
        self.console = b""
        self.boot_time = None

    def boot(self, timeout=60):
        if self.telnet:
            # QEMU speaks Telnet (a break as IAC BRK) only as the server of its socket.
            probe = socket.create_server(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            chardev = f"socket,id=s1,host=127.0.0.1,port={port},server=on,wait=off,telnet=on"
        else:
            listener = socket.create_server(("127.0.0.1", 0))
            port = listener.getsockname()[1]
            chardev = f"socket,id=s1,host=127.0.0.1,port={port}"
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-nodefaults", "-no-reboot",
            "-display", "none", "-monitor", "none",
            "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "console=hvc0 quiet panic=-1 8250.nr_uarts=2",
            "-chardev", "stdio,id=con,signal=off", "-device", "virtio-serial-pci",
            "-device", "virtconsole,chardev=con",
            "-serial", "null", "-chardev", chardev, "-serial", "chardev:s1",
            "-trace", "serial_*", "-D", self.trace_path,
        ]
        if self.forward:
            probe = socket.create_server(("127.0.0.1", 0))
            self.forwarded = probe.getsockname()[1]
            probe.close()
            command += ["-netdev", f"user,id=net,hostfwd=tcp:127.0.0.1:{self.forwarded}-:"
                        f"{self.forward}", "-device", "virtio-net-pci,netdev=net"]
        started = time.monotonic()
        # QEMU goes with the test: killed with it, it is ended by the kernel too.
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=_die_with_parent)
        if self.telnet:
            while True:
                try:
                    self.peer = socket.create_connection(("127.0.0.1", port))
                    break
                except ConnectionRefusedError:
                    if time.monotonic() - started > timeout or self.proc.poll() is not None:
                        raise
                    time.sleep(0.05)
        else:
            listener.settimeout(timeout)
            self.peer, _ = listener.accept()
            listener.close()
        self.peer.setblocking(False)
        # The shell is up once it answers.
        self.run("PS1=''; set +m; stty -echo -onlcr", timeout=timeout)
        if self.forward:
            self.run("ifconfig lo 127.0.0.1 up; ifconfig eth0 10.0.2.15 netmask 255.255.255.0 up;"
                     " route add default gw 10.0.2.2")
        self.boot_time = time.monotonic() - started
        return self

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def _read_more(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or self.proc.poll() is not None:
            qemu = self.proc.stderr.read1(4000) if self.proc.poll() is not None else b""
            raise TimeoutError(f"the guest said {self.console[-2000:]!r}; QEMU: {qemu!r}")
        r, _, _ = select.select([self.proc.stdout], [], [], min(left, 0.2))
        if r:
            self.console += os.read(self.proc.stdout.fileno(), 65536)

    def _read_console(self, until, deadline, start=0):
        while until not in self.console[start:]:
            self._read_more(deadline)

    def run(self, command, timeout=60):
        """Runs command on the guest's shell; its output and exit status."""
        self.start(command)
        return self.wait(timeout)

    def start(self, command):
        """Starts command on the shell without waiting for it (keys typed then go to it).
        A background job (`&`) must end while its command line still runs (`wait`): one
        that ends while busybox's shell waits at its prompt ends the shell, and with it the
        guest."""
        n = time.monotonic_ns()
        # The shell's echo of the line shows the quotes; only its answer has the marker whole.
        self.marker = f"__done_{n}__"
        self.started_at = len(self.console)
        self.send(f"{command}; echo __done_{n}\"\"__ $?\n".encode())

    def wait(self, timeout=60):
        pattern = re.compile(re.escape(self.marker).encode() + rb" (\d+)\r?\n")
        deadline = time.monotonic() + timeout
        while not pattern.search(self.console, self.started_at):
            self._read_more(deadline)
        m = pattern.search(self.console, self.started_at)
        return self.console[self.started_at:m.start()].decode("latin-1"), int(m.group(1))

    def wait_console(self, pattern, timeout=30, start=None):
        """Waits for pattern (bytes) on the console after the last command started (or
        after start, an offset into console)."""
        self._read_console(pattern, time.monotonic() + timeout,
                           self.started_at if start is None else start)

    def received(self, wait=0.3):
        """What ttyS1 sent since the last call (read until the line is quiet for wait s)."""
        got = b""
        while True:
            r, _, _ = select.select([self.peer], [], [], wait)
            if not r:
                return got
            data = self.peer.recv(65536)
            if not data:
                return got
            got += data

    def mark(self):
        """A mark in the trace: trace_since(mark) gives what came after it."""
        return os.path.getsize(self.trace_path)

    def trace_since(self, mark):
        """The register accesses since mark, as (kind, register, value) with kind "r" or
        "w" (QEMU's serial_read and serial_write events), and the parameter changes as
        ("p", text, None)."""
        time.sleep(0.1)  # QEMU's log is written as the events come; let the last ones land
        with open(self.trace_path, "rb") as f:
            f.seek(mark)
            text = f.read().decode("latin-1")
        events = []
        for line in text.splitlines():
            m = re.search(r"serial_(read|write) \w+ addr 0x([0-9a-f]+) val 0x([0-9a-f]+)", line)
            if m:
                events.append((m.group(1)[0], int(m.group(2), 16), int(m.group(3), 16)))
                continue
            m = re.search(r"serial_update_parameters (.*)", line)
            if m:
                events.append(("p", m.group(1).strip(), None))
        return events

    def close(self):
        if self.peer:
            self.peer.close()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                f.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# ttyS1: the kernel's second port, QEMU's second UART.
WIRING = "LINEA_WIRING='2F8,3=/dev/ttyS1'"
LINEA_ARGS = "2F8 3"
LSR_TEMT = 0x40
LSR_BI = 0x10
MCR_DTR, MCR_RTS = 0x01, 0x02
# The text of the order cases (a dial string: a modem hung up by DTR must get all of it).
TEXT = "ATDT5551234\r"
# The order cases: @D0 or @R0 after the text, at these rates.
ORDER_ROWS = [("D", 300), ("D", 9600), ("D", 38400), ("R", 300), ("R", 9600), ("R", 38400)]


def story(events):
    """The register accesses read as the 8250's programming: ("thr", byte), ("mcr",
    value), ("lsr", value), ("lcr", value) and ("divisor", n) once the latch is closed."""
    out, dlab, latch = [], False, {}
    for kind, reg, value in events:
        if kind == "w" and reg == 3:
            if dlab and not value & 0x80 and latch:
                out.append(("divisor", latch.get(1, 0) * 256 + latch.get(0, 0)))
                latch = {}
            dlab = bool(value & 0x80)
            out.append(("lcr", value))
        elif kind == "w" and reg in (0, 1) and dlab:
            latch[reg] = value
        elif kind == "w" and reg == 0:
            out.append(("thr", value))
        elif kind == "w" and reg == 4:
            out.append(("mcr", value))
        elif kind == "r" and reg == 5:
            out.append(("lsr", value))
    return out


def falls(steps, bit, before=None):
    """Indexes of the MCR writes that take `bit` from on to off, from the start of steps (up
    to index `before`); the MCR as last written before steps counts as off."""
    found, level = [], False
    for i, (what, value) in enumerate(steps[:before]):
        if what == "mcr":
            if level and not value & bit:
                found.append(i)
            level = bool(value & bit)
    return found


def order_problems(steps, text, bit):
    """What breaks the order rule in steps: the text's characters all written to the UART
    before the MCR write that turns `bit` off, and TEMT read between the last and it."""
    data = bytes(v for what, v in steps if what == "thr")
    if text not in data:
        return [f"the text {text!r} was not written whole to the UART: {data!r}"]
    first_thr = next(i for i, (what, _) in enumerate(steps) if what == "thr")
    off = [i for i in falls(steps, bit) if i > first_thr]
    if not off:
        return [f"no MCR write turned {bit:#x} off after the text"]
    at = off[0]
    written = bytes(v for what, v in steps[:at] if what == "thr")
    problems = []
    if not written.endswith(text):
        late = bytes(v for what, v in steps[at:] if what == "thr")
        problems.append(f"MCR {steps[at][1]:02X}h came before the text's end: {written[-20:]!r} "
                        f"before it, {late!r} after it")
    last_thr = max(i for i, (what, _) in enumerate(steps[:at]) if what == "thr")
    if not any(what == "lsr" and v & LSR_TEMT for what, v in steps[last_thr:at]):
        problems.append("no Line Status read with TEMT between the last character and the "
                        f"MCR write: {steps[last_thr:at + 1]}")
    return problems


def trace_times(text, event):
    """(time, values) of each `event` line of a LINEA_TRACE text file."""
    return [(int(m.group(1)), m.group(2)) for m in
            re.finditer(rf"^(\d+) {event} (.*)$", text, re.M)]


def trace_order_problems(trace, level_event, rate):
    """linea's own trace: the change comes after the last character's stop bit."""
    tx = trace_times(trace, "tx")
    change = [t for t, v in trace_times(trace, level_event) if v.strip() == "0"]
    if not tx or not change:
        return [f"LINEA_TRACE has no tx or no '{level_event} 0': {trace[-400:]}"]
    later = [t for t in change if t > tx[0][0]]
    if not later:
        return [f"LINEA_TRACE: '{level_event} 0' only before the text"]
    frame = 10 * 1_000_000 // rate
    last_before = max(t for t, _ in tx if t < later[0])
    if later[0] + 1 < last_before + frame:
        return [f"LINEA_TRACE: '{level_event} 0' at {later[0]} us, the last character began "
                f"at {last_before} us ({frame} us a frame)"]
    return []


class GuestCase(unittest.TestCase):
    """A group of cases on one guest, booted for them; linea() runs linea in it."""
    failureException = Failure
    telnet = False
    files = {}
    modem_loop = False  # the helper modem_loop.cpp in the guest, at its path here

    @classmethod
    def setUpClass(cls):
        # The test file's command line, bound by tests/runner.py's main().
        test_file = sys.modules["__main__"]
        try:
            programs = [test_file.MODEM_LOOP] if cls.modem_loop else []
            cls.guest = Guest(test_file.GUEST_DIR, test_file.LINEA, cls.files, telnet=cls.telnet,
                              programs=programs)
        except Missing as missing:
            raise Failure(str(missing)) from None
        try:
            cls.guest.boot()
        except BaseException:
            cls.guest.close()
            raise
        print(f"guest booted in {cls.guest.boot_time:.2f} s", flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.guest.close()

    def linea(self, arguments, stdin="</dev/null", timeout=60):
        """Runs linea in the guest; its status, and its trace and log."""
        out, status = self.guest.run(
            f"{WIRING} LINEA_TRACE=/tmp/trace LINEA_LOG=/tmp/log /linea {LINEA_ARGS} {arguments}"
            f" {stdin} >/tmp/out 2>/tmp/err", timeout)
        check(status == 0, f"linea ended with {status}: {self.read('/tmp/err')}")

    def read(self, path):
        return self.guest.run(f"cat {path}")[0]
