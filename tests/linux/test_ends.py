"""How linea ends: a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) with standard output
redirected still writes out the block the program holds, as END would; a serial device (a
pty pair the test makes stands in for one) gets back every termios setting it had, after
END and after a signal, DTR and RTS excepted (HUPCL stays off so that they keep the
program's levels); a pty's link goes at the end of a run a signal ends; the pause after END
lasts its 100 ms on the host's clock also after a long idle stretch.

    python3 test_ends.py LINEA
"""

import os
import signal
import tempfile
import termios
import time
import tty

from linea_host import FIFO, Linea, check, opening, read_until, main
from runner import EMULATOR

LINEA = None
ARGS = ["3F8", "4", "9600", "N", "8", "1"]


def rx_count(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return f.read().count(b" rx ")


def test_a_signal_writes_out_the_redirected_block():
    keys = b"0123456789" * 10
    for sig in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]:
        folder = tempfile.mkdtemp(prefix="linea-signal-")
        trace = os.path.join(folder, "t.txt")
        run = Linea(LINEA, ARGS, "3F8,4=loopback", folder=folder, env={"LINEA_TRACE": trace})
        # The keys go out and come back through the plug into the program's 512-byte block,
        # not yet written. The trace file says when they have come back; it is written as
        # events come once a second has passed, so a key now and then brings it up to date.
        typed = keys
        run.type(keys)
        end = time.monotonic() + 10
        while rx_count(trace) < len(keys) and time.monotonic() < end:
            time.sleep(0.3)
            run.type(b".")
            typed += b"."
        check(rx_count(trace) >= len(keys), f"{sig.name}: the keys came back")
        run.proc.send_signal(sig)
        try:
            run.proc.wait(10)
        except Exception:
            run.proc.kill()
            check(False, f"{sig.name}: linea did not end")
        with open(run.out_path, "rb") as f:
            output = f.read()
        start = opening("3F8,4,9600,N,8,1", FIFO)
        # The last keys may still have been on their way back when the signal came.
        check(output.startswith(start + keys) and (start + typed).startswith(output),
              f"{sig.name}: standard output\n  got  {output!r}\n  want {start + typed!r}")
        check(run.proc.returncode == -sig, f"{sig.name}: ended by it: {run.proc.returncode}")
        with open(trace, "rb") as f:
            check(f.read().rstrip().endswith(b" end"), f"{sig.name}: the trace is complete")
        # linea says nothing; qemu-user itself says that a signal whose default dumps core
        # ended its program, as no kernel does.
        expected = [f"qemu: uncaught target signal {sig.value} (Quit) - core dumped"] \
            if EMULATOR and sig == signal.SIGQUIT else []
        check(run.said() == expected, f"{sig.name}: nothing said: {run.errors()}")


def device_pair():
    """A pty pair: the test holds both ends; its slave is the 'device' linea opens. Its
    termios are set to what a serial device has before any program makes it raw."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[0] |= termios.ICRNL | termios.IXON | termios.IGNPAR
    attrs[0] &= ~(termios.PARMRK | termios.INPCK)
    attrs[1] |= termios.OPOST | termios.ONLCR
    attrs[2] |= termios.HUPCL | termios.CREAD
    attrs[2] &= ~termios.CLOCAL
    attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
    attrs[4] = attrs[5] = termios.B1200
    attrs[6][termios.VMIN] = 4
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave, os.ttyname(slave)


def test_the_device_gets_back_its_settings():
    for how in ["END", "SIGTERM"]:
        master, slave, path = device_pair()
        before = termios.tcgetattr(slave)
        run = Linea(LINEA, ARGS, f"3F8,4={path}")
        try:
            # The line is up once a key typed reaches the far end.
            run.type(b"k")
            check(read_until(master, 1) == b"k", f"{how}: the key went out")
            during = termios.tcgetattr(slave)
            check(during[0] & termios.PARMRK and during[0] & termios.INPCK,
                  f"{how}: the line marks errors while linea runs")
            check(not during[3] & termios.ICANON and during[4] == termios.B9600,
                  f"{how}: raw, at 9600, while it runs")
        finally:
            if how == "END":
                status, _ = run.finish()
            else:
                run.proc.send_signal(signal.SIGTERM)
                status = run.proc.wait(10)
        after = termios.tcgetattr(slave)
        os.close(master)
        os.close(slave)
        want = list(before)
        want[2] &= ~termios.HUPCL
        check(after == want, f"{how}: the termios as found, HUPCL excepted:\n  got  {after}\n"
                             f"  want {want}")
        check(not after[2] & termios.HUPCL, f"{how}: HUPCL off, DTR and RTS as left")
        check(status in (0, -signal.SIGTERM), f"{how}: status {status} {run.errors()}")


def test_a_signal_removes_the_pty_link():
    folder = tempfile.mkdtemp(prefix="linea-signal-")
    link = os.path.join(folder, "com1")
    run = Linea(LINEA, ARGS, f"3F8,4=pty:{link}", folder=folder)
    run.wait_error("linked as")
    check(os.path.islink(link), "the link is there while linea runs")
    run.proc.send_signal(signal.SIGHUP)
    status = run.proc.wait(10)
    check(status == -signal.SIGHUP, f"ended by SIGHUP: {status}")
    check(not os.path.lexists(link), "the link is gone")


def test_the_closing_pause_after_an_idle_stretch_lasts_its_length():
    # The machine's time passes while it is idle as the host's does: left behind by the
    # sleep, the 100 ms pause after END was over at once. However loaded the machine, the
    # pause cannot be shorter.
    master, slave = os.openpty()
    tty.setraw(slave)  # a terminal window shows the program's bytes as they are
    run = Linea(LINEA, ARGS, "3F8,4=loopback", stdout=slave)
    os.close(slave)
    try:
        shown = b""
        end = time.monotonic() + 10
        while FIFO not in shown and time.monotonic() < end:
            shown += read_until(master, 1, timeout=0.5)
        check(FIFO in shown, f"the interactive loop: {shown!r}")
        time.sleep(1.5)  # the idle stretch itself
        start = time.monotonic()
        status, _ = run.finish()
        took = time.monotonic() - start
    finally:
        os.close(master)
    check(status == 0, f"status {status} {run.errors()}")
    check(took >= 0.095, f"END to the exit took {took * 1000:.1f} ms, under the 100 ms pause")


if __name__ == "__main__":
    main(["LINEA"])
