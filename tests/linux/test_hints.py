"""What linea tells on standard error about a set-up that cannot work, as a newcomer meets
it, once each and never on standard output: with no LINEA_WIRING, what each COM address is
wired to (this machine's own kernel list; the program is given an address with no card, so
no serial device of the machine is opened); an rfc2217: server that answers no Telnet. (The
hints of the machine itself, an address or an IRQ with no card, are checked in
tests/vpc/hints_test.cpp and, as linea says them, in test_runs.py.)

    python3 test_hints.py LINEA
"""

import glob
import os
import socket
import threading
import time

from linea_host import NO_FIFO, Linea, check, opening, main

LINEA = None


def kernel_consoles():
    """The devices the kernel writes its console to, by name."""
    names = set()
    try:
        with open("/sys/class/tty/console/active") as f:
            names.update(f.readline().split())
    except OSError:
        pass
    try:
        with open("/proc/consoles") as f:
            names.update(line.split()[0] for line in f if line.split())
    except OSError:
        pass
    return names


def kernel_wiring():
    """What the kernel reports at the four COM addresses, as linea reads it (a console left
    alone)."""
    ports, consoles = {}, {}
    for folder in sorted(glob.glob("/sys/class/tty/ttyS*")):
        try:
            with open(os.path.join(folder, "port")) as f:
                port = int(f.readline().strip(), 16)
        except (OSError, ValueError):
            continue
        try:
            with open(os.path.join(folder, "type")) as f:
                kind = f.readline().strip()
        except OSError:
            kind = ""  # no type said: taken as a UART
        name = os.path.basename(folder)
        if kind != "0" and port not in ports and port not in consoles:
            (consoles if name in kernel_consoles() else ports)[port] = "/dev/" + name
    cards = [(0x3F8, 4), (0x2F8, 3), (0x3E8, 4), (0x2E8, 3)]
    return " ".join(f"{a:X},{irq}={ports.get(a, 'nothing')}" for a, irq in cards)


def test_without_the_setting_the_wiring_is_said():
    run = Linea(LINEA, ["2A0", "5", "9600", "N", "8", "1"], None)
    status, output = run.finish()
    errors = run.errors()
    check(status == 0, f"status {status} {errors}")
    check(output == opening("2A0,5,9600,N,8,1", NO_FIFO),
          f"the program's output as on DOS: {output!r}")
    cards = "the cards are at 3F8h on IRQ 4, 2F8h on IRQ 3, 3E8h on IRQ 4, 2E8h on IRQ 3"
    want = [
        "linea: LINEA_WIRING is not set, so the cards are wired as the kernel's serial ports "
        f"are: LINEA_WIRING='{kernel_wiring()}'",
        f"linea: the program writes to a UART at 2A0h, but no card is wired there; {cards}",
        f"linea: the program unmasks IRQ 5, but no card is jumpered to it; {cards}",
    ]
    check(errors == want, f"standard error:\n  got  {errors}\n  want {want}")


def serve(behaviour):
    """A TCP server for one connection: what it got, filled in as it comes."""
    server = socket.create_server(("127.0.0.1", 0))
    got = {"bytes": b"", "connected": None}

    def run():
        conn, _ = server.accept()
        got["connected"] = time.monotonic()
        if behaviour == "telnet":
            # A Telnet server that refuses the COM port option: it answers, so it is Telnet.
            conn.sendall(bytes([255, 254, 44]))  # IAC DONT COM-PORT-OPTION
        conn.settimeout(0.2)
        while True:
            try:
                data = conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            got["bytes"] += data
        conn.close()

    threading.Thread(target=run, daemon=True).start()
    return server.getsockname()[1], got


def test_an_rfc2217_server_that_speaks_no_telnet_is_said():
    port, got = serve("raw")
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=rfc2217:127.0.0.1:{port}")
    try:
        m = run.wait_error("answered no Telnet negotiation", timeout=10)
        said = time.monotonic()
    finally:
        status, _ = run.finish()
    check(got["connected"] is not None and said - got["connected"] >= 1.9,
          "said after the server had two seconds to answer")
    check(f"tcp:127.0.0.1:{port} is the line for it" in m.string, m.string)
    check(got["bytes"].startswith(b"\xff\xfb\x2c"), f"the negotiation went out: {got['bytes']!r}")
    check(len(run.errors()) == 1, f"said once: {run.errors()}")
    check(status == 0, f"status {status}")


def test_a_telnet_server_is_not_taken_for_a_raw_port():
    port, got = serve("telnet")
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=rfc2217:127.0.0.1:{port}")
    try:
        run.wait_error("refuses the COM port option")
        while got["connected"] is None or time.monotonic() < got["connected"] + 3:
            time.sleep(0.1)
    finally:
        status, _ = run.finish()
    check(not any("Telnet" in e for e in run.errors()), f"no raw-port hint: {run.errors()}")
    check(status == 0, f"status {status}")


if __name__ == "__main__":
    main(["LINEA"])
