"""TCP far ends that leave, stall, half-close or call when no descriptor is left: a peer
that leaves after a long stream may come back at once; a listener with no descriptor left
for a caller keeps listening and takes it once one is free; a peer that half-closes keeps
getting the script until it closes; a far end that reads nothing but is there keeps its
connection, one whose cable is cut (a veth pair between two network namespaces) is found
gone.
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from hostile import Run, connect, environment, free_port, telnet_units, wait_for
from runner import Failure, check, each, group, main, not_under_emulator

LINEA = None  # build/linea, bound by main() from the command line


@group("reconnect")
@each([300, 9600])
def reconnect_after_long_stream(baud):
    """tcp-listen: a peer streams far more than the line takes, leaves, and calls again at
    once: the new call is accepted (the old peer's going seen first), not turned away."""
    port = free_port()
    run = Run(["3F8", "4", str(baud), "N", "8", "1"], environment(f"3F8,4=tcp-listen:{port}"),
              terminal=True)
    peer = connect(port)
    run.error("has a peer")
    peer.sendall(os.urandom(16384))  # beyond what linea reads ahead
    time.sleep(0.5)
    peer.close()
    again = connect(port)
    wait_for("the second call settled",
             lambda: run.count("has a peer") == 2 or run.count("turned away"))
    check(run.count("turned away") == 0, f"the second call was turned away: {run.lines}")
    check(run.count("lost its peer") == 1, f"the first peer's going said once: {run.lines}")
    again.close()
    run.end("END")
    run.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def highest_fd(pid):
    return max(int(fd) for fd in os.listdir(f"/proc/{pid}/fd"))


@group("listen_emfile")
def listener_without_descriptors():
    """tcp-listen: with a descriptor limit that leaves none for a caller, accept() fails
    with EMFILE. The line keeps listening, says so once, does not spin meanwhile, and takes
    the caller once its peer has left and given its descriptor back, or once the limit is
    raised (its retries)."""
    port = free_port()
    run = Run(["3F8", "4", "9600", "N", "8", "1"], environment(f"3F8,4=tcp-listen:{port}"),
              terminal=True)

    def nofile(limit):  # the soft limit; the hard one stays as it was
        subprocess.run(["prlimit", f"--pid={run.proc.pid}", f"--nofile={limit}:"], check=True)

    try:
        # A peer that comes, talks and goes first: every path a peer takes has run once
        # before descriptors run out (the sanitizer's first look at a type needs one).
        warm = connect(port)
        run.error("has a peer")
        warm.sendall(b"hi")
        warm.close()
        run.error("lost its peer")
        first = connect(port)
        wait_for("the first peer", lambda: run.count("has a peer") == 2)
        nofile(highest_fd(run.proc.pid) + 1)  # none left for another caller
        second = connect(port)  # into the backlog: the kernel answers, linea has no fd
        run.error("cannot take a caller now (Too many open files)")
        spent = cpu_seconds(run.proc.pid)
        time.sleep(2.0)
        spent = cpu_seconds(run.proc.pid) - spent
        check(spent < 0.3, f"linea spent {spent:.2f} s of CPU in 2 s waiting for a descriptor")
        first.close()
        wait_for(f"the second caller taken: {run.lines}", lambda: run.count("has a peer") == 3)
        os.write(run.master, b"to two")
        second.settimeout(5)
        heard = b""
        while len(heard) < 6:
            more = second.recv(64)
            if not more:
                break
            heard += more
        check(heard == b"to two", f"the second caller heard {heard!r}")
        check(run.count("cannot take a caller now") == 1 and run.count("stops listening") == 0,
              f"said once, and still listening: {run.lines}")
        # No peer leaves now: the retries find the raised limit.
        third = connect(port)
        wait_for("the third caller waits", lambda: run.count("cannot take a caller now") == 2)
        nofile(256)
        run.error("turned away", timeout=5)
        third.close()
        second.close()
        run.end("END")
    finally:
        run.close()


# A script of digits in order, about 21 s at 9600 baud: what a peer gets of it is one piece.
DIGITS = b"0123456789" * 2000


@group("half_closed")
@each(["tcp-listen", "tcp", "rfc2217"], name=lambda kind: kind.replace("-", "_"))
def half_closed_peer(kind):
    """A peer that half-closes (shutdown(SHUT_WR), as socat does when its input ends) while
    linea sends it a script at 9600 baud, and closes the connection 4 s later. The script
    goes on reaching it, in order and at the line's rate, until it closes; nothing says it
    went before it did, a tcp: or rfc2217: line does not connect again meanwhile; once it
    has closed, the next bytes find it gone (tcp: and rfc2217: then connect again)."""
    folder = tempfile.mkdtemp(prefix="linea-halfclose-")
    script = os.path.join(folder, "DIGITS.SET")
    with open(script, "wb") as f:
        f.write(DIGITS)
    listener = None
    if kind == "tcp-listen":
        port = free_port()
        line = f"tcp-listen:{port}"
    else:
        listener = socket.create_server(("127.0.0.1", 0))
        listener.settimeout(10)
        port = listener.getsockname()[1]
        line = f"{kind}:127.0.0.1:{port}"
    run = Run(["3F8", "4", "9600", "N", "8", "1", script], environment(f"3F8,4={line}"))
    said = "lost its peer" if kind == "tcp-listen" else "went away"
    got = bytearray()

    def receive_for(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                more = peer.recv(4096)
            except socket.timeout:
                continue
            if not more:
                return  # linea closed the connection
            got.extend(more)

    def digits():  # what came of the script (rfc2217: without the Telnet commands)
        return sum(b in DIGITS[:10] for b in got)

    try:
        peer = connect(port) if kind == "tcp-listen" else listener.accept()[0]
        peer.settimeout(0.2)
        receive_for(1.5)
        peer.sendall(b"ATI\r")
        peer.shutdown(socket.SHUT_WR)
        before = digits()
        receive_for(4.0)
        after = digits() - before
        check(after >= 0.8 * 960 * 4,
              f"{after} bytes of the script came in the 4 s after the peer's shutdown, want "
              f"about 3840: {run.lines}")
        check(run.count(said) == 0, f"the peer said gone while it took bytes: {run.lines}")
        if listener:
            listener.settimeout(0.01)
            try:
                listener.accept()[0].close()
                raise Failure("linea connected again while the peer still took bytes")
            except socket.timeout:
                pass
        stream = bytes(got)
        if kind == "rfc2217":
            stream = b"".join(u for u in telnet_units(stream) if len(u) == 1)
        check(len(stream) > 0 and stream in DIGITS, "what came is one piece of the script")
        peer.close()
        run.error(said, timeout=5)  # the next bytes of the script are reset
        gone = next(l for l in run.lines if said in l)
        check("the far end closed the connection" in gone, f"why: {gone}")
        if listener:
            listener.settimeout(10)
            listener.accept()[0].close()
            run.error("is back")
        run.end(signal.SIGTERM)
    finally:
        run.close()
        if listener:
            listener.close()
        shutil.rmtree(folder, ignore_errors=True)


@group
@not_under_emulator("its getsockopt(TCP_INFO) gives back 4 bytes, so linea cannot see the far end "
                    "acknowledge the Telnet NOP it sent at the FIN")
def half_closed_idle_rfc2217():
    """An RFC 2217 server that half-closes while the line is idle: the Telnet NOP linea
    sends at its FIN is acknowledged, so a key typed well past half_closed_wait still
    reaches it, and nothing says it went."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(10)
    port = listener.getsockname()[1]
    run = Run(["3F8", "4", "9600", "N", "8", "1"],
              environment(f"3F8,4=rfc2217:127.0.0.1:{port}"), terminal=True)
    try:
        server = listener.accept()[0]
        server.settimeout(0.2)
        time.sleep(2.0)  # past the second the card's data waits for an answer
        server.shutdown(socket.SHUT_WR)
        time.sleep(4.0)
        os.write(run.master, b"late")
        got = b""
        end = time.monotonic() + 5
        while b"late" not in got and time.monotonic() < end:
            try:
                more = server.recv(4096)
            except socket.timeout:
                continue
            if not more:
                break
            got += more
        data = b"".join(u for u in telnet_units(got) if len(u) == 1)
        check(data.endswith(b"late"), f"the server got {got[-40:]!r}: {run.lines}")
        check(run.count("went away") == 0, f"nothing said it went: {run.lines}")
        server.close()
        run.end("END")
    finally:
        run.close()
        listener.close()


# How long a stalled far end is watched: past the 25 s after which the kernel's user
# timeout reset a live peer whose window stayed closed, with a margin.
STALL_S = 35


class Typist:
    """Keys into linea's standard input at about half the line's rate, until stopped."""

    def __init__(self, run):
        self.run, self.stopping = run, threading.Event()
        self.thread = threading.Thread(target=self._type, daemon=True)
        self.thread.start()

    def _type(self):
        while not self.stopping.wait(0.1):
            try:
                self.run.proc.stdin.write(b"k" * 200)
                self.run.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                return

    def stop(self):
        self.stopping.set()
        self.thread.join(5)


def small_window_listener():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # taken by what it accepts
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    return listener


def netns(*words):
    subprocess.run(["ip", *words], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class CutCable:
    """Two network namespaces joined by a veth pair, linea's side 10.77.0.1 and the far
    end's 10.77.0.2; cut() takes the far end's link down, so that what linea sends is
    dropped without a word, as when a far end is switched off."""

    def __init__(self):
        tag = f"linea{os.getpid()}"
        self.near, self.far = tag + "n", tag + "f"
        netns("netns", "add", self.near)
        try:
            self._join(tag)
        except BaseException:
            self.close()
            raise

    def _join(self, tag):
        netns("netns", "add", self.far)
        netns("link", "add", "near0", "netns", self.near, "type", "veth", "peer", "name",
              "far0", "netns", self.far)
        for ns, dev, address in [(self.near, "near0", "10.77.0.1/24"),
                                 (self.far, "far0", "10.77.0.2/24")]:
            netns("-n", ns, "addr", "add", address, "dev", dev)
            netns("-n", ns, "link", "set", "dev", dev, "up")

    def cut(self):
        netns("-n", self.far, "link", "set", "dev", "far0", "down")

    def close(self):
        for ns in (self.near, self.far):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


# The far end in its namespace: accepts one connection and reads everything.
READING_SERVER = r"""
import socket, sys
s = socket.socket()
s.bind(("10.77.0.2", 7000))
s.listen(1)
print("listening", flush=True)
c, _ = s.accept()
print("accepted", flush=True)
while c.recv(65536):
    pass
"""


@group
@not_under_emulator("its getsockopt(TCP_INFO) gives back 4 bytes, so the cut cable, with data "
                    "in flight, is found only by the kernel's retransmission limit (minutes)")
def tcp_stalled_or_gone():
    """A far end that reads nothing for half a minute but answers the window probes keeps
    its connection on tcp:, rfc2217: and tcp-listen: (it gets the bytes once it reads
    again); one whose cable is cut while data is in flight is found gone within about half
    a minute. The runs go side by side."""
    args = ["3F8", "4", "38400", "N", "8", "1"]
    listeners = {kind: small_window_listener() for kind in ("tcp", "rfc2217")}
    runs = {kind: Run(args, environment(f"3F8,4={kind}:127.0.0.1:{l.getsockname()[1]}"))
            for kind, l in listeners.items()}
    port = free_port()
    runs["tcp-listen"] = Run(args, environment(f"3F8,4=tcp-listen:{port}"))
    peers = {kind: l.accept()[0] for kind, l in listeners.items()}
    client = socket.socket()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    end = time.monotonic() + 10
    while True:
        try:
            client.connect(("127.0.0.1", port))
            break
        except ConnectionRefusedError:
            check(time.monotonic() < end, "tcp-listen: nobody listens")
            time.sleep(0.02)
    peers["tcp-listen"] = client
    cable = CutCable()
    server = subprocess.Popen(["ip", "netns", "exec", cable.far, sys.executable, "-c",
                               READING_SERVER], stdout=subprocess.PIPE)
    typists = []
    try:
        said = lambda: select.select([server.stdout], [], [], 10)[0] and server.stdout.readline()
        check(said() == b"listening\n", "the far end in its namespace")
        gone = Run(args, environment("3F8,4,once=tcp:10.77.0.2:7000"),
                   wrapper=["ip", "netns", "exec", cable.near])
        runs["cut"] = gone
        check(said() == b"accepted\n", f"the far end reached: {gone.lines}")
        typists = [Typist(run) for run in runs.values()]
        time.sleep(1.0)
        cable.cut()
        cut_at = time.monotonic()
        gone.error("failed", timeout=45)
        took = time.monotonic() - cut_at
        check(took <= 35, f"the cut cable found after {took:.1f} s: {gone.lines}")
        check(gone.count("Connection timed out") == 1, f"why: {gone.lines}")
        time.sleep(max(0.0, cut_at + STALL_S - time.monotonic()))
        for kind, peer in peers.items():
            run = runs[kind]
            check(run.count("went away") == 0 and run.count("lost its peer") == 0,
                  f"{kind}: a live far end that reads nothing was dropped: {run.lines}")
            peer.settimeout(2)
            got = peer.recv(65536)
            check(got, f"{kind}: nothing came once the far end read again")
        for t in typists:
            t.stop()
        for run in runs.values():
            run.end(signal.SIGTERM)
    finally:
        for t in typists:
            t.stop()
        for run in runs.values():
            if run.proc.poll() is None:
                run.proc.kill()
        server.kill()
        server.wait()
        cable.close()
        for s in [*peers.values(), *listeners.values()]:
            s.close()


if __name__ == "__main__":
    main(["LINEA"])
