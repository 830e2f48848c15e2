"""build/linea in a real terminal: a tmux session of its own (its own server socket), keys
typed with tmux send-keys as the terminal sends them, the screen read with capture-pane,
the terminal's mode read with stty before and after each kind of exit: END, ALT+X,
SIGTERM, SIGHUP, and standard output a closed pipe; what linea says on standard error
(the pty's path, a peer that leaves) seen after the banner, on lines of their own, and the
shell's prompt on a fresh line after a run left the terminal mid-line; END, ALT+X and
Ctrl-C typed while a line's first connect waits end the run at once, no key left for the
shell.

    python3 test_tmux.py LINEA
"""

import os
import re
import subprocess
import tempfile
import time

from linea_host import BANNER, FIFO, Failure, check, full_backlog, main
from runner import EMULATOR

LINEA = None
SERVER = f"linea-test-{os.getpid()}"
SESSION = None
FOLDER = None


def tmux(*args, check_status=True):
    p = subprocess.run(["tmux", "-L", SERVER, "-f", "/dev/null", *args],
                       capture_output=True, text=True, timeout=10)
    if check_status and p.returncode != 0:
        raise Failure(f"tmux {' '.join(args)}: {p.stderr.strip()}")
    return p.stdout


def screen():
    return tmux("capture-pane", "-p", "-t", SESSION)


def wait_screen(pattern, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        text = screen()
        if re.search(pattern, text):
            return text
        time.sleep(0.05)
    raise Failure(f"the screen never showed {pattern!r}:\n{screen()}")


def pane_tty():
    return tmux("display", "-p", "-t", SESSION, "#{pane_tty}").strip()


def mode():
    return subprocess.run(["stty", "-F", pane_tty(), "-g"], capture_output=True, text=True,
                          timeout=10).stdout.strip()


def linea_pid():
    """linea's pid: a child of the shell that the pane's shell started (under qemu-user,
    the emulator's process, which the launcher became)."""
    shell = tmux("display", "-p", "-t", SESSION, "#{pane_pid}").strip()
    named = os.path.basename(EMULATOR[0])[:15] if EMULATOR else "linea"
    end = time.monotonic() + 10
    while time.monotonic() < end:
        for child in children(shell):
            for pid, name in children(child, names=True):
                if name == named:
                    return int(pid)
        time.sleep(0.05)
    raise Failure("linea did not start in the pane")


def children(pid, names=False):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True,
                         text=True).stdout.split("\n")
    rows = [line.split() for line in out if line.strip()]
    return [(r[0], r[1]) for r in rows] if names else [r[0] for r in rows]


def start(command="", settings="3F8 4 9600 N 8 1", wiring="3F8,4=loopback", env=""):
    """linea in the pane, inside a shell without job control, so that nothing but linea
    itself gives the terminal its mode back; the mode is written down before and after.
    The pane is cleared first, and the command typed only once the screen is empty, so
    that what an earlier run left on it is never taken for this run's."""
    for name in ("before", "after"):
        if os.path.exists(os.path.join(FOLDER, name)):
            os.remove(os.path.join(FOLDER, name))
    tmux("send-keys", "-t", SESSION, "clear", "Enter")
    wait_screen(r"\A\s*\$\s*\Z")
    script = (f"stty -g > {FOLDER}/before; {env}LINEA_WIRING={wiring} {LINEA} {settings}"
              f"{command}; echo EXIT=${{PIPESTATUS[0]}}; stty -g > {FOLDER}/after")
    tmux("send-keys", "-t", SESSION, "-l", f"bash --norc --noprofile -c '{script}'")
    tmux("send-keys", "-t", SESSION, "Enter")


def before_mode():
    end = time.monotonic() + 5
    path = os.path.join(FOLDER, "before")
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
            if text.endswith("\n"):
                return text.strip()
        time.sleep(0.02)
    raise Failure("stty wrote no before line")


def wait_raw(timeout=10):
    """Until linea has put the terminal in its own mode: keys typed from then on are
    kept for it (it flushes what came before)."""
    before = before_mode()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if mode() != before:
            return
        time.sleep(0.02)
    raise Failure("linea never changed the terminal's mode")


def restored():
    """Whether the terminal's mode after linea is the one it had before."""
    def written(name):  # the shell makes the file before stty has written its line
        path = os.path.join(FOLDER, name)
        end = time.monotonic() + 5
        while time.monotonic() < end:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text
            time.sleep(0.02)
        raise Failure(f"stty wrote no {name} line")

    return written("before") == written("after")


def session():
    """A new window of its own for each test; the terminal's mode as the shell left it."""
    global SESSION
    old, SESSION = SESSION, f"t{time.monotonic_ns()}"
    tmux("new-session", "-d", "-s", SESSION, "-x", "100", "-y", "30",
         "env PS1='$ ' bash --norc --noprofile")
    # The old one goes only now: killing the last session ends the server, and a command
    # that meets the server while it exits gets "server exited unexpectedly".
    if old:
        tmux("kill-session", "-t", old, check_status=False)
    wait_screen(r"\$")


def test_typed_text_comes_back_and_end_and_alt_x_end_the_run():
    session()
    for key in ["End", "M-x"]:
        start()
        wait_screen(re.escape(FIFO.decode().strip()))
        check(mode() != before_mode(), "raw while linea runs")
        tmux("send-keys", "-t", SESSION, "-l", "hello, loop")
        text = wait_screen(r"ENABLED\s*\n\s*\nhello, loop")
        check("^" not in text, f"no echo of control bytes: {text}")
        tmux("send-keys", "-t", SESSION, key)
        wait_screen(r"EXIT=0")
        check(restored(), f"after {key} the terminal is as it was")


# The keys linea --help says send nothing, as it names them, and as tmux types them.
SEND_NOTHING = [
    ("arrows", ["Up", "Down", "Left", "Right"]),
    ("Home", ["Home"]),
    ("PgUp/PgDn", ["PPage", "NPage"]),
    ("F1-F12", [f"F{n}" for n in range(1, 13)]),
    ("Insert", ["IC"]),
    ("Delete", ["DC"]),
    ("other Alt keys", ["M-a", "M-q", "M-1"]),
    ("Ctrl-Space", ["C-Space"]),  # a NUL from the terminal
]


def test_the_keys_help_says_send_nothing_send_nothing():
    """Each key --help names as sending nothing is typed between two ordinary ones, then
    Ctrl-C: on the loopback plug what was sent comes back, and the session's log holds just
    the ordinary keys and the 03h, with no ^C shown for it."""
    help_text = " ".join(subprocess.run([LINEA, "--help"], capture_output=True,
                                        text=True).stdout.split())
    for name, _ in SEND_NOTHING:
        check(name in help_text, f"--help names {name!r}: {help_text}")
    check("any other key is sent" not in help_text, help_text)
    session()
    log = os.path.join(FOLDER, "keys.log")
    if os.path.exists(log):
        os.remove(log)
    start(env=f"LINEA_LOG={log} ")
    wait_screen(re.escape(FIFO.decode().strip()))
    tmux("send-keys", "-t", SESSION, "-l", "a")
    for _, keys in SEND_NOTHING:
        for key in keys:
            tmux("send-keys", "-t", SESSION, key)
    tmux("send-keys", "-t", SESSION, "-l", "z")
    tmux("send-keys", "-t", SESSION, "C-c")
    tmux("send-keys", "-t", SESSION, "-l", "!")
    wait_screen(r"az\S*!")
    time.sleep(0.3)  # nothing more comes back
    tmux("send-keys", "-t", SESSION, "End")
    wait_screen(r"EXIT=0")
    with open(log, "rb") as f:
        shown = f.read()
    echoed = shown[shown.index(FIFO) + len(FIFO):]
    check(echoed == b"az\x03!", f"what came back through the plug: {echoed!r}")


def test_the_terminal_is_restored_when_a_signal_ends_linea():
    session()
    for signal, status in [("TERM", 143), ("HUP", 129)]:
        start()
        # The banner comes after linea has taken the terminal and its signals: the signal
        # meets the handler that gives the mode back.
        wait_screen(re.escape(FIFO.decode().strip()))
        check(mode() != before_mode(), "raw while linea runs")
        subprocess.run(["kill", f"-{signal}", str(linea_pid())], check=True)
        wait_screen(f"EXIT={status}")
        check(restored(), f"after SIG{signal} the terminal is as it was")


def test_a_closed_pipe_on_standard_output():
    session()
    start(" | true", settings="X")
    wait_screen(r"EXIT=1\b")
    check(restored(), "after linea X | true the terminal is as it was")
    start(" | true")
    linea_pid()
    wait_raw()  # nothing on the screen says so: its output goes to the closed pipe
    tmux("send-keys", "-t", SESSION, "-l", "typed")
    tmux("send-keys", "-t", SESSION, "End")
    wait_screen(r"EXIT=0\b")
    check(restored(), "after END with a closed pipe the terminal is as it was")


def test_the_pty_path_is_seen_after_the_banner():
    session()
    start(wiring="3F8,4=pty")
    text = wait_screen(r"linea: the card at 3F8h is on the pty /dev/pts/\d+")
    lines = text.splitlines()
    banner = next(i for i, l in enumerate(lines) if BANNER.decode().strip() in l)
    said = next(i for i, l in enumerate(lines) if "is on the pty" in l)
    check(banner < said, f"the path comes after the banner and the cleared screen:\n{text}")
    tmux("send-keys", "-t", SESSION, "End")
    wait_screen(r"EXIT=0")


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_notices_and_the_prompt_start_lines_of_their_own():
    import socket
    session()
    port = free_port()
    start(wiring=f"3F8,4=tcp-listen:{port}")
    wait_screen(re.escape(FIFO.decode().strip()))
    for attempt in range(2):
        # Received text that ends mid-line, then the peer leaves: the notice starts a line.
        peer = socket.create_connection(("127.0.0.1", port), timeout=5)
        wait_screen(r"has a peer" if attempt == 0 else r"(?s)lost its peer.*has a peer")
        peer.sendall(b"client says hi")
        wait_screen(r"(?s)" + r"client says hi.*" * attempt + "client says hi")
        peer.close()
        text = wait_screen(r"lost its peer" if attempt == 0 else r"(?s)lost.*lost its peer")
    lines = [l.rstrip() for l in text.splitlines()]
    said = [i for i, l in enumerate(lines) if "client says hi" in l]
    check(len(said) == 2 and all(lines[i] == "client says hi" for i in said),
          f"the peer's text stands alone on its line, the notice not beside it:\n{text}")
    check(all(lines[i + 1].startswith("linea: the card at 3F8h") for i in said),
          f"each notice starts the next line:\n{text}")
    # The last peer's bytes leave the terminal mid-line; after END the shell's next words
    # start a line of their own.
    peer = socket.create_connection(("127.0.0.1", port), timeout=5)
    wait_screen(r"(?s)lost.*lost.*has a peer")
    peer.sendall(b"last words")
    wait_screen("last words")
    tmux("send-keys", "-t", SESSION, "End")
    text = wait_screen(r"EXIT=0")
    peer.close()
    lines = [l.rstrip() for l in text.splitlines()]
    check("last words" in lines and lines[lines.index("last words") + 1] == "EXIT=0",
          f"the prompt's line after the run:\n{text}")


def test_keys_typed_while_the_first_connect_waits_end_the_run():
    """A tcp: or rfc2217: line whose server's backlog is full: its first connect waits (up
    to 10 s an address). END, ALT+X or Ctrl-C typed meanwhile ends linea at once, the
    terminal as it was, and what was typed is not left for the shell."""
    session()
    sockets, port = full_backlog()
    try:
        for kind, key, name in [("tcp", "End", "END"), ("rfc2217", "M-x", "ALT+X"),
                                ("tcp", "C-c", "Ctrl-C")]:
            start(wiring=f"3F8,4={kind}:127.0.0.1:{port}")
            wait_raw()
            tmux("send-keys", "-t", SESSION, "-l", "leftover")
            tmux("send-keys", "-t", SESSION, key)
            text = wait_screen(r"EXIT=1\b", timeout=3)
            said = f"{name} typed before it connected"
            check(said in text.replace("\n", ""), f"after {name}:\n{text}")  # a wrapped line
            check(restored(), f"after {name} the terminal is as it was")
            time.sleep(0.3)  # what the shell would read next is on its prompt by now
            check("leftover" not in screen(), f"keys left for the shell:\n{screen()}")
    finally:
        for s in sockets:
            s.close()


def setUpModule():
    global FOLDER
    FOLDER = tempfile.mkdtemp(prefix="linea-tmux-")


def tearDownModule():
    tmux("kill-server", check_status=False)


if __name__ == "__main__":
    main(["LINEA"])
