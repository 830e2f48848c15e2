"""What wine, run by in_wine.py, gives a Windows program of the calls the Windows host makes,
seen with tests/windows/sessions/probe.cpp: its words and exit status; COM1 (and COM12) as a
pty of the test's at several settings, the pty's termios showing the rate and the stop bits
(a pty itself keeps 8 data bits and no parity), every byte both ways; a Winsock connection to
a server of the test's on 127.0.0.1; keys typed in a terminal (tmux) as the key events
ReadConsoleInput gives, Ctrl-C as the console's event. After each run no process of its
prefix is left, nor its folder, also when the terminal is closed under the program.

    python3 test_probe.py WIN64_BUILD TEMPLATE
"""

import os
import pty
import select
import socket
import subprocess
import tempfile
import termios
import threading
import time
import tty

import wine_session
from runner import check, check_problems, each, main

WIN64 = TEMPLATE = None  # bound by main() from the command line
RATES = {1200: termios.B1200, 9600: termios.B9600, 38400: termios.B38400,
         115200: termios.B115200}


def probe():
    return os.path.join(WIN64, "tests", "windows", "sessions", "probe.exe")


def own_folder():
    """A temporary folder for one case's runs (the cases run side by side): the environment
    that gives it to the launcher as TMPDIR."""
    return {"TMPDIR": tempfile.mkdtemp()}


def left_behind(env):
    """What the case's runs left: their processes, their folders."""
    folder = env["TMPDIR"]
    return ([f"process {p}" for p in wine_session.wine_processes(folder)] +
            [f"folder {n}" for n in os.listdir(folder) if n.startswith("wine-")])


def lines(output):
    return output.decode("latin-1").splitlines()


WORDS = ["plain", "two words", 'a "quoted" one', "back\\slash", ""]


@each([0, 3, 255])
def test_words_and_exit_status(status):
    env = own_folder()
    r, out, err = wine_session.piped(probe(), ["args", *WORDS] if status == 0 else
                                     ["exit", str(status)], TEMPLATE, env=env)
    want = [f"[{w}]" for w in WORDS] if status == 0 else []
    check_problems([p for p, bad in (
        (f"exit {r}, not {status}", r != status),
        (f"standard output {lines(out)}, not {want}", lines(out) != want),
        (f"left {left_behind(env)}", left_behind(env)),
    ) if bad], err.decode("latin-1"))


class FarEnd:
    """A pty pair: the Windows program opens the slave as COMn, the test the master."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)

    def read(self, want, timeout=10):
        got = b""
        end = time.monotonic() + timeout
        while len(got) < want and time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                got += os.read(self.master, 4096)
        return got

    def close(self):
        os.close(self.master)
        os.close(self.slave)


SETTINGS = [("COM1", 9600, "N", 8, 1), ("COM1", 38400, "E", 7, 1), ("COM1", 115200, "N", 8, 2),
            ("COM1", 1200, "O", 7, 2), ("\\\\.\\COM12", 38400, "N", 8, 1)]


@each(SETTINGS, lambda s: f"{s[0]} {s[1]} {s[2]}{s[3]}{s[4]}")
def test_a_pty_as_a_com_port(setting):
    port, rate, parity, bits, stop = setting
    n = int(port.rsplit("COM", 1)[1])
    far = FarEnd()
    env = own_folder()
    sent = bytes(b for b in range(256) if b != 0x04)
    proc = None
    try:
        proc = subprocess.Popen(wine_session.command(
            probe(), ["line", port, str(rate), parity, str(bits), str(stop)], TEMPLATE,
            {n: far.name}), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, **env))
        ready = far.read(5)
        attrs = termios.tcgetattr(far.master)
        os.write(far.master, sent + b"\x04")
        back = far.read(len(sent))
        out, err = proc.communicate(timeout=30)
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        far.close()
    shown = [int(x, 16) for x in lines(out)[1:]]
    check_problems([p for p, bad in (
        (f"the far end got {ready!r}, not ready", ready != b"ready"),
        (f"exit {proc.returncode}", proc.returncode != 0),
        (f"the pty's rate {attrs[5]}, not {rate}'s", attrs[5] != RATES[rate]),
        ("the pty's stop bits", bool(attrs[2] & termios.CSTOPB) != (stop == 2)),
        (f"{len(back)} bytes came back, not the {len(sent)} sent", back != sent),
        (f"shown {len(shown)} bytes, not the {len(sent) + 1} received",
         shown != list(sent + b"\x04")),
        (f"left {left_behind(env)}", left_behind(env)),
    ) if bad], (out + err).decode("latin-1")[:2000])


def test_a_connection_to_a_server_on_loopback():
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(30)
    heard = []

    def serve():
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            heard.append(conn.recv(100))
            conn.sendall(b"world")

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    try:
        r, out, err = wine_session.piped(probe(), ["tcp", str(listener.getsockname()[1])],
                                         TEMPLATE, env=own_folder())
    finally:
        listener.close()
        server.join(5)
    check_problems([p for p, bad in (
        (f"exit {r}", r != 0),
        (f"the server heard {heard}", heard != [b"hello"]),
        (f"shown {lines(out)}", lines(out) != ["world", "closed"]),
    ) if bad], err.decode("latin-1"))


# (the keys typed, the lines the probe shows for them, the last of them the key that ends)
KEY_RUNS = [
    ("a, ALT+R, ALT+D, Ctrl-C, END", ["a", "ALT_R", "ALT_D", "CTRL_C", "END"],
     ["key 41 0061", "key 52 0072 alt", "key 44 0064 alt", "ctrl-c", "key 23 0000"]),
    ("END as ESC O F", ["END_SS3"], ["key 23 0000"]),
    ("ALT+X", ["ALT_X"], ["key 58 0078 alt"]),
]


@each(KEY_RUNS, lambda row: row[0])
def test_keys_typed_in_a_terminal(row):
    _, keys, want = row
    env = own_folder()
    pane = wine_session.Pane(wine_session.command(probe(), ["keys"], TEMPLATE),
                             env=env)
    try:
        pane.wait_output(rb"keys\r?\n")
        for key in keys:
            pane.key(key)
        status, out, err = pane.finish()
    finally:
        pane.close()
    # The probe's own lines for the events, without the bracketed state and the ALT key's
    # own press (VK_MENU, 12h), which wine sends before the letter.
    seen = [line.split(" [")[0] for line in lines(out)[1:] if not line.startswith("key 12 ")]
    check_problems([p for p, bad in (
        (f"exit {status}", status != 0),
        (f"seen {seen}, not {want + ['end']}", seen != want + ["end"]),
        (f"left {left_behind(env)}", left_behind(env)),
    ) if bad], err.decode("latin-1"))


def test_a_terminal_closed_under_the_program_leaves_nothing():
    env = own_folder()
    pane = wine_session.Pane(wine_session.command(probe(), ["keys"], TEMPLATE),
                             env=env)
    try:
        pane.wait_output(rb"keys\r?\n")
        running = wine_session.wine_processes(env["TMPDIR"])
    finally:
        pane.close()  # SIGHUP to the pane's processes, the launcher among them
    check(running, "no process of the prefix was seen while the program waited for keys")
    check(not left_behind(env), f"left {left_behind(env)}")


if __name__ == "__main__":
    main(["WIN64", "TEMPLATE"], workers=4)
