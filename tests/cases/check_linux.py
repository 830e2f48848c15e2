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

import cases as table


def run_case(linea, case, files, timeout=20):
    with tempfile.TemporaryDirectory(prefix="linea-case-") as folder:
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        out_path = os.path.join(folder, "OUT.TXT")
        env = dict(os.environ, LINEA_WIRING="3F8,4=loopback")
        with open(out_path, "wb") as out, open(os.devnull, "rb") as keys:
            try:
                proc = subprocess.run([case.entry0, *case.arguments], executable=linea,
                                      stdin=keys, stdout=out, stderr=subprocess.PIPE,
                                      cwd=folder, env=env, timeout=timeout)
            except subprocess.TimeoutExpired:
                return f"no end within {timeout} s"
        with open(out_path, "rb") as f:
            output = f.read()
        problem = table.compare(case, proc.returncode, output)
        if problem and proc.stderr:
            problem += "\n  error output: " + proc.stderr.decode("latin-1")[-500:]
        return problem


def main(argv):
    linea = os.path.abspath(argv[1])
    if not os.access(linea, os.X_OK):
        print(f"FAIL: no Linux program at {linea} (is it built?)")
        return 1
    cases, files = table.load()
    chosen = table.choose(cases, set(argv[2:]))
    if chosen is None:
        return 2
    return table.report(chosen, [run_case(linea, case, files) for case in chosen])

if __name__ == "__main__":
    sys.exit(main(sys.argv))
