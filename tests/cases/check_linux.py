"""Runs cases of cmdline.cases on the Linux program: entry 0 as the case gives it,
standard input from /dev/null (its end is END on the keyboard), standard output to a
file, in a folder holding the table's files. The cards the cases use are wired to loopback
plugs (LINEA_WIRING), so no run reaches a serial device of this machine.

    python3 check_linux.py LINEA [LABEL ...]      (no label: every case)
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import cases as table  # noqa: E402
from runner import check, each, main  # noqa: E402

LINEA, LABELS = None, []  # bound by main() from the command line


@each(lambda: table.choose(LABELS), lambda case: case.label)
def test_case(case, timeout=20):
    check(os.access(LINEA, os.X_OK), f"no Linux program at {LINEA} (is it built?)")
    with tempfile.TemporaryDirectory(prefix="linea-case-") as folder:
        for name, data in table.load()[1].items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        out_path = os.path.join(folder, "OUT.TXT")
        env = dict(os.environ, LINEA_WIRING="3F8,4=loopback")
        with open(out_path, "wb") as out, open(os.devnull, "rb") as keys:
            try:
                proc = subprocess.run([case.entry0, *case.arguments], executable=LINEA,
                                      stdin=keys, stdout=out, stderr=subprocess.PIPE,
                                      cwd=folder, env=env, timeout=timeout)
            except subprocess.TimeoutExpired:
                check(False, f"no end within {timeout} s")
        with open(out_path, "rb") as f:
            output = f.read()
    problem = table.compare(case, proc.returncode, output)
    if problem and proc.stderr:
        problem += "\n  error output: " + proc.stderr.decode("latin-1")[-500:]
    check(not problem, f"{' '.join(case.arguments)}\n{problem}")


if __name__ == "__main__":
    main(["LINEA", "*LABELS"])
