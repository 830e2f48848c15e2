"""The RFC 2217 stream against servers that read slowly or flood: it stays whole Telnet
however the outbox fills, a server that floods negotiation gets whole answers and no flood
of notices, and a run ended while a slow server reads ends on a whole command.
"""

import concurrent.futures
import os
import signal
import socket
import tempfile
import threading
import time

from hostile import COM_PORT, DO, DONT, IAC, Run, SB, SE, WILL, WONT, environment, telnet_units
from runner import Failure, check, group, main

LINEA = None  # build/linea, bound by main() from the command line


@group("rfc2217_outbox")
def rfc2217_outbox_fills():
    """An RFC 2217 server that agrees to the COM port option and then stops reading, while
    FFh keys (each two bytes on the wire) are typed at the line's rate: once it reads
    again, the stream is whole Telnet (no unit cut), the loss is said once, and typed
    keys that went are whole."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    run = Run(["3F8", "4", "38400", "N", "8", "1"], environment(f"3F8,4=rfc2217:127.0.0.1:{port}"))
    server, _ = listener.accept()
    stop = threading.Event()
    try:
        server.sendall(bytes([IAC, WILL, COM_PORT, IAC, DO, COM_PORT]))
        stream = b""
        server.settimeout(0.5)
        try:
            while len(stream) < 8:
                stream += server.recv(4096)
        except socket.timeout:
            pass

        def type_keys():
            while not stop.is_set():
                try:
                    run.proc.stdin.write(b"\xff" * 256 + b"Z")
                    run.proc.stdin.flush()
                except (BrokenPipeError, ValueError):
                    return

        typist = threading.Thread(target=type_keys, daemon=True)
        typist.start()
        run.error("takes nothing more", timeout=120)
        time.sleep(0.5)  # more is lost past the first loss: said no more
        stop.set()
        typist.join(5)
        server.setblocking(False)
        idle = time.monotonic()
        # TCP's zero-window probes back off while the server reads nothing: the first bytes
        # after it reads again may take a few seconds.
        while time.monotonic() - idle < 5.0:
            try:
                got = server.recv(65536)
            except BlockingIOError:
                time.sleep(0.01)
                continue
            if not got:
                break
            stream += got
            idle = time.monotonic()
        check(run.count("takes nothing more") == 1, f"said once: {run.lines}")
        units = telnet_units(stream)
        data = [u for u in units if u in (b"\xff\xff", b"Z")]
        check(len(data) > 65536 // 2, f"only {len(data)} characters came")
        run.end("END")
    finally:
        stop.set()
        server.close()
        listener.close()


# Servers that send Telnet negotiation as fast as they can, each unit asking for answers
# (the COM port option refused and agreed to again, an option refused, our signature), and
# read what comes back in bursts, 10 ms apart.
NEGOTIATION_FLOODS = {
    "toggle": bytes([IAC, WONT, 0, IAC, DO, COM_PORT, IAC, DONT, COM_PORT]),
    "refused option": bytes([IAC, DO, 1, IAC, WILL, 24]),
    "signature": bytes([IAC, SB, COM_PORT, 100, IAC, SE]),
}


# How much of what the server gets is looked at: the first outbox's fill and more.
HEARD_KEPT = 1 << 20


def negotiation_flood(unit):
    """Returns problems: what a server that floods negotiation and reads everything (in
    bursts) makes linea say and send in 4 s."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    run = Run(["3F8", "4", "9600", "N", "8", "1"], environment(f"3F8,4=rfc2217:127.0.0.1:{port}"))
    listener.settimeout(10)
    server, _ = listener.accept()
    heard = bytearray()
    stop = threading.Event()

    def read():
        while not stop.is_set():
            try:
                got = server.recv(1 << 20)
            except OSError:
                return
            if not got:
                return
            if len(heard) < HEARD_KEPT:
                heard.extend(got[:HEARD_KEPT - len(heard)])
            time.sleep(0.01)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    problems = []
    try:
        end = time.monotonic() + 4.0
        block = unit * (65536 // len(unit))
        server.settimeout(0.5)
        while time.monotonic() < end:
            try:
                server.sendall(block)
            except socket.timeout:
                continue
            except OSError as e:
                problems.append(f"the connection broke: {e}")
                break
        said = run.count("takes nothing more")
        if said > 1:
            problems.append(f"'takes nothing more' said {said} times")
        run.end("END")
    except Failure as e:
        problems.append(str(e))
    finally:
        stop.set()
        server.close()
        reader.join(2)
        listener.close()
    try:
        telnet_units(bytes(heard), cut_end=True)
    except Failure as e:
        problems.append(f"what the server got: {e}")
    return problems


@group("negotiation_flood")
def negotiation_floods():
    """A notice said once is said once however a server floods negotiation: linea reads no
    more of it while the answers to what it sent wait for it, so its outbox never fills
    (on 896a7b4 'takes nothing more' came each time the outbox emptied, thousands of
    times). What the server gets is whole Telnet, and END still ends the run promptly."""
    with concurrent.futures.ThreadPoolExecutor(len(NEGOTIATION_FLOODS)) as pool:
        found = {name: pool.submit(negotiation_flood, unit)
                 for name, unit in NEGOTIATION_FLOODS.items()}
    problems = [f"{name}: {p}" for name, f in found.items() for p in f.result()]
    check(not problems, "; ".join(problems))


@group
def ended_mid_command():
    """Ended by SIGTERM while a slow RFC 2217 server reads (a 4 KB receive buffer, nothing
    read for 2 s, then 4 KB every 10 ms) what a script of DTR changes makes (one SET-CONTROL
    command each): the last bytes the server gets end a whole command, never inside one (on
    896a7b4 every such run ended inside a subnegotiation). Eight runs side by side."""
    folder = tempfile.mkdtemp(prefix="linea-hostile-")
    script = os.path.join(folder, "DTR.SET")
    with open(script, "wb") as f:
        f.write(b"@D1 @D0 " * 300000)

    def one():
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        port = listener.getsockname()[1]
        run = Run(["3F8", "4", "9600", "N", "8", "1", script],
                  environment(f"3F8,4=rfc2217:127.0.0.1:{port}"))
        stream = bytearray()
        problems = []
        try:
            server, _ = listener.accept()
            server.sendall(bytes([IAC, DO, COM_PORT]))
            time.sleep(2.0)

            def read():
                while True:
                    try:
                        got = server.recv(4096)
                    except OSError:
                        return
                    if not got:
                        return
                    stream.extend(got)
                    time.sleep(0.01)

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            time.sleep(1.0)
            run.end(signal.SIGTERM)
            reader.join(10)
            check(not reader.is_alive(), "the connection never closed")
            server.close()
            units = telnet_units(bytes(stream))
            check(units and units[-1][-2:] == bytes([IAC, SE]),
                  f"the stream ends {bytes(stream[-8:]).hex()}")
        except Failure as e:
            problems.append(f"{e} ({bytes(stream[-8:]).hex()} last)")
        finally:
            if run.proc.poll() is None:
                run.proc.kill()
            listener.close()
        return problems

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        runs = [pool.submit(one) for _ in range(8)]
    problems = [p for r in runs for p in r.result()]
    check(not problems, f"{len(problems)} of 8 runs: {problems}")


if __name__ == "__main__":
    main(["LINEA"])
