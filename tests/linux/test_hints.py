"""What linea tells on standard error about a set-up that cannot work, as a newcomer meets
it, once each and never on standard output: with no LINEA_WIRING, what each COM address is
wired to (this machine's own kernel list; the program is given an address with no card, so
no serial device of the machine is opened); an rfc2217: server that answers no Telnet, a
tcp: server that speaks it; where a tcp-listen: line listens; and the usual first mistakes
on the command line (a port's name for the address, -h, a rate the program lacks). (The
hints of the machine itself, an address or an IRQ with no card, are checked in
tests/vpc/hints_test.cpp and, as linea says them, in test_runs.py.)

    python3 test_hints.py LINEA
"""

import glob
import os
import socket
import threading
import time

from linea_host import FIFO, NO_FIFO, REDIRECTED, Linea, check, opening, main
from runner import each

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
        REDIRECTED,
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
    check(len(run.said()) == 1, f"said once: {run.errors()}")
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


HELP_HINT = ("linea: the program refused its arguments (its usage is in Italian); linea --help "
             "explains them in English")


def port_hint(device, address, irq, com, rest="9600 N 8 1"):
    """What linea says of a port's name as the address; the kernel's console (this machine's
    own, as kernel_consoles() reads it; test_console.py sets it both ways) is never offered
    as the line."""
    head = "linea: the first argument is the card's I/O address in hex, not a port name: "
    usual = f"the card at COM{com}'s usual address, {address}h, IRQ {irq}"
    if os.path.basename(device) in kernel_consoles():
        return (f"{head}linea {address} {irq} {rest} is {usual}; {device} is the kernel's "
                f"console, which linea leaves alone: LINEA_WIRING='{address},{irq}=/dev/ttyUSB0' "
                "puts a USB adapter there")
    return (f"{head}LINEA_WIRING='{address},{irq}={device}' linea {address} {irq} {rest} puts "
            f"{device} on {usual}")


def baud_hint(typed, read=None):
    return (f"linea: the program has no rate of {typed} baud"
            + (f" (it reads {read})" if read else "")
            + ": the line runs at 9600; its rates are 300, 1200, 2400, 4800, 9600, 19200 and 38400")


WIRED = ("linea: the card at 3F8h is wired to nothing; LINEA_WIRING names its line, e.g. "
         "LINEA_WIRING='3F8,4=loopback'")


def no_script(path, why):
    return (f"linea: the program could not open its start-up script {path}: {why}; a script is "
            "a regular file, and a relative path starts from the folder linea runs in")


# The arguments, the status, and standard error after the program's own answer (first, for
# a run that reaches its port, that standard output is a file). The cards are wired to
# nothing, so no run reaches a device; standard output is the cmdline table's business
# (tests/cases), the same with the hints as without.
ARGUMENTS = [
    ("no_arguments", [], 1, [HELP_HINT]),
    ("dash_h", ["-h"], 1, [HELP_HINT]),
    ("a_device", ["/dev/ttyUSB0", "4", "9600", "N", "8", "1"], 1,
     [port_hint("/dev/ttyUSB0", "3F8", 4, 1), HELP_HINT]),
    ("the_second_kernel_port", ["/dev/ttyS1", "3", "19200", "E", "7", "1"], 1,
     [port_hint("/dev/ttyS1", "2F8", 3, 2, "19200 E 7 1"), HELP_HINT]),
    ("com1", ["COM1", "4", "9600", "N", "8", "1"], 1,
     [port_hint("/dev/ttyS0", "3F8", 4, 1), HELP_HINT]),
    ("com2_and_a_script", ["com2", "3", "9600", "N", "8", "1", "S.SET", "X"], 1,
     [port_hint("/dev/ttyS1", "2F8", 3, 2, "9600 N 8 1 S.SET X"), HELP_HINT]),
    ("com3_colon", ["COM3:", "4", "2400", "N", "8", "1"], 1,
     [port_hint("/dev/ttyS2", "3E8", 4, 3, "2400 N 8 1"), HELP_HINT]),
    ("com4_too_few", ["COM4", "3"], 1, [port_hint("/dev/ttyS3", "2E8", 3, 4), HELP_HINT]),
    ("a_tty_name", ["ttyACM0", "4", "9600", "N", "8", "1"], 1,
     [port_hint("/dev/ttyACM0", "3F8", 4, 1), HELP_HINT]),
    ("com5_is_no_port_name", ["COM5", "4", "9600", "N", "8", "1"], 1, [HELP_HINT]),
    ("an_address_out_of_range", ["1FF", "4", "9600", "N", "8", "1"], 1, [HELP_HINT]),
    ("a_wrong_irq", ["3F8", "6", "9600", "N", "8", "1"], 1, [HELP_HINT]),
    ("a_rate_past_16_bits", ["3F8", "4", "115200", "N", "8", "1"], 0,
     [REDIRECTED, baud_hint("115200", "49664"), WIRED]),
    ("a_rate_the_table_lacks", ["3F8", "4", "57600", "N", "8", "1"], 0,
     [REDIRECTED, baud_hint("57600"), WIRED]),
    ("a_rate_it_has", ["3F8", "4", "038400", "N", "8", "1"], 0, [REDIRECTED, WIRED]),
    ("a_missing_script", ["3F8", "4", "9600", "N", "8", "1", "NONE.SET"], 1,
     [REDIRECTED, WIRED, no_script("NONE.SET", "No such file or directory")]),
    ("a_folder_as_the_script", ["3F8", "4", "9600", "N", "8", "1", "/", "X"], 1,
     [REDIRECTED, WIRED, no_script("/", "it is a folder")]),
    ("a_device_as_the_script", ["3F8", "4", "9600", "N", "8", "1", "/dev/null"], 1,
     [REDIRECTED, WIRED, no_script("/dev/null", "it is not a regular file (a FIFO, a device)")]),
]


@each(ARGUMENTS, lambda case: case[0])
def test_the_usual_first_mistakes_are_hinted(case):
    name, args, status_wanted, want = case
    run = Linea(LINEA, args, "3F8,4=nothing")
    status, output = run.finish()
    check(status == status_wanted, f"status {status}")
    check(b"linea:" not in output, f"nothing of linea's own on standard output: {output!r}")
    check(run.errors() == want, f"standard error:\n  got  {run.errors()}\n  want {want}")


def telnet_server(opening):
    """A TCP server for one connection that sends `opening` at once, then takes what comes;
    gives its port."""
    server = socket.create_server(("127.0.0.1", 0))

    def run():
        conn, _ = server.accept()
        for part in opening:
            conn.sendall(part)
            time.sleep(0.2)
        conn.settimeout(5)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
        conn.close()

    threading.Thread(target=run, daemon=True).start()
    return server.getsockname()[1]


TELNET = "rfc2217:127.0.0.1:{port} is the line for it"
# What the server sends first (in parts, apart in time), and whether linea takes it for
# Telnet.
OPENINGS = [
    ("will_sga", [bytes([255, 251, 3])], True),
    ("do_com_port_in_two_parts", [bytes([255]), bytes([253, 44])], True),
    ("a_greeting", [b"hello\r\n", bytes([255, 251, 3])], False),
    ("iac_iac_is_data", [bytes([255, 255, 65])], False),
]


@each(OPENINGS, lambda case: case[0])
def test_a_tcp_server_that_speaks_telnet_is_said(case):
    name, opening, telnet = case
    port = telnet_server(opening)
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=tcp:127.0.0.1:{port}")
    try:
        if telnet:
            run.wait_error("opens with Telnet negotiation")
        else:
            time.sleep(1.0)
    finally:
        status, _ = run.finish()
    said = [e for e in run.errors() if "Telnet" in e]
    want = [f"linea: the card at 3F8h: the server of tcp:127.0.0.1:{port} opens with Telnet "
            "negotiation, which the program gets as data; if it is a serial server speaking "
            f"Telnet (RFC 2217), {TELNET.format(port=port)}"] if telnet else []
    check(said == want, f"said once, or not at all: {said}")
    check(status == 0, f"status {status}")


def test_a_listening_line_says_where():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], f"3F8,4=tcp-listen:{port}")
    try:
        run.wait_error("waits for a peer")
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            run.wait_error("has a peer")
    finally:
        status, _ = run.finish()
    check(run.said()[0] == f"linea: the card at 3F8h waits for a peer on 127.0.0.1:{port}",
          f"where, first: {run.errors()}")
    check(sum("waits for a peer" in e for e in run.errors()) == 1, f"once: {run.errors()}")
    check(status == 0, f"status {status}")


# Where standard output goes, and whether linea says that it is no terminal (once, first).
OUTPUTS = [("a_file", True), ("a_pipe", True), ("dev_null", True), ("a_terminal", False)]


@each(OUTPUTS, lambda case: case[0])
def test_output_that_is_no_terminal_is_said_once(case):
    import pty
    name, said = case
    got, reader, out = bytearray(), None, None
    if name == "a_pipe" or name == "a_terminal":
        if name == "a_pipe":
            far, out = os.pipe()
        else:
            far, out = pty.openpty()

        def read():
            while True:
                try:
                    data = os.read(far, 4096)
                except OSError:  # a pty whose other end has closed
                    return
                if not data:
                    return
                got.extend(data)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
    elif name == "dev_null":
        out = os.open(os.devnull, os.O_WRONLY)
    run = Linea(LINEA, ["3F8", "4", "9600", "N", "8", "1"], "3F8,4=loopback", stdout=out)
    if out is not None:
        os.close(out)
    run.type(b"abc")
    time.sleep(0.3)  # back through the plug before END
    status, output = run.finish()
    if reader:
        reader.join(5)
        output = bytes(got)
    check(status == 0, f"status {status} {run.errors()}")
    check(run.errors() == ([REDIRECTED] if said else []), f"standard error: {run.errors()}")
    if name in ("a_file", "a_pipe"):
        # The bytes are as they were: the notice is standard error's alone.
        want = opening("3F8,4,9600,N,8,1", FIFO) + b"abc"
        check(output == want, f"standard output\n  got  {output!r}\n  want {want!r}")
    if name == "a_terminal":
        check(b"abc" in output and b"linea:" not in output, f"the screen: {output!r}")


if __name__ == "__main__":
    main(["LINEA"])
