"""Runs cases of tests/cases/cmdline.cases on LINEA.COM on FreeDOS under QEMU, each in a
QEMU of its own: the program copied to the case's entry 0 on the boot floppy (C:\\LINEA.COM
is A:\\LINEA.COM there, C:\\UTIL\\DURE.EXE A:\\UTIL\\DURE.EXE: the output names only the
file), started by that path, standard output redirected to the floppy, the status from
FreeCOM's %errorlevel%.

    python3 check_cases.py LINEA.COM BUILD_DIR [LABEL ...]   (no label: every case DOS can run)
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cases"))

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402


def run_case(com, build, case, files):
    if not case.entry0.upper().startswith("C:\\"):
        return f"entry 0 {case.entry0!r} is no path on C:"
    run = qemu.QemuRun(build=build)
    path = run.add_program(com, case.entry0[3:])
    for name, data in files.items():
        run.add_file(name, data)
    result = run.run(command=" ".join(["A:\\" + path, *case.arguments]), timeout=30)
    if result.timed_out:
        return "QEMU did not end within 30 s\n" + result.describe()
    return table.compare(case, result.status, result.stdout)


def main(argv):
    com, build = os.path.abspath(argv[1]), argv[2]
    cases, files = table.load()
    chosen = table.choose(cases, set(argv[3:]), lambda case: case.where == "both")
    if chosen is None:
        return 2
    return table.report(chosen, [run_case(com, build, c, files) for c in chosen])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
