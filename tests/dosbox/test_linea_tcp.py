"""LINEA.COM in DOSBox and linea on Linux on the two ends of one TCP connection, and the
same session run on each program against the same far end.

  dos-to-listen  DOSBox's COM1 (nullmodem transparent:1, a client) connects to linea's
                 tcp-listen: line, which listens first (DOSBox connects once, at start-up):
                 LINEA.COM's script is shown by linea, linea's typed keys by LINEA.COM
  tcp-to-dos     linea's tcp: line connects to DOSBox's COM1 as a nullmodem server
  same-session   a script sent and bytes received from a far end on both programs (linea
                 on tcp: to a listener and on rfc2217: to ser2net serving a pty): the
                 redirected output of linea is byte for byte the one LINEA.COM writes, and
                 the far end hears the same bytes from both

A relay between the two programs (tests/linux/netline.py's Tap) lets the test see when
LINEA.COM's bytes have come, so that linea's keys are typed while LINEA.COM listens.

    python3 test_linea_tcp.py LINEA.COM BUILD_DIR LINEA
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "cases"),
                os.path.join(HERE, "..", "linux")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
import netline as net  # noqa: E402
from runner import check_problems, main  # noqa: E402

COM = BUILD = LINEA = None  # bound by main() from the command line

ARGS = "3F8 4 9600 N 8 1"
DOS_TEXT = b"FROM DOS \x01\x7f\xfe\xff!\r"
DOS_SCRIPT = DOS_TEXT + b"\n@P4000\r"  # LF dropped; the pause keeps LINEA.COM listening
KEYS = b"from linea \xff\x1b[A\r"


def wait_bytes(buffer, pattern, timeout):
    return net.wait_until(lambda: pattern in bytes(buffer), timeout)


def check_pair(result, linea_result, heard_by_linea_side, what):
    status, out, err = linea_result
    problems = []
    want_dos = net.opening(ARGS) + net.shown(KEYS)
    want_linea = net.opening(ARGS) + net.shown(DOS_TEXT)
    if result.timed_out or result.status != 0 or result.stdout != want_dos:
        problems.append(f"LINEA.COM: status {result.status}, output {result.stdout!r}, "
                        f"expected it to show {KEYS!r}")
    if status != 0 or out != want_linea:
        problems.append(f"linea: status {status}, output {out!r}, expected it to show "
                        f"{DOS_TEXT!r}; error output {err!r}")
    if heard_by_linea_side != DOS_TEXT:
        problems.append(f"the relay saw {heard_by_linea_side!r} from LINEA.COM")
    return [f"{what}: {p}" for p in problems]


def test_dos_to_listen():
    port = net.free_port()
    prog = net.Linea(LINEA, f"3F8,4=tcp-listen:127.0.0.1:{port}", ARGS)
    if not net.listening(port):
        prog.finish()
        check_problems(["dos-to-listen: linea never listened"])
    tap = net.Tap(port)
    run = dosbox.DosRun(COM)
    run.add_file("D.SET", DOS_SCRIPT)
    run.add_program(os.path.join(BUILD, "DELAY.COM"))
    run.after("DELAY 3")
    run.config("serial", "serial1", f"nullmodem server:127.0.0.1 port:{tap.port} transparent:1")
    run.start(f"{ARGS} D.SET X")
    if wait_bytes(tap.to_server, DOS_TEXT, 30):
        prog.type(KEYS)
    result = run.wait(timeout=40)
    linea_result = prog.finish()
    tap.close()
    problems = check_pair(result, linea_result, bytes(tap.to_server), "dos-to-listen")
    if "has a peer" not in linea_result[2] or "went away" not in linea_result[2]:
        problems.append(f"dos-to-listen: linea's error output {linea_result[2]!r} should say "
                        "the peer came and went")
    check_problems(problems)


def test_tcp_to_dos():
    port = net.free_port()
    run = dosbox.DosRun(COM)
    # linea connects when DOSBox listens, about when LINEA.COM starts: the script waits for
    # it to have settled before it sends.
    run.add_file("D.SET", b"@P1500\r" + DOS_SCRIPT)
    run.add_program(os.path.join(BUILD, "DELAY.COM"))
    run.after("DELAY 3")
    run.config("serial", "serial1", f"nullmodem port:{port} transparent:1")
    run.start(f"{ARGS} D.SET X")
    if not net.listening(port, timeout=20):
        run.wait(timeout=5)
        check_problems(["tcp-to-dos: DOSBox never listened"])
    tap = net.Tap(port)
    prog = net.Linea(LINEA, f"3F8,4=tcp:127.0.0.1:{tap.port}", ARGS)
    if wait_bytes(tap.to_client, DOS_TEXT, 30):
        prog.type(KEYS)
    result = run.wait(timeout=40)
    linea_result = prog.finish()
    tap.close()
    check_problems(check_pair(result, linea_result, bytes(tap.to_client), "tcp-to-dos"))


# ---- one session, both programs ----

ALL_BYTES = bytes(range(256))
SCRIPT_DATA = bytes(b for b in ALL_BYTES if b not in (0x0A, 0x40))
SCRIPT = SCRIPT_DATA + b"@P1500\r"
FAR = ALL_BYTES + b"\xff\xff end\n"
SESSION_ARGS = "3F8 4 38400 N 8 1"


def session_dos():
    run = dosbox.DosRun(COM)
    run.add_file("S.SET", SCRIPT)
    run.add_program(os.path.join(BUILD, "DELAY.COM"))
    run.after("DELAY 3")
    peer = run.serial_peer(1)  # transparent:0: a data byte FFh travels as FF FF

    def send_far():
        if peer.wait_for(b"\xff\x03", 20):
            time.sleep(0.5)
            peer.send(FAR.replace(b"\xff", b"\xff\xff"))

    import threading
    sender = threading.Thread(target=send_far, daemon=True)
    run.start(f"{SESSION_ARGS} S.SET X")
    sender.start()
    result = run.wait(timeout=40)
    sender.join(timeout=5)
    events = line.after_port_up(line.decode(peer.arrivals())) or []
    return result, line.data(events)


def session_linea(linea):
    listener, port = net.server()
    prog = net.Linea(linea, f"3F8,4=tcp:127.0.0.1:{port}", f"{SESSION_ARGS} S.SET X",
                     files={"S.SET": SCRIPT})
    heard = b""
    try:
        conn, _ = listener.accept()
        with conn:
            time.sleep(0.5)
            conn.sendall(FAR)
            conn.settimeout(5)
            while len(heard) < len(SCRIPT_DATA):
                data = conn.recv(65536)
                if not data:
                    break
                heard += data
    except OSError:
        pass
    listener.close()
    status, out, err = prog.finish(close_keys=False)
    return status, out, err, heard


def session_linea_rfc2217(linea):
    """The same session on linea's rfc2217: line, ser2net serving a pty as the far end."""
    peer = net.Pty()
    server = net.Ser2net(peer.name)
    try:
        prog = net.Linea(linea, f"3F8,4=rfc2217:127.0.0.1:{server.port}",
                         f"{SESSION_ARGS} S.SET X", files={"S.SET": SCRIPT})
        heard = b""
        if net.wait_until(lambda: peer.settings()[0] == 38400, 10):
            time.sleep(0.5)
            peer.write(FAR)
            heard = peer.read_for(5, want=len(SCRIPT_DATA))
        status, out, err = prog.finish(close_keys=False)
    finally:
        server.close()
        peer.close()
    return status, out, err, heard


def test_same_session():
    result, dos_heard = session_dos()
    problems = []
    for line_kind, run_linea in (("tcp:", session_linea), ("rfc2217:", session_linea_rfc2217)):
        problems += [f"linea on {line_kind} {p}"
                     for p in compare_session(result, dos_heard, *run_linea(LINEA))]
    check_problems(problems)


def compare_session(result, dos_heard, status, out, err, linea_heard):
    problems = []
    expected = net.opening(SESSION_ARGS) + net.shown(FAR)
    if result.status != 0 or result.stdout != expected:
        problems.append(f"LINEA.COM: status {result.status}, {len(result.stdout or b'')} bytes "
                        f"of output, expected {len(expected)}")
    if status != 0:
        problems.append(f"linea: status {status}; {err!r}")
    if out != result.stdout:
        at = table.first_difference(out, result.stdout or b"")
        problems.append(f"linea's output differs from LINEA.COM's from byte {at}: "
                        f"{out[at:at + 30]!r} / {(result.stdout or b'')[at:at + 30]!r}")
    if dos_heard != SCRIPT_DATA or linea_heard != SCRIPT_DATA:
        problems.append(f"the far end heard {len(dos_heard)} bytes from LINEA.COM and "
                        f"{len(linea_heard)} from linea, expected {len(SCRIPT_DATA)} each")
    return problems


if __name__ == "__main__":
    main(["COM", "BUILD", "LINEA"], workers=dosbox.WORKERS)
