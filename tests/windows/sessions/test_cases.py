"""The command-line table (tests/cases/cmdline.cases) on linea.exe under wine: every case
whose entry 0 names a file, run as tests/cases/check_linux.py runs build/linea (standard input
from /dev/null, standard output to a file, the table's files beside it, the card on a
loopback plug), with linea.exe copied beside them under the name of the case's entry 0 (its
extension made .EXE: C:\\LINEA.COM is LINEA.EXE), since a Windows program's name is its
file's; every byte of standard output and the exit status as the table has them. A case
with an empty entry 0 cannot be started on Windows and is left out. With no linea.exe in the
build every case is skipped.

    python3 test_cases.py WIN64_BUILD TEMPLATE
"""

import ntpath
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cases"))

import cases as table  # noqa: E402
import wine_session  # noqa: E402
from runner import check, each, main  # noqa: E402

WIN64 = TEMPLATE = None  # bound by main() from the command line


def exe_name(entry0):
    """The file name a Windows program started as entry0 has: its last part, the extension
    .EXE (upper case where the name is)."""
    base = ntpath.basename(entry0.replace("/", "\\"))
    stem = os.path.splitext(base)[0]
    return stem + (".EXE" if stem.isupper() else ".exe")


def startable():
    return [case for case in table.choose([]) if case.entry0]


@each(startable, lambda case: case.label)
def test_case(case, timeout=60):
    exe = os.path.join(WIN64, "linea.exe")
    if not os.path.exists(exe):
        raise unittest.SkipTest("no linea.exe in the Windows build")
    with tempfile.TemporaryDirectory(prefix="linea-case-") as folder:
        for name, data in table.load()[1].items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        program = os.path.join(folder, exe_name(case.entry0))
        shutil.copy(exe, program)
        out_path = os.path.join(folder, "OUT.TXT")
        env = dict(os.environ, LINEA_WIRING="3F8,4=loopback", TMPDIR=folder)
        with open(out_path, "wb") as out, open(os.devnull, "rb") as keys:
            try:
                proc = subprocess.run(wine_session.command(program, case.arguments, TEMPLATE),
                                      stdin=keys, stdout=out, stderr=subprocess.PIPE,
                                      cwd=folder, env=env, timeout=timeout)
            except subprocess.TimeoutExpired:
                check(False, f"no end within {timeout} s")
        with open(out_path, "rb") as f:
            output = f.read()
    problem = table.compare(case, proc.returncode, output)
    if problem and proc.stderr:
        problem += "\n  error output: " + proc.stderr.decode("latin-1")[-500:]
    check(not problem, f"{exe_name(case.entry0)} {' '.join(case.arguments)}\n{problem}")


if __name__ == "__main__":
    main(["WIN64", "TEMPLATE"], workers=6)
