"""Runs RXTRACE.COM in DOSBox against a peer that answers its requests ('1', '4', 'G': send
1, 4, 16 bytes) and prints the instruction counts it took with the trap flag.

    python3 trace.py RXTRACE.COM
"""

import os
import re
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "dosbox"))

import dosbox_harness as dosbox  # noqa: E402

ANSWERS = {ord("1"): 1, ord("4"): 4, ord("G"): 16}


def main(argv):
    run = dosbox.DosRun(argv[1])
    run.config("cpu", "core", "normal")
    peer = run.serial_peer(1)

    def answer():
        seen = 0
        while True:
            if not peer.wait_for(b"\xff\x03", 30):
                return
            data = peer.received()
            start = data.find(b"\xff\x03") + 2
            for byte in data[max(start, seen):]:
                if byte in ANSWERS:
                    peer.send(bytes(range(0x30, 0x30 + ANSWERS[byte])))
            seen = len(data)
            if seen and data.count(b"G"):
                return
            threading.Event().wait(0.05)

    threading.Thread(target=answer, daemon=True).start()
    result = run.run("", timeout=60)
    lines = re.findall(rb"rxtrace (\w+) ([\d ]+)", result.stdout or b"")
    if not lines:
        print(f"rxtrace gave nothing\n{result.describe()[:2000]}")
        return 1
    v = {k.decode(): [int(x) for x in vals.split()] for k, vals in lines}
    got = v["entry_bytes"]
    e1, e4, e16 = v["entry_1"][0], v["entry_4"][0], v["entry_16"][0]
    n = v["drain_bytes"][0]
    script = v["drain_script"][0] * 65536 + v["drain_script"][1]
    loop = v["drain_loop"][0] * 65536 + v["drain_loop"][1]
    print(f"receive interrupt, entry to IRET, executed (trap flag): {e1} instructions with "
          f"{got[0]} byte waiting, {e4} with {got[1]}, {e16} with {got[2]}")
    if got[1] > got[0]:
        print(f"  per further FIFO byte: {(e4 - e1) / (got[1] - got[0]):.2f} "
              f"(1 to {got[1]} bytes), {(e16 - e1) / (got[2] - got[0]):.2f} (1 to {got[2]})")
    print(f"drain of {n} bytes to a file (DOS not counted): script's "
          f"{script / n:.2f} instructions a byte, the loop's {loop / n:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
