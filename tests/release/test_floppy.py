"""The floppy LINEA.IMG of build/dist on a DOS machine: FreeDOS under QEMU boots from its
own floppy (A:) with LINEA.IMG in drive B:, runs B:\\LINEA with B:\\MODEM.SET and X on a
16550A at 3F8h/IRQ 4, whose peer must get the script's bytes, and TYPEs B:\\LINEA.TXT, which
must come out as it is on the floppy.

    python3 test_floppy.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import os
import subprocess
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases"), os.path.join(TESTS, "qemu")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, main  # noqa: E402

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


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
