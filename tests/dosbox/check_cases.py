"""Runs cases of tests/cases/cmdline.cases on LINEA.COM, each in a DOSBox of its own:
the program copied to the case's entry 0 (C:\\LINEA.COM, C:\\UTIL\\DURE.EXE), started by
that path with the case's arguments, standard output redirected to a file.

    python3 check_cases.py LINEA.COM [LABEL ...]   (no label: every case DOS can run)
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"))

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402


def run_case(com, case, files):
    if not case.entry0.upper().startswith("C:\\"):
        return f"entry 0 {case.entry0!r} is no path on C:"
    run = dosbox.DosRun()
    run.add_program(com, case.entry0[3:])
    for name, data in files.items():
        run.add_file(name, data)
    result = run.run(command=" ".join([case.entry0, *case.arguments]), timeout=30)
    if result.timed_out:
        return "DOSBox did not end within 30 s\n" + result.describe()
    return table.compare(case, result.status, result.stdout)


def main(argv):
    com = os.path.abspath(argv[1])
    cases, files = table.load()
    chosen = table.choose(cases, set(argv[2:]), lambda case: case.where == "both")
    if chosen is None:
        return 2
    return table.report(chosen, dosbox.run_all([lambda c=c: run_case(com, c, files) for c in chosen]))

if __name__ == "__main__":
    sys.exit(main(sys.argv))
