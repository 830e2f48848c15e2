"""Without LINEA_WIRING, linea leaves alone a serial device that the kernel uses as a console
(named in /sys/class/tty/console/active or in /proc/consoles): that card is wired to nothing,
and standard error says so once, offering another line, never the console; a LINEA_WIRING
that names the device is obeyed. The program's output and status are as on DOS either way.
COM1 given as the address is hinted with the wiring that puts /dev/ttyS0 on its card, but
not when /dev/ttyS0 is the console.

Each case runs in a private mount namespace (unshare -m): a tmpfs over /sys/class/tty holds
the kernel's list of ports as the case has it, a file is bound over /proc/consoles, and a
pty's slave over /dev/ttyS0, so that nothing here reaches a real console or serial port.

    python3 test_console.py LINEA
"""

import os
import subprocess
import sys
import tempfile
import termios
import time

from linea_host import FIFO, REDIRECTED, Linea, check, main, opening, read_until
from runner import each

LINEA = None
ARGS = ["3F8", "4", "9600", "N", "8", "1"]
WIRING = "LINEA_WIRING='3F8,4={} 2F8,3=nothing 3E8,4=nothing 2E8,3=nothing'"
NOT_SET = "linea: LINEA_WIRING is not set, so the cards are wired as the kernel's serial ports are: "
LEFT = ("linea: the card at 3F8h is wired to nothing, not to /dev/ttyS0: that is the kernel's "
        "console, which linea leaves alone; LINEA_WIRING names another line, e.g. "
        "LINEA_WIRING='3F8,4=/dev/ttyUSB0' for a USB adapter")
COM1 = ["COM1", "4", "9600", "N", "8", "1"]
HINT = "linea: the first argument is the card's I/O address in hex, not a port name: "
HELP = ("linea: the program refused its arguments (its usage is in Italian); linea --help "
        "explains them in English")
SERIAL_CONSOLE = "ttyS0                -W- (EC p a)    4:64\n"
VT_CONSOLE = "tty0                 -WU (E  p  )    4:1\n"

# name: (console/active or None, /proc/consoles, LINEA_WIRING or None, reaches the device,
#        standard error, the arguments)
CASES = [
    ("active_names_it", "tty0 ttyS0", VT_CONSOLE + SERIAL_CONSOLE, None, False,
     [REDIRECTED, NOT_SET + WIRING.format("nothing"), LEFT], ARGS),
    ("only_proc_consoles_names_it", None, SERIAL_CONSOLE, None, False,
     [REDIRECTED, NOT_SET + WIRING.format("nothing"), LEFT], ARGS),
    ("not_a_console", "tty0", VT_CONSOLE, None, True,
     [REDIRECTED, NOT_SET + WIRING.format("/dev/ttyS0")], ARGS),
    ("wired_on_purpose", "ttyS0", SERIAL_CONSOLE, "3F8,4=/dev/ttyS0", True, [REDIRECTED], ARGS),
    # The program refuses COM1 before it reaches any card.
    ("com1_where_ttys0_is_the_console", "tty0 ttyS0", VT_CONSOLE + SERIAL_CONSOLE, None, False,
     [HINT + "linea 3F8 4 9600 N 8 1 is the card at COM1's usual address, 3F8h, IRQ 4; "
      "/dev/ttyS0 is the kernel's console, which linea leaves alone: "
      "LINEA_WIRING='3F8,4=/dev/ttyUSB0' puts a USB adapter there", HELP], COM1),
    ("com1_where_it_is_not", "tty0", VT_CONSOLE, None, False,
     [HINT + "LINEA_WIRING='3F8,4=/dev/ttyS0' linea 3F8 4 9600 N 8 1 puts /dev/ttyS0 on the card "
      "at COM1's usual address, 3F8h, IRQ 4", HELP], COM1),
]


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def inside(case):
    """In the namespace: the kernel's lists as the case has them, a pty as /dev/ttyS0, and
    linea run on them. Raises a Failure that the outer test reports."""
    name, active, consoles, wiring, reaches, errors, args = case
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    folder = tempfile.mkdtemp(prefix="linea-console-")
    mount("-t", "tmpfs", "linea-sysfs", "/sys/class/tty")
    os.makedirs("/sys/class/tty/ttyS0")
    for leaf, text in [("port", "0x3F8"), ("type", "4")]:
        with open(f"/sys/class/tty/ttyS0/{leaf}", "w") as f:
            f.write(text + "\n")
    if active is not None:
        os.makedirs("/sys/class/tty/console")
        with open("/sys/class/tty/console/active", "w") as f:
            f.write(active + "\n")
    listed = os.path.join(folder, "consoles")
    with open(listed, "w") as f:
        f.write(consoles)
    mount("--bind", listed, "/proc/consoles")
    if not os.path.exists("/dev/ttyS0"):
        # No such node on this machine: a /dev of the namespace's own that has one.
        null = os.open("/dev/null", os.O_RDWR)
        mount("-t", "tmpfs", "linea-dev", "/dev")
        for node in ["null", "ttyS0"]:
            open(f"/dev/{node}", "w").close()
        mount("--bind", f"/proc/{os.getpid()}/fd/{null}", "/dev/null")
    mount("--bind", f"/proc/{os.getpid()}/fd/{slave}", "/dev/ttyS0")

    run = Linea(LINEA, args, wiring, folder=folder)
    if args == ARGS:  # refused arguments end the run at once: no key for it
        try:
            run.type(b"k")
        except BrokenPipeError:
            pass  # linea has already ended: its status and standard error below say why
    if reaches:
        # Read until the key comes: a loaded machine takes its time, only a hung run misses.
        got = read_until(master, 1, timeout=30)
        status, output = run.finish()
    else:
        # Once linea has ended, all it would ever have sent the device is in the pty.
        status, output = run.finish()
        got = read_until(master, 1, timeout=0.2)
    if args == ARGS:
        check(status == 0, f"{name}: status {status} {run.errors()}")
        check(output == opening("3F8,4,9600,N,8,1", FIFO),
              f"{name}: the program's output as on DOS: {output!r}")
    else:
        check(status == 1, f"{name}: status {status} {run.errors()}")
    check(run.errors() == errors, f"{name}: standard error\n  got  {run.errors()}\n"
                                  f"  want {errors}")
    if reaches:
        check(got == b"k", f"{name}: the key reached the device: {got!r}")
    else:
        check(got == b"", f"{name}: the console got {got!r}")
        check(termios.tcgetattr(slave) == before, f"{name}: the console's settings changed")


@each(CASES, lambda case: case[0])
def test_the_console_is_left_alone(case):
    done = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), LINEA, "--inside", case[0]],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    check(done.returncode == 0, done.stdout.decode(errors="replace"))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[2] == "--inside":
        LINEA = sys.argv[1]
        case = next(c for c in CASES if c[0] == sys.argv[3])
        try:
            inside(case)
        except Exception as e:  # the outer test shows it
            sys.exit(f"{type(e).__name__}: {e}")
        sys.exit(0)
    main(["LINEA"])
