"""LINEA.COM's start-up on DOS: the argument vector from the command tail (blanks, tabs,
double quotes), and the refusal to run in less than 64 KB. Each run in a DOSBox of its own.

    python3 test_start_up.py LINEA.COM BUILD_DIR   (BUILD_DIR holds HOLDMEM.COM)

A processor older than the 386 cannot be had in DOSBox (its oldest is a 386); the check
that refuses one is assembled as 8086 code (.arch i8086 in platform/dos/start.S).
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
from runner import check, each, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
RUNNING = "{banner}{help}3F8,4,9600,E,8,1\\r\\n\\r\\n{fifo}"

# (what it shows, the command line after LINEA, before it, status, expected output)
CASES = [
    ("quoted words are words", '"3f8" "4" 9600 "e" 8 1 E.SET X', [], 0, RUNNING),
    ("tabs separate words", "3f8\t4\t9600\te 8 1 E.SET\tX", [], 0, RUNNING),
    ("blanks between quotes stay in the word", '"3f8 4" 9600 e 8 1 E.SET X', [], 1,
     "{banner}\\r\\nNumero IRQ errato ! (9600)\\r\\n{usage}"),
    ("quotes inside a word", '3f8 4 96"00 e" 8 1 E.SET X', [], 1,
     "{banner}\\r\\nParita' errata ! )8)\\r\\n{usage}"),
    ("an empty quoted word is a word", '"" 4 9600 e 8 1', [], 1,
     "{banner}\\r\\nIndirizzo errato ! (0)\\r\\n{usage}"),
    ("less than 64 KB is refused", "3f8 4 9600 e 8 1 E.SET X", ["HOLDMEM"], 1,
     "Not enough memory\\r\\n"),
]


@each(CASES, lambda case: case[0])
def test_start_up(case):
    _, arguments, before, status, output = case
    run = dosbox.DosRun(COM)
    run.add_program(os.path.join(BUILD, "HOLDMEM.COM"))
    run.add_file("E.SET", b"")
    run.before(*before)
    result = run.run(arguments)
    expected = table.expand(output)
    check(result.status == status and result.stdout == expected,
          f"LINEA {arguments}\n  expected status {status}, output {expected!r}\n"
          f"{result.describe()}")


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
