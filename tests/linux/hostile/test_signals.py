"""Signals: a stopped linea (SIGTSTP) gives the terminal back and takes it again at fg;
every signal that ends linea puts the terminal, the trace and a pty's link right.
"""

import os
import signal
import subprocess
import sys
import tempfile
import termios
import time

from hostile import Run, ends_promptly, environment, state, wait_for
from linea_host import read_until
from runner import check, group, main

LINEA = None  # build/linea, bound by main() from the command line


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


@group("stop_continue")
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


# Every signal whose default ends the process and that linea can catch.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM,
                  signal.SIGPROF]


@group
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


if __name__ == "__main__":
    main(["LINEA"])
