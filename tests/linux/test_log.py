"""LINEA_LOG=PATH: a copy of every byte the program writes to its screen, the same bytes as
standard output, appended to PATH as picocom's --logfile does; in the file within a second
or so while the session runs, and whole at every end (END, a signal); a path that cannot be
written refused before anything is written on standard output.

    python3 test_log.py LINEA
"""

import os
import shutil
import signal
import tempfile
import time
import tty

from linea_host import FIFO, Linea, check, main, opening, read_until

LINEA = None
ARGS = ["3F8", "4", "9600", "N", "8", "1"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_the_log_is_standard_output_appended():
    folder = tempfile.mkdtemp(prefix="linea-log-")
    log = os.path.join(folder, "session.log")
    with open(log, "wb") as f:
        f.write(b"kept\n")
    outputs = []
    for keys in [b"first\r", b"second\n\r"]:
        run = Linea(LINEA, ARGS, "3F8,4=loopback", folder=folder, env={"LINEA_LOG": log})
        run.type(keys)
        time.sleep(0.3)  # back through the plug before END
        status, output = run.finish()
        check(status == 0, f"status {status} {run.errors()}")
        check(run.said() == [], f"nothing said: {run.errors()}")
        check(output.startswith(opening("3F8,4,9600,N,8,1", FIFO)) and keys[:5] in output,
              f"the session as without a log: {output!r}")
        outputs.append(output)
    check(read(log) == b"kept\n" + b"".join(outputs),
          f"the log is what was there and both sessions' output:\n  {read(log)!r}")


def test_the_log_follows_a_terminal_session_live():
    # Standard output a terminal: the program writes each byte as it shows it (redirected,
    # it writes DOS's 512-byte blocks), and the log has it within a second or so.
    folder = tempfile.mkdtemp(prefix="linea-log-")
    log, link = os.path.join(folder, "live.log"), os.path.join(folder, "com1")
    screen, screen_slave = os.openpty()
    tty.setraw(screen_slave)
    run = Linea(LINEA, ARGS, f"3F8,4=pty:{link}", folder=folder, stdout=screen_slave,
                env={"LINEA_LOG": log})
    os.close(screen_slave)
    far = None
    try:
        run.wait_error("linked as")
        far = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(far)
        shown = read_until(screen, len(opening("3F8,4,9600,N,8,1", FIFO)))
        os.write(far, b"line one\nline two\r\n")
        sent = time.monotonic()
        while b"line two" not in (read(log) if os.path.exists(log) else b""):
            check(time.monotonic() < sent + 10, f"never in the log: {read(log)!r}")
            time.sleep(0.05)
        took = time.monotonic() - sent
        check(run.proc.poll() is None, "the session runs on")
        # A second at most, and slack for a loaded machine (before, nothing until the end).
        check(took < 3.0, f"in the log {took:.2f} s after the far end wrote it")
        shown += read_until(screen, 10**6, timeout=0.5)
        status, _ = run.finish()
        shown += read_until(screen, 10**6, timeout=0.5)
    finally:
        if far is not None:
            os.close(far)
        os.close(screen)
    check(status == 0, f"status {status} {run.errors()}")
    logged = read(log)
    check(b"line one\r\nline two\r\r\n" in logged, f"LF as the program shows it: {logged!r}")
    # The terminal also got a line end linea adds after the run for the shell's prompt.
    check(shown == logged or shown == logged + b"\r\n",
          f"the log is what the terminal got:\n  log    {logged!r}\n  screen {shown!r}")


def test_a_line_that_cannot_be_opened_ends_a_whole_log():
    folder = tempfile.mkdtemp(prefix="linea-log-")
    log = os.path.join(folder, "s.log")
    run = Linea(LINEA, ARGS, f"3F8,4={folder}/no-such-device", folder=folder,
                env={"LINEA_LOG": log})
    status, output = run.finish()
    check(status == 1, f"status {status} {run.errors()}")
    check(output.startswith(opening("3F8,4,9600,N,8,1", FIFO)[:40]), f"the banner: {output!r}")
    check(read(log) == output, f"the log is standard output:\n  log {read(log)!r}\n"
                               f"  out {output!r}")


def test_a_signal_writes_the_whole_log():
    for sig in [signal.SIGTERM, signal.SIGHUP]:
        folder = tempfile.mkdtemp(prefix="linea-log-")
        log = os.path.join(folder, "s.log")
        run = Linea(LINEA, ARGS, "3F8,4=loopback", folder=folder, env={"LINEA_LOG": log})
        # Redirected, the keys wait in the program's 512-byte block until the end.
        run.type(b"0123456789" * 5)
        time.sleep(1.0)
        run.proc.send_signal(sig)
        status = run.proc.wait(10)
        _, output = run.finish()
        check(status == -sig, f"{sig.name}: ended by it: {status}")
        check(b"0123456789" * 5 in output, f"{sig.name}: the block written out: {output!r}")
        check(read(log) == output, f"{sig.name}: the log is standard output:\n"
                                   f"  log {read(log)!r}\n  out {output!r}")


def test_a_log_that_cannot_be_written_is_refused_first():
    folder = tempfile.mkdtemp(prefix="linea-log-")
    for path, said in [
        (os.path.join(folder, "none", "x.log"),
         f"linea: LINEA_LOG: cannot write the log to {folder}/none/x.log (No such file or "
         "directory)"),
        (folder, f"linea: LINEA_LOG: cannot write the log to {folder} (Is a directory)"),
        ("", "linea: LINEA_LOG is empty: it names the file the session is logged to"),
    ]:
        run = Linea(LINEA, ARGS, "3F8,4=loopback", folder=folder, env={"LINEA_LOG": path})
        status, output = run.finish()
        check(status == 1, f"{path!r}: status {status}")
        check(output == b"", f"{path!r}: nothing on standard output: {output!r}")
        check(run.errors() == [said], f"{path!r}: standard error {run.errors()}")


def test_a_log_past_two_gibibytes_is_appended_to():
    # A log kept for long, 2 GiB and more (a hole, where the filesystem allows one).
    folder = tempfile.mkdtemp(prefix="linea-log-")
    log = os.path.join(folder, "long.log")
    size = 2**31 + 100
    try:
        with open(log, "wb") as f:
            try:
                f.truncate(size)
            except OSError as e:
                return f"not tried: no file of 2 GiB here ({e.strerror})"
        run = Linea(LINEA, ARGS, "3F8,4=loopback", folder=folder, env={"LINEA_LOG": log})
        run.type(b"far on\r")
        time.sleep(0.3)
        status, output = run.finish()
        check(status == 0 and run.said() == [], f"status {status} {run.errors()}")
        with open(log, "rb") as f:
            f.seek(size)
            appended = f.read()
        check(os.path.getsize(log) == size + len(output) and appended == output,
              f"the session after the first 2 GiB: {os.path.getsize(log)} bytes, "
              f"{appended!r} for {output!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(["LINEA"])
