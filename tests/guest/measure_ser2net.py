"""What the device behind ser2net sees of linea's rfc2217: line: ser2net (this machine's,
with its gensio modules) runs in the test guest on /dev/ttyS1, linea here sends a dial
string and then @D0 (or @R1, the text, @R0) through QEMU's user network, and QEMU's trace
shows whether every character reached the UART before the MCR write and whether TEMT was
read between them. A measurement for docs/design.md, not a test: RFC 2217 says nothing of
when a server applies SET-CONTROL, so linea promises only the order in the stream.

    python3 tests/guest/measure_ser2net.py build/linea build/guest [RUNS]
"""

import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402

CONFIG = b"""connection: &ttyS1
  accepter: telnet(rfc2217),tcp,7000
  connector: serialdev,/dev/ttyS1,9600n81,local
"""
SCRIPTS = {"D": b"ATDT5551234\r\n@D0\r\n", "R": b"@R1\r\nATDT5551234\r\n@R0\r\n"}


def main(linea, guest_dir, runs=5):
    ser2net = "/usr/sbin/ser2net"
    modules = [m for name in ("serialdev", "net", "telnet")
               for m in glob.glob(f"/usr/libexec/*/gensio/*/libgensio_{name}.so")]
    files = {"/t/ser2net.yaml": CONFIG, "/etc/hosts": b"127.0.0.1 localhost\n"}
    for f in ("/etc/protocols", "/etc/services"):
        files[f] = open(f, "rb").read()
    g = guest.Guest(guest_dir, linea, files, programs=[ser2net] + modules, forward=7000)
    work = tempfile.mkdtemp(prefix="linea-ser2net-")
    try:
        g.boot()
        g.run(f"mkdir -p /var/lock /var/run; ({ser2net} -n -c /t/ser2net.yaml >/tmp/s.log 2>&1 &);"
              " sleep 1")
        print(f"ser2net {subprocess.run([ser2net, '-v'], capture_output=True, text=True).stdout.split()[-1]}"
              f" in the guest, {time.strftime('%Y-%m-%d')}; {runs} runs a row")
        print("| script | rate | runs with text written to the UART after the MCR write |"
              " runs without TEMT read before it |")
        print("|---|---|---|---|")
        for level in "DR":
            script = os.path.join(work, f"{level}.set")
            with open(script, "wb") as f:
                f.write(SCRIPTS[level])
            bit = guest.MCR_DTR if level == "D" else guest.MCR_RTS
            for rate in (300, 9600, 38400):
                late = no_temt = 0
                for _ in range(runs):
                    mark = g.mark()
                    env = dict(os.environ, LINEA_WIRING=f"3F8,4=rfc2217:127.0.0.1:{g.forwarded}")
                    subprocess.run([linea, "3F8", "4", str(rate), "N", "8", "1", script, "X"],
                                   env=env, capture_output=True, timeout=60,
                                   stdin=subprocess.DEVNULL)
                    time.sleep(0.5)
                    g.received(0.3)
                    problems = guest.order_problems(guest.story(g.trace_since(mark)),
                                                    guest.TEXT.encode(), bit)
                    late += any("came before the text's end" in p for p in problems)
                    no_temt += any("no Line Status read" in p for p in problems)
                name = "ATDT5551234 CR @D0" if level == "D" else "@R1 ATDT5551234 CR @R0"
                print(f"| {name} | {rate} | {late} | {no_temt} |", flush=True)
    finally:
        g.close()
        for f in glob.glob(os.path.join(work, "*")):
            os.remove(f)
        os.rmdir(work)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5)
