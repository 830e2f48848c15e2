"""linea's card on a serial device (LINEA_WIRING='3F8,4=/dev/pts/N'): a pty the test makes
stands in for a USB adapter, the test holding its other end. Bytes both ways (FFh
included, which a device's marked input doubles), a device that goes away mid-run for good
(",once"), and lines that cannot be opened.

    python3 test_device_line.py LINEA
"""

import os
import tempfile
import time

from linea_host import Linea, check, opening, read_until, main

LINEA = None
ARGS = ["3F8", "4", "19200", "N", "8", "1"]


def device_pair():
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    return master, path


def test_bytes_both_ways():
    master, path = device_pair()
    folder = tempfile.mkdtemp(prefix="linea-dev-")
    script = b"hello\r\n\xff\xfe\x00\x11\x13 there\r\n"
    with open(os.path.join(folder, "S.SET"), "wb") as f:
        f.write(script)
    run = Linea(LINEA, ARGS + ["S.SET"], f"3F8,4={path}", folder=folder)
    try:
        wire = read_until(master, 18)
        reply = b"\xff from the device \xff\xff\x00\x7f\r\n"
        os.write(master, reply)
        time.sleep(0.3)
    finally:
        status, output = run.finish()
        os.close(master)
    check(wire == b"hello\r\xff\xfe\x00\x11\x13 there\r", f"the device got {wire!r}")
    check(status == 0, f"status {status}, errors {run.errors()}")
    check(run.said() == [], f"a quiet run: {run.errors()}")
    want = opening("3F8,4,19200,N,8,1") + reply.replace(b"\n", b"\r\n")
    check(output == want, f"standard output:\n  got  {output!r}\n  want {want!r}")


def test_a_device_that_goes_away_once_is_reported_once_and_the_run_goes_on():
    """With ",once" in the wiring the line stays quiet to the end (test_comeback.py has the
    lines that come back)."""
    master, path = device_pair()
    run = Linea(LINEA, ARGS, f"3F8,4,once={path}")
    try:
        time.sleep(0.4)  # the port is up and settled
        os.write(master, b"before")
        time.sleep(0.2)
        os.close(master)  # the adapter is pulled out
        run.wait_error("failed")
        time.sleep(0.5)
        check(run.proc.poll() is None, "linea still runs")
        run.type(b"typed to nowhere")
        time.sleep(0.2)
    finally:
        status, output = run.finish()
    errors = run.said()
    check(status == 0, f"END still ends the run with status 0: {status}")
    check(len(errors) == 1, f"one line on standard error: {errors}")
    check(path in errors[0] and "3F8h" in errors[0], errors[0])
    check(output == opening("3F8,4,19200,N,8,1") + b"before", f"output {output!r}")


def test_a_line_that_cannot_be_opened_ends_the_run_with_status_1():
    folder = tempfile.mkdtemp(prefix="linea-dev-")
    plain = os.path.join(folder, "plain-file")
    with open(plain, "wb"):
        pass
    cases = [
        ("/dev/linea-no-such-device", "No such file or directory"),
        (plain, "not a serial device"),
        (folder, "Is a directory"),
        # Character devices that are no tty: /dev/random answers EINVAL, not ENOTTY.
        ("/dev/null", "not a serial device"),
        ("/dev/random", "not a serial device"),
        # A pty nobody can name: each open of the multiplexer makes a new one.
        ("/dev/ptmx", "the line pty makes one"),
    ]
    for line, reason in cases:
        run = Linea(LINEA, ARGS, f"3F8,4={line}")
        status, output = run.finish()
        errors = run.said()
        check(status == 1, f"{line}: status {status}")
        check(len(errors) == 1, f"{line}: one line on standard error: {errors}")
        check("3F8h" in errors[0] and line in errors[0] and reason in errors[0],
              f"{line}: names the card, the line and the reason: {errors[0]}")


if __name__ == "__main__":
    main(["LINEA"])
