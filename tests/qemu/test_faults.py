"""The fault table's cases that QEMU can give, on FreeDOS: a wrong IRQ line, no UART at the
address, a received stream far beyond the ring during a long pause, and storms of
Ctrl-Break (and Ctrl-C in the loop) typed through the monitor, during the script and during
the interactive loop: one 03h a press. Every run ends, and IVTPROBE.COM prints the same
vectors and masks before and after it. (QEMU's UART always sends, and an empty address
reads FFh, transmitter empty: a transmitter that never empties cannot be had here either.)

    python3 test_faults.py LINEA.COM BUILD_DIR   (BUILD_DIR holds IVTPROBE.COM, POWEROFF.COM)
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, each, main  # noqa: E402
from test_faults import STREAM  # noqa: E402  (DOSBox's)
from test_irq_lines import probe_problems  # noqa: E402

COM = BUILD = None  # bound by main() from the command line

READY = table.expand("{fifo}").rstrip(b"\r\n")


def opening(addr, irq, baud, fifo="{fifo}"):
    return table.expand(f"{{banner}}{{help}}{addr},{irq},{baud},N,8,1\\r\\n\\r\\n{fifo}")


def wrong_irq(run, peer):
    # The UART is on IRQ 4; the program is told IRQ 5.
    if peer.wait_for(b"S", 20):
        peer.send(b"never shown")
    return opening("3F8", 5, 38400), b"SE"


def no_uart(run, peer):
    return opening("300", 4, 38400, "{nofifo}"), b""


def the_ring_then_later_bytes(head, ring):
    # The ring keeps the stream's first bytes through the pause. On a busy host QEMU may
    # still be taking the stream in when the pause ends: what follows the ring's bytes must
    # then be one later run of the stream, nothing else.
    def problem(out):
        if not out.startswith(head + STREAM[:ring]):
            return f"output {out!r:.300}, expected it to begin with the first {ring} bytes"
        rest = out[len(head) + ring:]
        if rest and STREAM.find(rest, ring) < ring:
            return f"after the ring's {ring} bytes, {len(rest)} that are no later run of the stream"
        return None
    return problem


def beyond_the_ring(run, peer):
    if peer.wait_for(b"S", 20):
        peer.send(STREAM)
    return the_ring_then_later_bytes(opening("3F8", 4, 38400), 32766), b"SE"


def breaks_in_the_script(run, peer):
    if peer.wait_for(b"S", 20):
        for n in range(1, 9):
            run.send_key("ctrl-pause")
            if not peer.wait_for(b"S" + b"\x03" * n, 10):
                break
    return opening("3F8", 4, 38400), b"S" + b"\x03" * 8 + b"E"


def breaks_in_the_loop(run, peer):
    if run.wait_for_screen(READY, 20):
        for n in range(1, 9):
            run.send_key("ctrl-pause" if n % 2 else "ctrl-c")
            if not peer.wait_for(b"\x03" * n, 10):
                break
        run.send_key("x")
        peer.wait_for(b"\x03" * 8 + b"x", 10)
        run.send_key("end")
    return None, b"\x03" * 8 + b"x"


# (what it shows, arguments, script, the UART's IRQ, what the test does, output to the screen)
CASES = [
    ("wrong IRQ: bytes go out, none come in", "3f8 5 38400 n 8 1 S.SET X", b"S\n@P700\nE\n",
     4, wrong_irq, False),
    ("no UART at the address", "300 4 38400 n 8 1 S.SET X", b"AT\r@P100\rATZ\r", 4, no_uart,
     False),
    ("a stream far beyond the ring: the first 32,766 bytes", "3f8 4 38400 n 8 1 S.SET X",
     b"S\n@P20000\nE\n", 4, beyond_the_ring, False),
    ("a storm of Ctrl-Break during the script", "3f8 4 38400 n 8 1 S.SET X",
     b"S\n@P7000\nE\n", 4, breaks_in_the_script, False),
    ("a storm of Ctrl-Break and Ctrl-C in the loop", "3f8 4 38400 n 8 1", None, 4,
     breaks_in_the_loop, True),
]


@each(CASES, lambda case: case[0])
def test_faults(case):
    _, arguments, script, irq, act, on_screen = case
    run = qemu.QemuRun(COM, BUILD)
    run.add_program(os.path.join(BUILD, "IVTPROBE.COM"))
    run.before("IVTPROBE > A:\\BEFORE.TXT")
    run.after("IVTPROBE > A:\\AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")
    if script is not None:
        run.add_file("S.SET", script)
    peer = run.serial(0x3F8, irq)
    run.start(arguments, stdout_file=None if on_screen else qemu.STDOUT_FILE)
    expected_out, wire = act(run, peer)
    result = run.wait(40)
    problems = []
    if result.timed_out or result.status != 0:
        problems.append(f"the run did not end with status 0: {result.describe()[:1500]}")
    if callable(expected_out):
        problems += [p for p in [expected_out(result.stdout)] if p]
    elif expected_out is not None and result.stdout != expected_out:
        problems.append(f"output {result.stdout!r:.300}, expected {expected_out!r:.300}")
    if peer.received() != wire:
        problems.append(f"the line shows {peer.received()!r}, expected {wire!r}")
    problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
    check_problems(problems)


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=3)
