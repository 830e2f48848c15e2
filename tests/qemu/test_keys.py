"""Keys typed into LINEA.COM on FreeDOS under QEMU, through QEMU's monitor, while a peer
watches the line and sends to it.

Ordinary keys go out as they are; ALT+D and ALT+R send nothing (QEMU's socket shows no modem
lines) and the run goes on; Ctrl-C sends 03h, with DOS's own ^C echo on the screen; one
Ctrl-Break sends one 03h and no ^C (the BIOS's marks of the press are not taken by DOS for
a Ctrl-C of its own); bytes from the peer show on the screen; END and ALT+X end the run with
status 0.

    python3 test_keys.py LINEA.COM BUILD_DIR   (BUILD_DIR holds POWEROFF.COM)
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, each, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
READY = table.expand("{fifo}").rstrip(b"\r\n")


def screen_text(run):
    return b"\n".join(line.rstrip() for line in run.screen())


def typed_then(run, peer, keys, wire, timeout=10):
    """Types keys and waits until the line shows wire (all it has sent so far)."""
    for key in keys:
        run.send_key(key)
    return peer.wait_for(wire, timeout) and peer.received() == wire


@each(["end", "alt-x"], lambda last_key: f"keys on the line, one 03h a break key, ^C only for "
                                           f"Ctrl-C, {last_key} ends")
def test_keys(last_key):
    run = qemu.QemuRun(COM, BUILD)
    peer = run.serial(0x2F8, 3)
    run.start("2f8 3 19200 n 8 1", stdout_file=None)
    problems = []
    steps = [
        (["a", "shift-z", "1", "spc"], b"aZ1 "),
        (["ctrl-pause", "b"], b"aZ1 \x03b"),       # Ctrl-Break: one 03h
        (["ctrl-c", "c"], b"aZ1 \x03b\x03c"),      # Ctrl-C: one 03h
        (["alt-d", "alt-r", "alt-d", "d"], b"aZ1 \x03b\x03cd"),
        (["ret", "esc"], b"aZ1 \x03b\x03cd\r\x1b"),
    ]
    if not run.wait_for_screen(READY, 20):
        problems.append("the FIFO report never showed")
    else:
        for keys, wire in steps:
            if not typed_then(run, peer, keys, wire):
                problems.append(f"after {keys}: the line shows {peer.received()!r}, "
                                f"expected {wire!r}")
                break
        peer.send(b"from the peer\r\n")
        if not run.wait_for_screen(b"from the peer", 10):
            problems.append("the peer's bytes never showed on the screen")
        screen = screen_text(run)
        # DOS echoes ^C for the Ctrl-C it met in its keyboard check; the Ctrl-Break left
        # nothing for DOS to echo.
        if screen.count(b"^C") != 1:
            problems.append(f"{screen.count(b'^C')} ^C echoes on the screen, expected the one "
                            f"of Ctrl-C:\n{screen.decode('latin-1')}")
        run.send_key(last_key)
    result = run.wait(20)
    if result.timed_out or result.status != 0:
        problems.append(f"{last_key} did not end the run with status 0: {result.describe()}")
    check_problems(problems)


if __name__ == "__main__":
    main(["COM", "BUILD"])
