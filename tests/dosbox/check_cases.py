"""Runs cases of tests/cases/cmdline.cases on LINEA.COM, each in a DOSBox of its own:
the program copied to the case's entry 0 (C:\\LINEA.COM, C:\\UTIL\\DURE.EXE), started by
that path with the case's arguments, standard output redirected to a file.

    python3 check_cases.py LINEA.COM [LABEL ...]   (no label: every case DOS can run)
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
from runner import check, each, main  # noqa: E402

COM, LABELS = None, []  # bound by main() from the command line


@each(lambda: table.choose(LABELS, lambda case: case.where == "both"), lambda case: case.label)
def test_case(case):
    check(case.entry0.upper().startswith("C:\\"), f"entry 0 {case.entry0!r} is no path on C:")
    run = dosbox.DosRun()
    run.add_program(COM, case.entry0[3:])
    for name, data in table.load()[1].items():
        run.add_file(name, data)
    result = run.run(command=" ".join([case.entry0, *case.arguments]), timeout=30)
    check(not result.timed_out, "DOSBox did not end within 30 s\n" + result.describe())
    problem = table.compare(case, result.status, result.stdout)
    check(not problem, f"{' '.join(case.arguments)}\n{problem}")


if __name__ == "__main__":
    main(["COM", "*LABELS"], workers=dosbox.WORKERS)
