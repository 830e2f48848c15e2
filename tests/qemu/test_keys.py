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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"))

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402

READY = table.expand("{fifo}").rstrip(b"\r\n")


def screen_text(run):
    return b"\n".join(line.rstrip() for line in run.screen())


def typed_then(run, peer, keys, wire, timeout=10):
    """Types keys and waits until the line shows wire (all it has sent so far)."""
    for key in keys:
        run.send_key(key)
    return peer.wait_for(wire, timeout) and peer.received() == wire


def session(com, build, last_key):
    run = qemu.QemuRun(com, build)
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
    return problems


def main(argv):
    com, build = argv[1], argv[2]
    failed = False
    for last_key in ("end", "alt-x"):
        problems = session(com, build, last_key)
        if problems:
            failed = True
            print(f"FAIL keys, ended by {last_key}:\n  " + "\n  ".join(problems))
        else:
            print(f"ok   keys on the line, one 03h a break key, ^C only for Ctrl-C, "
                  f"{last_key} ends")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
