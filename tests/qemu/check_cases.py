"""Runs cases of tests/cases/cmdline.cases on LINEA.COM on FreeDOS under QEMU, each in a
QEMU of its own: the program copied to the case's entry 0 on the boot floppy (C:\\LINEA.COM
is A:\\LINEA.COM there, C:\\UTIL\\DURE.EXE A:\\UTIL\\DURE.EXE: the output names only the
file), started by that path, standard output redirected to the floppy, the status from
FreeCOM's %errorlevel%.

    python3 check_cases.py LINEA.COM BUILD_DIR [LABEL ...]   (no label: every case DOS can run)
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check, each, main  # noqa: E402

COM, BUILD, LABELS = None, None, []  # bound by main() from the command line


@each(lambda: table.choose(LABELS, lambda case: case.where == "both"), lambda case: case.label)
def test_case(case):
    check(case.entry0.upper().startswith("C:\\"), f"entry 0 {case.entry0!r} is no path on C:")
    run = qemu.QemuRun(build=BUILD)
    path = run.add_program(COM, case.entry0[3:])
    for name, data in table.load()[1].items():
        run.add_file(name, data)
    result = run.run(command=" ".join(["A:\\" + path, *case.arguments]), timeout=30)
    check(not result.timed_out, "QEMU did not end within 30 s\n" + result.describe())
    problem = table.compare(case, result.status, result.stdout)
    check(not problem, f"{' '.join(case.arguments)}\n{problem}")


if __name__ == "__main__":
    main(["COM", "BUILD", "*LABELS"])
