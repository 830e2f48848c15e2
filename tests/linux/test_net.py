"""build/linea on its network lines, against real servers on 127.0.0.1:

  formats   rfc2217: to ser2net serving a pty: the pty's termios after the program set the
            port up, for each rate of the table (an unknown rate runs at 9600) and for 8N1,
            7E1, 7O2, 8E2
  rfc2217   a script reaches the pty byte for byte (FFh and Telnet's own codes included),
            bytes from the pty are shown, typed keys reach it; the redirected output is the
            one LINEA.COM writes for the same session
  nvt       rfc2217: to a server that refuses BINARY, each direction on its own: CR NUL
            for a bare CR both ways, the trace the card's own bytes
  modem     @D and @R of a script reach python3-serial's RFC 2217 server as DTR and RTS
  tcp       tcp: to a raw listener and to ser2net in raw mode, both ways
  listen    tcp-listen: before any peer, a peer both ways, a second one turned away, the
            peer leaving (said once, the run goes on), a new peer
  refused   a line that cannot be opened: one line on standard error naming the card, the
            line and the reason, status 1; a malformed line refused before any output

    python3 test_net.py LINEA GROUP
"""

import concurrent.futures
import os
import re
import shutil
import socket
import tempfile
import termios
import time

import netline as net
from runner import check_part, group, main

LINEA = None  # build/linea, bound by main()

ALL_BYTES = bytes(range(256))
# A script sends each byte but LF (dropped) and '@' (a command); the pause at its end lets
# the far end's bytes come in before X ends the run.
SCRIPT_DATA = bytes(b for b in ALL_BYTES if b not in (0x0A, 0x40))
SCRIPT = SCRIPT_DATA + b"@P1500\r"
# From the far end: every byte, Telnet's IAC sequences among them, a line feed at the end.
FAR = ALL_BYTES + b"\xff\xff\xff\xfa\x2c\x07\xff\xf0 end\n"
SETTLE_S = 0.4  # past the program's 100 ms settling after it opened the port
CLEAR = b"\x1b[H\x1b[2J"  # the screen cleared at the start, when the output is a terminal


# ---- formats ----

FORMATS = [(rate, "N", 8, 1) for rate in net.RATES] + [
    (9600, "E", 7, 1), (2400, "O", 7, 2), (19200, "E", 8, 2), (300, "O", 7, 2)]


PARITY_CODES = {"N": 1, "O": 2, "E": 3}
STOP_CODES = {1: 1, 2: 2}


def one_format(linea, rate, parity, data, stop, expect_rate=None):
    """The pty keeps the rate, the stop bits and PARODD; the Linux pty driver holds every
    pty at CS8 without PARENB, so the data size and parity are read on the wire to ser2net
    (the last SET-DATASIZE and SET-PARITY) and in ser2net's answers."""
    peer = net.Pty()
    server = net.Ser2net(peer.name)
    tap = net.Tap(server.port)
    run = net.Linea(linea, f"3F8,4=rfc2217:127.0.0.1:{tap.port}",
                    f"3F8 4 {rate} {parity} {data} {stop}")
    rate = expect_rate or rate
    want = (rate, stop, parity == "O")

    def on_pty():
        r, _, p, s = peer.settings()
        odd = bool(termios.tcgetattr(peer.master)[2] & termios.PARODD)
        return (r, s, odd)

    try:
        matched = net.wait_until(lambda: on_pty() == want, 10)
        got = on_pty()
        time.sleep(0.1)
        status, _, err = run.finish()
    finally:
        tap.close()
        server.close()
        peer.close()
    problems = []
    if not matched:
        problems.append(f"the pty is at (rate, stop bits, odd) {got}, expected {want}")
    sent_list = net.com_port_commands(tap.to_server)
    sent = dict(sent_list)
    # The several register writes of the port set-up (DLAB, DLL, DLM, LCR) go out as one
    # setting, not as the formats they pass through.
    for command in (1, 2, 3, 4):
        if [c for c, _ in sent_list].count(command) != 1:
            problems.append(f"COM-PORT command {command} sent "
                            f"{[c for c, _ in sent_list].count(command)} times")
    answered = dict(net.com_port_commands(tap.to_client))
    expect = {1: rate.to_bytes(4, "big"), 2: bytes([data]), 3: bytes([PARITY_CODES[parity]]),
              4: bytes([STOP_CODES[stop]])}
    for command, value in expect.items():
        if sent.get(command) != value:
            problems.append(f"last COM-PORT command {command} sent {sent.get(command)!r}, "
                            f"expected {value!r}")
        if answered.get(100 + command) != value:
            problems.append(f"ser2net answered {command} with {answered.get(100 + command)!r}")
    if status != 0:
        problems.append(f"status {status}; error output {err!r}")
    return problems


@group
def formats():
    cases = [(r, p, d, s, None) for r, p, d, s in FORMATS] + [(110, "N", 8, 1, 9600)]
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        results = list(pool.map(lambda c: one_format(LINEA, *c), cases))
    for (r, p, d, s, e), problems in zip(cases, results):
        check_part(f"rfc2217 {r} {d}{p}{s} on the pty", problems)


# ---- a whole session over RFC 2217 ----

def session(linea, wiring, far_end, arguments="3F8 4 38400 N 8 1", keys=b"k\xff\x00z"):
    """Runs linea with SCRIPT and X on the wiring; far_end(run) sends FAR once the line is
    up and gives back what the far end heard. Returns problems."""
    run = net.Linea(linea, wiring, arguments + " S.SET X", files={"S.SET": SCRIPT})
    heard = far_end(run)
    status, out, err = run.finish(close_keys=False)
    problems = []
    expected = net.opening(arguments) + net.shown(FAR)
    if status != 0:
        problems.append(f"status {status}; error output {err!r}")
    if out != expected:
        at = next((i for i, (a, b) in enumerate(zip(out, expected)) if a != b),
                  min(len(out), len(expected)))
        problems.append(f"standard output differs from byte {at} ({len(out)} bytes, expected "
                        f"{len(expected)}): {out[at:at + 40]!r} for {expected[at:at + 40]!r}")
    if heard != SCRIPT_DATA:
        problems.append(f"the far end heard {len(heard)} bytes, expected {len(SCRIPT_DATA)}: "
                        f"{heard[:60]!r}...")
    return problems


@group
def rfc2217():
    peer = net.Pty()
    server = net.Ser2net(peer.name)
    try:
        def far_end(run):
            # The program's rate reaching the pty says the port is up.
            if not net.wait_until(lambda: peer.settings()[0] == 38400, 10):
                return b"(the rate never reached the pty)"
            time.sleep(SETTLE_S)
            peer.write(FAR)
            return peer.read_for(5, want=len(SCRIPT_DATA))

        problems = session(LINEA, f"3F8,4=rfc2217:127.0.0.1:{server.port}", far_end)
    finally:
        server.close()
        peer.close()
    check_part("rfc2217 to ser2net: script byte for byte, far end's bytes shown",
                         problems)

    # Typed keys, IAC among them, interactively.
    peer = net.Pty()
    server = net.Ser2net(peer.name)
    try:
        run = net.Linea(LINEA, f"3F8,4=rfc2217:127.0.0.1:{server.port}", "3F8 4 9600 N 8 1")
        problems = []
        if not net.wait_until(lambda: peer.settings()[0] == 9600, 10):
            problems.append("the rate never reached the pty")
        keys = b"AT\r\xff\xfa\x01~"
        run.type(keys)
        heard = peer.read_for(5, want=len(keys))
        status, _, err = run.finish()
        if heard != keys:
            problems.append(f"the pty heard {heard!r}, expected {keys!r}")
        if status != 0:
            problems.append(f"status {status}; error output {err!r}")
    finally:
        server.close()
        peer.close()
    check_part("rfc2217 to ser2net: typed keys reach the pty", problems)
    rfc2217_without_answers(LINEA, refuse=False)
    rfc2217_without_answers(LINEA, refuse=True)


# What the client offers first: WILL COM-PORT-OPTION, WILL and DO BINARY, WILL and DO SGA.
OFFERS = b"\xff\xfb\x2c\xff\xfb\x00\xff\xfb\x03\xff\xfd\x00\xff\xfd\x03"


def rfc2217_without_answers(linea, refuse):
    """A server that never answers (or only refuses COM-PORT-OPTION): nothing waits for it,
    bytes pass both ways with FFh doubled, and no setting is sent without the option."""
    listener, port = net.server()
    escaped = SCRIPT_DATA.replace(b"\xff", b"\xff\xff")

    def far_end(run):
        conn = net.accepted(listener)
        if conn is None:
            return b"(linea never connected)"
        with conn:
            if refuse:
                conn.sendall(b"\xff\xfe\x2c")  # DONT COM-PORT-OPTION
            time.sleep(SETTLE_S)
            conn.sendall(FAR.replace(b"\xff", b"\xff\xff"))
            heard = net.recv_all(conn, len(OFFERS) + len(escaped))
        if not heard.startswith(OFFERS) or heard[len(OFFERS):] != escaped:
            return b"(on the wire) " + heard
        return SCRIPT_DATA

    errors = []

    def far_end_kept(run):
        heard = far_end(run)
        errors.append(run)
        return heard

    try:
        problems = session(linea, f"3F8,4=rfc2217:127.0.0.1:{port}", far_end_kept)
    finally:
        listener.close()
    err = errors[0].error() if errors else ""
    said = err.count("refuses the COM port option")
    if said != (1 if refuse else 0):
        problems.append(f"standard error {err!r}")
    name = "a server that refuses COM-PORT-OPTION" if refuse else "a server that never answers"
    check_part(f"rfc2217 to {name}: bytes pass both ways", problems)


# ---- Telnet without BINARY ----

# The server's refusals, each direction on its own: DONT BINARY for what linea sends, WONT
# BINARY for what the server sends; and what crosses the wire each way without it.
NVT_CASES = [
    # (name, what the server says, linea sends text, the server sends text)
    ("refused both ways", b"\xff\xfe\x00\xff\xfc\x00", True, True),
    ("refused for what linea sends", b"\xff\xfe\x00\xff\xfb\x00", True, False),
    ("refused for what the server sends", b"\xff\xfd\x00\xff\xfc\x00", False, True),
]
# Typed: X, Enter, Y, Enter, Ctrl-J (LF), Z. From the server: a CR as CR NUL, then CR LF.
NVT_KEYS = b"X\rY\r\nZ"
NVT_FROM_SERVER = b"A\r\x00B\r\nC"


def as_text(data):
    """Telnet's text form of data: a CR not before an LF as CR NUL."""
    return re.sub(rb"\r(?!\n)", b"\r\x00", data)


def read_until(conn, heard, enough, seconds):
    """What the server has heard, read on until enough(heard), the peer's close or the time."""
    conn.settimeout(0.5)
    end = time.monotonic() + seconds
    while time.monotonic() < end and not enough(heard):
        try:
            got = conn.recv(65536)
        except OSError:
            continue
        if not got:
            break
        heard += got
    return heard


def one_nvt(linea, name, refusal, text_out, text_in):
    """Returns problems: a server that agrees to COM-PORT-OPTION and refuses BINARY."""
    listener, port = net.server()
    folder = tempfile.mkdtemp(prefix="linea-nvt-")
    trace = os.path.join(folder, "trace.txt")
    run = net.Linea(linea, f"3F8,4=rfc2217:127.0.0.1:{port}", "3F8 4 9600 N 8 1",
                    folder=folder, env={"LINEA_TRACE": trace})
    problems, heard = [], b""
    want_sent = as_text(NVT_KEYS) if text_out else NVT_KEYS
    conn = net.accepted(listener)
    try:
        if conn is None:
            problems.append("linea never connected")
        else:
            # The refusal, then DO COM-PORT-OPTION: linea's answer to the option (its
            # settings) shows that it has read the refusal before anything is typed.
            accepted_at = time.monotonic()
            conn.sendall(refusal + b"\xff\xfd\x2c")
            heard = read_until(conn, heard, net.com_port_commands, 10)
            if not net.com_port_commands(heard):
                problems.append(f"{name}: linea never answered DO COM-PORT-OPTION")
            # What the server sends falls after the program's settling.
            time.sleep(max(0.0, accepted_at + SETTLE_S - time.monotonic()))
            conn.sendall(NVT_FROM_SERVER.replace(b"\xff", b"\xff\xff"))
            run.type(NVT_KEYS)
            heard = read_until(conn, heard, lambda h: len(net.telnet_data(h)) >= len(want_sent), 5)
    finally:
        status, out, err = run.finish()
        if conn is not None:
            conn.close()
        listener.close()
    sent = net.telnet_data(heard)
    if sent != want_sent:
        problems.append(f"{name}: the server got {sent!r}, want {want_sent!r}")
    card_got = NVT_FROM_SERVER.replace(b"\r\x00", b"\r") if text_in else NVT_FROM_SERVER
    want_out = net.opening("3F8 4 9600 N 8 1") + net.shown(card_got)
    if out != want_out:
        problems.append(f"{name}: standard output ends {out[-16:]!r}, want {want_out[-16:]!r}")
    if status != 0:
        problems.append(f"{name}: status {status}; {err!r}")
    # The trace is the card's line: the card's bytes as the UART sent and got them, not
    # Telnet's encoding of them.
    try:
        with open(trace) as f:
            events = [line.split(None, 1)[1].strip() for line in f.readlines()[1:]]
    except OSError:
        events = []
    tx = bytes(int(e.split()[1], 16) for e in events if e.startswith("tx "))
    rx = bytes(int(e.split()[1], 16) for e in events if e.startswith("rx "))
    if tx != NVT_KEYS or rx != card_got:
        problems.append(f"{name}: the trace has tx {tx!r} rx {rx!r}")
    shutil.rmtree(folder, ignore_errors=True)
    return problems


@group
def nvt():
    """rfc2217: to a server that refuses BINARY: in each direction without it, a bare CR
    goes as CR NUL (CR LF as it is) and a CR NUL comes in as CR; the trace shows the card's
    own bytes."""
    problems = []
    for case in NVT_CASES:
        problems += one_nvt(LINEA, *case)
    check_part("rfc2217 without BINARY: CR NUL each way, the trace the card's", problems)


# ---- DTR and RTS ----

@group
def modem():
    server = net.Rfc2217LoopServer()
    script = b"@P300\r@D0\r@P300\r@R0\r@P300\r@D1\r@P300\r@R1\r@P300\r"
    try:
        run = net.Linea(LINEA, f"3F8,4=rfc2217:127.0.0.1:{server.port}",
                        "3F8 4 9600 N 8 1 M.SET X", files={"M.SET": script})
        status, _, err = run.finish(close_keys=False)
        log = server.text()
    finally:
        server.close()
    changes = [line.split("changed ")[1].strip() for line in log.splitlines()
               if "changed DTR" in line or "changed RTS" in line]
    # The port set-up turns both on; then the script's four changes in order.
    want = ["DTR to active", "RTS to active", "DTR to inactive", "RTS to inactive",
            "DTR to active", "RTS to active"]
    problems = []
    if status != 0:
        problems.append(f"status {status}; error output {err!r}")
    if changes[-len(want):] != want:
        problems.append(f"the server saw {changes}, expected to end with {want}\n{log[-2000:]}")
    check_part("rfc2217: DTR and RTS reach python3-serial's server", problems)


# ---- raw TCP ----

@group
def tcp():
    listener, port = net.server()

    def far_end(run):
        conn = net.accepted(listener)
        if conn is None:
            return b"(linea never connected)"
        with conn:
            time.sleep(SETTLE_S)
            conn.sendall(FAR)
            return net.recv_all(conn, len(SCRIPT_DATA))

    try:
        check_part("tcp: to a listener, both ways",
                              session(LINEA, f"3F8,4=tcp:127.0.0.1:{port}", far_end))
    finally:
        listener.close()

    peer = net.Pty()
    server = net.Ser2net(peer.name, mode="", initial="38400n81")
    try:
        def far_end_pty(run):
            # The connection opens the pty; nothing tells when, so wait past the settling.
            time.sleep(SETTLE_S + 0.4)
            peer.write(FAR)
            return peer.read_for(5, want=len(SCRIPT_DATA))

        check_part("tcp: to ser2net in raw mode, both ways",
                              session(LINEA, f"3F8,4=tcp:localhost:{server.port}", far_end_pty))
    finally:
        server.close()
        peer.close()
    tcp_closed(LINEA)


def tcp_closed(linea):
    """The server closes the connection mid-run on a line wired ",once": said once, the
    line goes quiet, the run goes on until END (test_comeback.py: lines that come back)."""
    listener, port = net.server()
    run = net.Linea(linea, f"3F8,4,once=tcp:127.0.0.1:{port}", "3F8 4 9600 N 8 1")
    problems = []
    try:
        conn, _ = listener.accept()
        time.sleep(SETTLE_S)
        conn.sendall(b"bye\n")
        time.sleep(0.2)
        conn.close()
    except OSError:
        problems.append("linea never connected")
    listener.close()
    if not run.wait_error("closed the connection"):
        problems.append("the closed connection was not said")
    run.type(b"into nothing")
    time.sleep(0.3)
    if run.proc.poll() is not None:
        problems.append("the run ended when the connection closed")
    status, out, err = run.finish()
    if status != 0 or out != net.opening("3F8 4 9600 N 8 1") + net.shown(b"bye\n"):
        problems.append(f"status {status}, output ending {out[-30:]!r}")
    if len(net.said(err).splitlines()) != 1:
        problems.append(f"standard error {err!r}: one line expected")
    check_part("tcp,once: the server closes mid-run", problems)


# ---- tcp-listen ----

def listening_addresses(port):
    """The local addresses the kernel has a TCP listener on at this port (IPv4 and IPv6)."""
    found = set()
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            local, state = line.split()[1], line.split()[3]
            addr, hex_port = local.split(":")
            if state != "0A" or int(hex_port, 16) != port:  # 0A: LISTEN
                continue
            raw = bytes.fromhex(addr)
            if width == 8:
                found.add(socket.inet_ntop(socket.AF_INET, raw[::-1]))
            else:
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4))
                found.add(socket.inet_ntop(socket.AF_INET6, words))
    return found


@group
def listen():
    port = net.free_port()
    run = net.Linea(LINEA, f"2F8,3=tcp-listen:127.0.0.1:{port}", "2F8 3 19200 N 8 1",
                    terminal_out=True)
    problems = []
    if not net.listening(port) or not run.wait_opening():
        run.finish()
        check_part("tcp-listen", ["linea never listened and settled"])
        return

    def nowhere(keys):
        """Keys typed with no peer there: linea reads them, and they leave the card (a few
        characters at 19200 baud, 2 ms) before a peer is let in."""
        run.type(keys)
        if not run.keys_taken():
            problems.append(f"linea never read {keys!r}")
        time.sleep(0.2)

    def shown_at_end(received):
        return lambda out: out.endswith(net.shown(received))

    nowhere(b"lost")
    first = socket.create_connection(("127.0.0.1", port), timeout=5)
    if not run.wait_error("has a peer: "):
        problems.append("no word of the first peer on standard error")
    run.type(b"one\xff")
    if net.recv_all(first, 4) != b"one\xff":
        problems.append("the first peer did not get exactly the keys typed while it was there")
    first.sendall(b"from one\n")
    if not run.wait_output(shown_at_end(b"from one\n")):
        problems.append("the first peer's bytes were not shown")
    second = socket.create_connection(("127.0.0.1", port), timeout=5)
    if not run.wait_error("turned away"):
        problems.append("no word of the second peer turned away")
    if net.recv_all(second, 1, timeout=5) != b"":
        problems.append("a second peer was not turned away")
    second.close()
    first.close()
    if not run.wait_error("went away"):
        problems.append("the first peer's leaving was not said on standard error")
    nowhere(b"gone")  # nobody there again
    third = socket.create_connection(("127.0.0.1", port), timeout=5)
    if not net.wait_until(lambda: run.error().count("has a peer: ") == 2, 5):
        problems.append("no word of the new peer")
    run.type(b"three")
    if net.recv_all(third, 5) != b"three":
        problems.append("the new peer did not get the keys typed for it")
    third.sendall(b"from three\n")
    # shown before END: the closing settling time drops what comes in after it
    run.wait_output(shown_at_end(b"from three\n"))
    status, out, err = run.finish()
    third.close()
    expected = (CLEAR + net.opening("2F8 3 19200 N 8 1") +
                net.shown(b"from one\nfrom three\n"))
    if status != 0:
        problems.append(f"status {status}")
    if out != expected:
        problems.append(f"standard output {out[-60:]!r}, expected it to end {expected[-60:]!r}")
    if err.count("went away") != 1 or "turned away" not in err:
        problems.append(f"standard error: {err!r}")
    check_part("tcp-listen: peers come and go, the run goes on", problems)

    # The port alone: this machine only, 127.0.0.1 and not every address.
    port = net.free_port()
    run = net.Linea(LINEA, f"2F8,3=tcp-listen:{port}", "2F8 3 9600 N 8 1", terminal_out=True)
    problems = []
    if not net.listening(port):
        problems.append("linea never listened")
    else:
        bound = listening_addresses(port)
        if bound != {"127.0.0.1"}:
            problems.append(f"listens on {sorted(bound)}, not on 127.0.0.1 alone")
        with socket.create_connection(("127.0.0.1", port), timeout=5) as peer:
            if not run.wait_error("has a peer: 127.0.0.1:"):
                problems.append(f"no word of the peer: {run.error()!r}")
            if not run.wait_opening():
                problems.append("linea never settled")
            peer.sendall(b"any\n")
            run.wait_output(lambda out: out.endswith(b"any\r\n"))
    status, out, _ = run.finish()
    if status != 0 or not out.endswith(b"any\r\n"):
        problems.append(f"status {status}, output ending {out[-20:]!r}")
    check_part("tcp-listen:PORT listens on this machine only", problems)


# ---- lines that cannot be opened, and malformed ones ----

def refused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # bound, never listening: a connection is refused


def no_server(port):
    return (f"Connection refused; is a server listening on port {port} of 127.0.0.1? (ss -ltn, "
            "run there, lists the ports that listen); start it first: linea waits for a server "
            "that went away, not for one it never reached")


@group
def refused():
    closed = refused_port()
    busy = socket.create_server(("127.0.0.1", 0))
    busy_port = busy.getsockname()[1]
    with open("/proc/self/comm") as f:
        holder = f"{f.read().strip()} (pid {os.getpid()})"  # this test holds the port
    # (line, the reason with its advice, all of it for a line that cannot be opened and a
    # part for a malformed one, whether it is a malformed form)
    cases = [
        (f"rfc2217:127.0.0.1:{closed}", no_server(closed), False),
        (f"tcp:127.0.0.1:{closed}", no_server(closed), False),
        # Not a host name at all: refused by the resolver itself, with no query sent.
        ("tcp:bad_host!:7000", "bad_host!: Name or service not known", False),
        (f"tcp-listen:127.0.0.1:{busy_port}", f"Address already in use: {holder} listens on "
         f"port {busy_port}; end it, or name another port", False),
        (f"tcp-listen:{busy_port}", f"Address already in use: {holder} listens on "
         f"port {busy_port}; end it, or name another port", False),
        ("tcp:127.0.0.1", "tcp:HOST:PORT", True),
        ("tcp:127.0.0.1:0", "tcp:HOST:PORT", True),
        ("tcp::7000", "tcp:HOST:PORT", True),
        ("rfc2217:127.0.0.1:70000", "rfc2217:HOST:PORT", True),
        ("rfc2217:::1:7000", "rfc2217:HOST:PORT", True),
        ("tcp-listen:", "tcp-listen:PORT", True),
        ("tcp-listen:seven", "tcp-listen:PORT", True),
    ]
    try:
        for line, reason, malformed in cases:
            run = net.Linea(LINEA, f"3E8,4={line}", "3E8 4 9600 N 8 1")
            status, out, err = run.finish()
            lines = err.splitlines()
            problems = []
            if status != 1:
                problems.append(f"status {status}")
            if malformed and (len(lines) != 1 or line not in err or reason not in err or
                              "3E8h" not in err):
                problems.append(f"standard error {err!r} should be one line naming the card "
                                f"3E8h, {line} and {reason!r}")
            want = f"linea: the card at 3E8h cannot open its line {line}: {reason}"
            if not malformed and lines != [net.linea_host.REDIRECTED, want]:
                problems.append(f"standard error {lines}, not the redirected output's notice "
                                f"and {want!r}")
            if malformed and out:
                problems.append(f"a malformed setting wrote {out[:40]!r} on standard output")
            check_part(f"{line}: {'refused' if malformed else 'cannot open'}",
                                  problems)
        holder_not_seen(LINEA, busy_port)
    finally:
        busy.close()


def holder_not_seen(linea, port):
    """tcp-listen: on a port another user's program holds, which linea cannot look into:
    it says how to find out. Run as nobody where this test runs as root and nobody may run
    linea; elsewhere said and left out."""
    import subprocess
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", linea]
    try:
        ok = os.geteuid() == 0 and subprocess.run(
            [*as_nobody, "--version"], capture_output=True, timeout=10).returncode == 0
    except OSError:
        ok = False
    if not ok:
        print("skipped   tcp-listen: held by another user's program (not root, or nobody "
              "cannot run linea here)")
        return 0
    line = f"tcp-listen:127.0.0.1:{port}"
    r = subprocess.run([*as_nobody, "3E8", "4", "9600", "N", "8", "1"],
                       env=dict(os.environ, LINEA_WIRING=f"3E8,4={line}"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=15)
    want = (f"linea: the card at 3E8h cannot open its line {line}: Address already in use; "
            f"another program listens on port {port} (ss -ltnp shows which; sudo ss -ltnp, "
            "another user's); end it, or name another port")
    lines = r.stderr.decode("latin-1").splitlines()
    problems = [] if r.returncode == 1 and lines[-1:] == [want] else [
        f"status {r.returncode}, standard error {lines}, not ending in {want!r}"]
    check_part(f"{line}: held by a program linea cannot look into", problems)


# ---- in a real terminal ----

@group
def terminal():
    """linea on a tcp-listen: line in a tmux pane: a peer's coming and going is said on
    lines of their own (the terminal is raw meanwhile), END gives the terminal back as it
    was; a line that cannot be opened says so on a line of its own, status 1, the terminal
    as it was."""
    import re
    import shutil
    import subprocess
    import tempfile
    server = f"linea-net-{os.getpid()}"
    folder = tempfile.mkdtemp(prefix="linea-net-tmux-")

    def tmux(*args):
        return subprocess.run(["tmux", "-L", server, "-f", "/dev/null", *args],
                              capture_output=True, text=True, timeout=10).stdout

    def wait_screen(pattern, timeout=10):
        ok = net.wait_until(lambda: re.search(pattern, tmux("capture-pane", "-p", "-t", "n")),
                            timeout, step=0.05)
        return ok, tmux("capture-pane", "-p", "-t", "n")

    def run(wiring, settings="3F8 4 9600 N 8 1"):
        for name in ("before", "after"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        tmux("send-keys", "-t", "n", "clear", "Enter")
        script = (f"stty -g > {folder}/before; LINEA_WIRING={wiring} {LINEA} {settings}; "
                  f"echo EXIT=$?; stty -g > {folder}/after")
        tmux("send-keys", "-t", "n", "-l", f"bash --norc --noprofile -c '{script}'")
        tmux("send-keys", "-t", "n", "Enter")

    def restored():
        after = os.path.join(folder, "after")
        net.wait_until(lambda: os.path.exists(after), 5)
        with open(os.path.join(folder, "before")) as b, open(after) as a:
            return b.read() == a.read()

    problems = []
    try:
        tmux("new-session", "-d", "-s", "n", "-x", "200", "-y", "40",
             "env PS1='$ ' bash --norc --noprofile")
        wait_screen(r"\$")
        port = net.free_port()
        run(f"3F8,4=tcp-listen:127.0.0.1:{port}")
        ok, text = wait_screen(re.escape(net.table.expand("{fifo}").decode().strip()))
        if not ok or not net.listening(port):
            problems.append(f"linea did not start listening:\n{text}")
        else:
            peer = socket.create_connection(("127.0.0.1", port), timeout=5)
            wait_screen("has a peer")
            peer.close()
            ok, text = wait_screen("went away")
            if not (re.search(r"(?m)^linea: the card at 3F8h, tcp-listen:\S+ has a peer", text)
                    and re.search(r"(?m)^linea: the card at 3F8h, tcp-listen:\S+ lost its peer",
                                  text)):
                problems.append(f"the peer's coming and going, each on a line of its own:\n{text}")
            tmux("send-keys", "-t", "n", "End")
            ok, text = wait_screen(r"EXIT=0")
            if not ok or not restored():
                problems.append(f"after END the terminal is not as it was:\n{text}")

        closed = refused_port()
        run(f"3F8,4=rfc2217:127.0.0.1:{closed}")
        ok, text = wait_screen(r"EXIT=1")
        if not ok or not re.search(r"(?m)^linea: the card at 3F8h cannot open its line "
                                   r"rfc2217:127\.0\.0\.1:\d+: Connection refused", text):
            problems.append(f"a refused rfc2217: line, said on a line of its own:\n{text}")
        if not restored():
            problems.append("after a line that cannot be opened the terminal is not as it was")
    finally:
        tmux("kill-server")
        shutil.rmtree(folder, ignore_errors=True)
    check_part("in a terminal: peers said on lines of their own, the terminal restored",
                       problems)


if __name__ == "__main__":
    main(["LINEA"])
