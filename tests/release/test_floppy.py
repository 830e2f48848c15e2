"""The floppy LINEA.IMG of build/dist on a DOS machine: FreeDOS under QEMU boots from its
own floppy (A:) with LINEA.IMG in drive B:, runs B:\\LINEA with B:\\MODEM.SET and X on a
16550A at 3F8h/IRQ 4, whose peer must get the script's bytes, and TYPEs B:\\LINEA.TXT, which
must come out as it is on the floppy. And a PC booted from LINEA.IMG alone: its boot sector
shows that it is no system disk and waits for a key, then restarts the PC (QEMU, told not
to reboot, ends there).

    python3 test_floppy.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import os
import subprocess
import sys
import tempfile
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases"), os.path.join(TESTS, "qemu")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check, check_problems, main  # noqa: E402
from dosbox_harness import _end_process  # noqa: E402

BUILD = LINEA = COM = None  # bound by main() from the command line
VERSION = []
# examples/MODEM.SET on the line: ATZ CR, a second, ATDT5551234 CR (DTR off and on again is
# not seen on QEMU's socket).
WIRE = b"ATZ\rATDT5551234\r"
OPENING = table.expand("{banner}{help}3F8,4,9600,N,8,1\\r\\n\\r\\n{fifo}")


def test_linea_com_from_drive_b_sends_a_script_and_type_shows_its_text():
    image = os.path.join(BUILD, "dist", "LINEA.IMG")
    text = subprocess.run(["mtype", "-i", image, "::LINEA.TXT"], capture_output=True,
                          check=True).stdout
    run = qemu.QemuRun(None, os.path.join(BUILD, "tests", "dos_programs"))
    run.drive_b(image)
    peer = run.serial(0x3F8, 4)
    run.after("TYPE B:\\LINEA.TXT > A:\\TYPED.TXT")
    run.collect("TYPED.TXT")
    run.start(command="B:\\LINEA 3f8 4 9600 n 8 1 B:\\MODEM.SET X")
    peer.wait_for(WIRE, 30)
    result = run.wait(60)
    typed = result.files.get("TYPED.TXT")
    check_problems([p for ok, p in [
        (not result.timed_out and result.status == 0, f"status {result.status}"),
        (result.stdout == OPENING, f"output {result.stdout!r}"),
        (peer.received() == WIRE, f"the line carried {peer.received()!r}, expected {WIRE!r}"),
        (typed == text, f"TYPE B:\\LINEA.TXT gave {len(typed or b'')} bytes, the file has "
                        f"{len(text)}"),
    ] if not ok], result.describe()[:2000])
    return f"{result.seconds:.1f} s"


# What the boot sector says, line by line.
NOT_SYSTEM = [b"This LINEA floppy is not a system disk.",
              b"Remove it and press any key to restart."]


def shown(lines, screen):
    """Whether lines stand one under the other on the screen, each at the start of its row."""
    rows = [row.rstrip(b" \0") for row in screen]
    return any(rows[i:i + len(lines)] == lines for i in range(len(rows)))


def test_booted_alone_it_says_no_system_disk_and_restarts_after_a_key():
    image = os.path.join(BUILD, "dist", "LINEA.IMG")
    with tempfile.TemporaryDirectory(prefix="linea-boot-") as folder:
        monitor_path = os.path.join(folder, "qmp.sock")
        log = open(os.path.join(folder, "qemu.log"), "wb")
        proc = subprocess.Popen(
            [qemu.QEMU, "-nodefaults", "-machine", "pc", "-m", "16", "-display", "none",
             "-vga", "std", "-no-reboot", "-boot", "a",
             "-drive", f"if=floppy,index=0,format=raw,readonly=on,file={image}",
             "-qmp", f"unix:{monitor_path},server=on,wait=off"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        monitor = None
        try:
            monitor = qemu.Monitor(monitor_path, proc)
            deadline = time.monotonic() + 30
            while not shown(NOT_SYSTEM, monitor.screen()) and time.monotonic() < deadline:
                time.sleep(0.1)
            screen = monitor.screen()
            check(shown(NOT_SYSTEM, screen), "no 'not a system disk' on the screen:\n" +
                  b"\n".join(row.rstrip() for row in screen).decode("latin-1"))
            # It waits: no restart, and the message stays, until a key is pressed.
            time.sleep(2)
            check(proc.poll() is None and shown(NOT_SYSTEM, monitor.screen()),
                  "the PC restarted (or the message went) before a key was pressed")
            pressed = time.monotonic()
            monitor.human("sendkey ret 50")
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
            check(proc.poll() is not None, "no restart within 15 s of the key")
            return f"restarted {time.monotonic() - pressed:.1f} s after the key"
        finally:
            if monitor:
                monitor.close()
            _end_process(proc)
            log.close()


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
