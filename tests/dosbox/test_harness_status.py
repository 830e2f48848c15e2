"""The harness itself: every byte value of standard output comes back as written, and the
exit status comes back exactly, across the whole range (one DOSBox per status).

    python3 test_harness_status.py LINEA.COM BUILD_DIR   (BUILD_DIR holds EXITCODE.COM)
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import dosbox_harness as dosbox  # noqa: E402
from runner import check, each, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
STATUSES = [0, 1, 2, 9, 10, 99, 127, 128, 200, 254, 255]


@each(STATUSES, lambda status: f"status {status}")
def test_status(status):
    result = dosbox.DosRun(os.path.join(BUILD, "EXITCODE.COM")).run(str(status))
    check(result.status == status and result.stdout == bytes(range(256)), result.describe())
    return f"{result.seconds:.2f} s"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
