"""The harness itself: every byte value of standard output comes back as written, and the
exit status comes back exactly, across the whole range (one DOSBox per status).

    python3 test_harness_status.py LINEA.COM BUILD_DIR   (BUILD_DIR holds EXITCODE.COM)
"""

import os
import sys

import dosbox_harness as dosbox

STATUSES = [0, 1, 2, 9, 10, 99, 127, 128, 200, 254, 255]


def main(argv):
    exitcode = os.path.join(argv[2], "EXITCODE.COM")

    def one(status):
        return dosbox.DosRun(exitcode).run(str(status))

    results = dosbox.run_all([lambda s=s: one(s) for s in STATUSES])
    failed = 0
    for status, result in zip(STATUSES, results):
        if result.status != status or result.stdout != bytes(range(256)):
            failed += 1
            print(f"FAIL status {status}:\n{result.describe()}")
        else:
            print(f"ok   status {status} ({result.seconds:.2f} s)")
    seconds = sorted(r.seconds for r in results)
    print(f"median run {seconds[len(seconds) // 2]:.2f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
