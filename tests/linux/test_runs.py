"""build/linea run from a script: the wiring setting, good and bad, as the program takes
it, and the inputs that once hung it or ended it wrongly (a NUL key, a script that is no
regular file, more arguments than DOS gives, a closed pipe on standard output).

    python3 test_runs.py LINEA
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from linea_host import (BANNER, FIFO, NO_FIFO, Linea, check, opening, open_far_end,
                        read_until, said, main)

LINEA = None
ARGS = ["3F8", "4", "9600", "N", "8", "1"]
COUNT_ERROR = BANNER + b"\r\nNumero parametri errato !\r\n"


def run(args, wiring, keys=b"", timeout=10, files=None, stdout=None):
    folder = tempfile.mkdtemp(prefix="linea-run-")
    for name, data in (files or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    r = Linea(LINEA, args, wiring, folder=folder, stdout=stdout)
    if keys:
        r.type(keys)
    status, output = r.finish(timeout)
    return status, output, r.errors()


def test_each_form_of_the_setting():
    cases = [
        # setting, address used, FIFO report, the lines standard error says (a part of each)
        ("3F8,4=loopback", "3F8", FIFO, []),
        ("3f8,4,16550a=loopback", "3F8", FIFO, []),
        ("0x3F8,4,16450=loopback", "3F8", NO_FIFO, []),
        ("3F8h,4,8250=loopback", "3F8", NO_FIFO, []),
        ("2F8,3=loopback\t3F8,4,16450=loopback", "3F8", NO_FIFO, []),
        # The program asks for IRQ 4 of a card jumpered to IRQ 5: a PC would never interrupt
        # it, and the machine says so.
        ("  200,5=loopback  ", "200", FIFO,
         ["the program unmasks IRQ 4, but the card it programs, at 200h, is jumpered to IRQ 5"]),
        # An address the setting does not name is an empty slot: it reads FFh, as on a PC,
        # and the machine names the card there is.
        ("2F8,3=loopback", "3F8", NO_FIFO,
         ["the program writes to a UART at 3F8h, but no card is wired there; the only card is "
          "at 2F8h on IRQ 3",
          "the program unmasks IRQ 4, but no card is jumpered to it; the only card is at 2F8h "
          "on IRQ 3"]),
        # A card wired to nothing runs as on a PC, and says so once.
        ("3F8,4=nothing", "3F8", FIFO, ["the card at 3F8h is wired to nothing; LINEA_WIRING"]),
    ]
    for setting, addr, fifo, says in cases:
        status, output, errors = run([addr, "4", "9600", "N", "8", "1", "E.SET", "X"], setting,
                                     files={"E.SET": b""})
        check(status == 0, f"{setting}: status {status} {errors}")
        errors = said(errors)
        want = opening(f"{addr},4,9600,N,8,1", fifo)
        check(output == want, f"{setting}: output {output!r}")
        check(len(errors) == len(says) and all(f"linea: {s}" in e for s, e in zip(says, errors)),
              f"{setting}: standard error says {says}: {errors}")


def test_a_malformed_setting_is_refused_before_any_output():
    for setting in ["", "3F8,4", "3F8,4=", "3F9,4=loopback", "3F8,8=loopback",
                    "3F8,4,16550=loopback", "3F8,4=loopback 3F8,3=loopback", "3F8,4=serial",
                    "3F8,4=ptyx", "3F8,4=loopback,x"]:
        status, output, errors = run(ARGS, setting)
        check(status == 1, f"{setting!r}: status {status}")
        check(output == b"", f"{setting!r}: nothing on standard output: {output!r}")
        check(len(errors) == 1 and errors[0].startswith("linea: LINEA_WIRING"),
              f"{setting!r}: one line naming the setting: {errors}")


def test_a_nul_key_is_ctrl_at_and_the_piped_run_still_ends():
    # printf 'abc\0' | linea: the NUL used to take the END that ends the input as its scan
    # code, so the run never ended and 4Fh went on the line.
    folder = tempfile.mkdtemp(prefix="linea-run-")
    r = Linea(LINEA, ARGS, "3F8,4=pty", folder=folder)
    path = r.wait_error(r"is on the pty (/dev/pts/\d+)").group(1)
    fd = open_far_end(path)
    try:
        time.sleep(0.3)
        r.type(b"abc\0")
        got = read_until(fd, 3)
        status, _ = r.finish(timeout=5)
        got += read_until(fd, 1, timeout=0.3)
    finally:
        os.close(fd)
    check(status == 0, f"status {status}")
    check(got == b"abc", f"the far end got {got!r}")


def test_a_script_that_is_no_regular_file_is_a_missing_file():
    folder = tempfile.mkdtemp(prefix="linea-run-")
    os.mkdir(os.path.join(folder, "DIR.SET"))
    os.mkfifo(os.path.join(folder, "FIFO.SET"))
    for script in ["DIR.SET", "FIFO.SET", "/dev/zero", "/dev/null"]:
        r = Linea(LINEA, ARGS + [script], "3F8,4=loopback", folder=folder)
        status, output = r.finish(timeout=5)
        check(status == 1, f"{script}: status {status}")
        want = opening("3F8,4,9600,N,8,1") + b"\r\nNon esiste il file " + script.encode() + \
            b"\r\n"
        check(output == want, f"{script}: output {output!r}")


def test_more_arguments_than_dos_gives_are_the_count_error():
    for count in [10, 64, 65, 65542]:
        args = ARGS + ["1"] * (count - len(ARGS))
        status, output, _ = run(args, "3F8,4=loopback")
        check(status == 1, f"{count} arguments: status {status}")
        check(output.startswith(COUNT_ERROR), f"{count} arguments: {output[:120]!r}")


def test_a_closed_pipe_on_standard_output_is_no_reason_to_die():
    # build/linea X | true: output errors are ignored, as on DOS; the status is the usual.
    for args, want in [(["X"], 1), (ARGS + ["E.SET", "X"], 0)]:
        reader, writer = os.pipe()
        os.close(reader)
        out = os.fdopen(writer, "wb")
        status, _, errors = run(args, "3F8,4=loopback", files={"E.SET": b""}, stdout=out)
        out.close()
        check(status == want, f"{args}: status {status}, not killed by SIGPIPE {errors}")


def test_a_script_past_two_gibibytes_is_sent():
    # DOS reads a file of up to 4 GiB; this one is a line, then a hole past 2 GiB.
    folder = tempfile.mkdtemp(prefix="linea-run-")
    script = os.path.join(folder, "LONG.SET")
    try:
        with open(script, "wb") as f:
            f.write(b"ABC\r\n")
            try:
                f.truncate(2**31 + 100)
            except OSError as e:
                return f"not tried: no file of 2 GiB here ({e.strerror})"
        r = Linea(LINEA, ["3F8", "4", "38400", "N", "8", "1", "LONG.SET"], "3F8,4=loopback",
                  folder=folder)
        # Its first line back through the plug, then NULs: the run goes on until stopped.
        time.sleep(1.0)
        r.proc.send_signal(signal.SIGTERM)
        status, output = r.finish()
        start = opening("3F8,4,38400,N,8,1")
        check(status == -signal.SIGTERM, f"sending when stopped: status {status} {r.errors()}")
        check(output.startswith(start + b"ABC\r\0"),
              f"the script sent: {output[len(start) - 20:len(start) + 40]!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(["LINEA"])
