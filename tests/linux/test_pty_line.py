"""linea's card on a pty (LINEA_WIRING='3F8,4=pty'), the test the program at its other
end: the line's speed and format read back from the pty's termios, a start-up script
reaching the far end byte for byte, a pause as long as the script says, and bytes from the
far end on standard output, byte for byte what LINEA.COM writes.

    python3 test_pty_line.py LINEA
"""

import os
import termios
import time

from linea_host import (Linea, check, opening, open_far_end, read_until, main,
                        wait_termios)

LINEA = None
PTY = r"is on the pty (/dev/pts/\d+)"


def lines(errors):
    """Standard error less the hint on a rate the program lacks (test_hints.py's)."""
    return [e for e in errors if "has no rate of" not in e]


def with_far_end(args, body, wiring="3F8,4=pty", files=None):
    import tempfile
    folder = tempfile.mkdtemp(prefix="linea-pty-")
    for name, data in (files or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    run = Linea(LINEA, args, wiring, folder=folder)
    try:
        path = run.wait_error(PTY).group(1)
        check(lines(run.said())[0].startswith("linea: the card at 3F8h is on the pty"),
              run.errors())
        fd = open_far_end(path)
        try:
            body(run, fd)
        finally:
            os.close(fd)
    finally:
        status, output = run.finish()
    return status, output, run.said()


def test_speed_and_format_follow_the_card():
    # A Linux pty keeps the speed, CSTOPB and PARODD it is given but always reads back CS8
    # without PARENB (the kernel's pty_set_termios forces them): those two are checked on
    # the termios linea asks for in tests/linux/tty_test.cpp instead.
    cases = [
        # arguments, stop and parity bits a pty keeps, speed
        ("9600 N 8 1", 0, termios.B9600),
        ("9600 E 7 1", 0, termios.B9600),
        ("9600 O 7 2", termios.PARODD | termios.CSTOPB, termios.B9600),
        ("9600 E 8 2", termios.CSTOPB, termios.B9600),
        ("300 N 8 1", 0, termios.B300),
        ("1200 N 8 1", 0, termios.B1200),
        ("2400 N 8 1", 0, termios.B2400),
        ("4800 O 8 1", termios.PARODD, termios.B4800),
        ("19200 N 8 2", termios.CSTOPB, termios.B19200),
        ("38400 N 8 1", 0, termios.B38400),
        ("1234 N 8 1", 0, termios.B9600),  # any other rate runs at 9600
    ]
    kept = termios.PARODD | termios.CSTOPB | termios.CBAUD
    for settings, cflag, speed in cases:
        seen = {}

        def body(run, fd):
            seen["attrs"] = wait_termios(fd, kept, cflag | speed)

        status, _, errors = with_far_end(["3F8", "4", *settings.split()], body)
        iflag, oflag, c, lflag, ispeed, ospeed, cc = seen["attrs"]
        check(c & (termios.PARODD | termios.CSTOPB) == cflag,
              f"{settings}: cflag {c:o}, want {cflag:o} under {kept:o}")
        check(ispeed == speed and ospeed == speed, f"{settings}: speed {ispeed}/{ospeed}")
        check(c & termios.CLOCAL and c & termios.CREAD, f"{settings}: CLOCAL and CREAD")
        check(not c & termios.CRTSCTS, f"{settings}: no hardware flow control")
        check(not iflag & (termios.IXON | termios.IXOFF), f"{settings}: no XON/XOFF")
        check(not lflag & (termios.ICANON | termios.ECHO | termios.ISIG), f"{settings}: raw")
        check(not oflag & termios.OPOST, f"{settings}: output untouched")
        check(status == 0, f"{settings}: status {status}")
        check(len(lines(errors)) == 1, f"{settings}: a pty has no modem lines, and that is no fault: "
                                f"{errors}")


def script_bytes():
    """Every byte value but LF (dropped) and @ (a command), then a command line."""
    body = bytes(b for b in range(256) if b not in (0x0A, 0x40))
    return b"ATZ\r\n" + body + b"\r\n@D0\r\n@D1\r\nEND\r\n", b"ATZ\r" + body + b"\rEND\r"


def test_script_reaches_the_far_end_byte_for_byte_and_far_bytes_are_shown():
    script, wire = script_bytes()
    reply = bytes(range(0x20, 0x7F)) + b"\r\nline two\x07\x1b[1m\r\n"
    got = {}

    def body(run, fd):
        got["wire"] = read_until(fd, len(wire))
        os.write(fd, reply)
        time.sleep(0.3)  # shown before END comes

    status, output, errors = with_far_end(["3F8", "4", "38400", "N", "8", "1", "S.SET"], body,
                                          files={"S.SET": script})
    check(got["wire"] == wire, f"the far end got {got['wire']!r}")
    check(status == 0, f"status {status}, errors {errors}")
    want = opening("3F8,4,38400,N,8,1") + reply.replace(b"\n", b"\r\n")
    check(output == want, f"standard output differs:\n  got  {output!r}\n  want {want!r}")


def test_a_pause_in_the_script_keeps_its_length():
    script = b"A@P500\r\nB"
    times = []

    def body(run, fd):
        for _ in range(2):
            if read_until(fd, 1):
                times.append(time.monotonic())

    status, _, _ = with_far_end(["3F8", "4", "9600", "N", "8", "1", "P.SET"], body,
                                files={"P.SET": script})
    check(len(times) == 2, f"the far end got {len(times)} of 2 bytes")
    check(times[1] - times[0] >= 0.49, f"the pause lasted {times[1] - times[0]:.3f} s")
    check(status == 0, f"status {status}")


def test_a_linked_pty_keeps_its_path_while_far_ends_come_and_go():
    import tempfile
    folder = tempfile.mkdtemp(prefix="linea-link-")
    link = os.path.join(folder, "com1")
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=pty:{link}", folder=folder)
    try:
        m = run.wait_error(r"is on the pty (/dev/pts/\d+), linked as (.*)$")
        check(m.group(2) == link, f"the link named: {run.errors()}")
        check(os.path.islink(link) and os.readlink(link) == m.group(1),
              f"{link} links to the pty")
        got = []
        for word in [b"first", b"second"]:
            # Each peer opens the fixed path, talks and leaves; the line stays up for the next.
            # The keys come through once the program is at its keyboard (bytes that came
            # during its settling pause would not be shown).
            fd = open_far_end(link)
            run.type(word.upper())
            got.append(read_until(fd, len(word)))
            os.write(fd, word)
            os.close(fd)
            time.sleep(0.2)
    finally:
        status, output = run.finish()
    check(got == [b"FIRST", b"SECOND"], f"each peer got the keys typed meanwhile: {got}")
    check(b"first" in output and b"second" in output, f"both peers' bytes shown: {output!r}")
    check(status == 0, f"status {status}, {run.errors()}")
    check(len(run.said()) == 1, f"no line failed: {run.errors()}")
    check(not os.path.lexists(link), "the link is gone at the end")


def test_a_link_path_that_is_taken_is_refused_and_left_alone():
    import tempfile
    folder = tempfile.mkdtemp(prefix="linea-link-")
    afile = os.path.join(folder, "file")
    with open(afile, "wb") as f:
        f.write(b"keep me")
    adir = os.path.join(folder, "dir")
    os.mkdir(adir)
    alink = os.path.join(folder, "link")
    os.symlink(afile, alink)
    cases = [
        (afile, "exists and is not a symbolic link"),
        (adir, "exists and is not a symbolic link"),
        (alink, f"is a link to {afile}, which linea did not leave behind"),
        ("", "names no path for the link"),
    ]
    for path, says in cases:
        run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=pty:{path}",
                    folder=folder)
        status, output = run.finish()
        check(status == 1 and output == b"", f"{path!r}: refused before any output: "
                                             f"{status} {output!r}")
        errors = run.errors()
        check(len(errors) == 1 and says in errors[0], f"{path!r}: {errors}")
    with open(afile, "rb") as f:
        check(f.read() == b"keep me", "the file is untouched")
    check(os.path.isdir(adir) and os.readlink(alink) == afile, "the folder and link too")


def test_a_link_an_earlier_run_left_is_replaced():
    import tempfile
    folder = tempfile.mkdtemp(prefix="linea-link-")
    link = os.path.join(folder, "com1")
    os.symlink("/dev/pts/999999", link)  # a killed run's link, to a pty that is gone
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=pty:{link}", folder=folder)
    try:
        m = run.wait_error(r"is on the pty (/dev/pts/\d+), linked as")
        check(os.readlink(link) == m.group(1), "the link leads to this run's pty")
    finally:
        status, _ = run.finish()
    check(status == 0, f"status {status}, {run.errors()}")
    check(not os.path.lexists(link), "and is gone at the end")


if __name__ == "__main__":
    main(["LINEA"])
