"""LINEA.COM meets DOS's critical error on FreeDOS under QEMU: its start-up script is on a
drive with no disk (B:), so the open raises int 24h and FreeCOM's own prompt asks, answered
through QEMU's monitor. Abort (which LINEA makes Fail where Fail is allowed), Fail, Retry
then Fail or Abort, Ignore then Fail: the script is missing, the run ends with status 1, and
IVTPROBE.COM's vectors and masks after the run are those before it.

    python3 test_critical_error.py LINEA.COM BUILD_DIR   (BUILD_DIR holds IVTPROBE.COM, POWEROFF.COM)
"""

import os
import sys
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, each, main  # noqa: E402
from test_irq_lines import probe_problems  # noqa: E402  (DOSBox's)

COM = BUILD = None  # bound by main() from the command line

PROMPT = b"(A)bort, (I)gnore, (R)etry, (F)ail?"
EXPECTED = table.expand("{banner}{help}3F8,4,9600,N,8,1\\r\\n\\r\\n{fifo}") + \
    b"\r\nNon esiste il file B:\\S.SET\r\n"
# Ignore lets DOS go on to its next read of the drive, which fails and asks again.
ANSWERS = [["a"], ["f"], ["r", "f"], ["r", "r", "a"], ["i", "f"]]


def prompts(run):
    return sum(line.count(PROMPT) for line in run.screen())


@each(ANSWERS, lambda answers: f"answered {' then '.join(answers)}: script missing, status 1, "
                               "vectors and masks as before")
def test_critical_error(answers):
    run = qemu.QemuRun(COM, BUILD)
    run.add_program(os.path.join(BUILD, "IVTPROBE.COM"))
    run.before("IVTPROBE > A:\\BEFORE.TXT")
    run.after("IVTPROBE > A:\\AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")
    run.empty_drive_b()
    run.serial(0x3F8, 4)
    run.start("3f8 4 9600 n 8 1 B:\\S.SET X")
    problems = []
    for n, answer in enumerate(answers, 1):
        if not run.wait_for_screen(PROMPT, 20) or not wait_count(run, n, 20):
            problems.append(f"prompt {n} never showed:\n" +
                            b"\n".join(line.rstrip() for line in run.screen()).decode("latin-1"))
            break
        run.send_key(answer)
    result = run.wait(30)
    if result.timed_out or result.status != 1 or result.stdout != EXPECTED:
        problems.append(f"expected status 1 and {EXPECTED!r}\n{result.describe()[:2000]}")
    problems += probe_problems(result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT"))
    check_problems(problems)


def wait_count(run, n, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if prompts(run) >= n:
            return True
        time.sleep(0.05)
    return False


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=3)
