#!/usr/bin/env python3
"""Soak: linea with both directions of its line busy at 38400 baud for minutes, DTR and
RTS toggled all along, in DOSBox (LINEA.COM, COM1 wired to a TCP peer) and on Linux
(build/linea, its card wired to a pty). The program sends a long start-up script (data
lines with @D/@R toggles between them, then X); the peer sends a paced stream meanwhile.
Checked and printed: every script byte reached the peer in order and the toggles in
order (DOSBox shows them as records; a pty has no modem lines), the shown stream is the
peer's stream without a gap, the run ended on its own, and the memory of the process
behind the program (DOSBox, or linea) over the run.

The keys soak (dosbox-keys, linux-keys) sends with keys instead of a script: keys come as
fast as the line takes them (PASTE.COM keeps one waiting in DOSBox; a pipe kept full on
Linux) while the peer's stream comes in at the line's pace, both ways at once. The stream
is numbered records, so what is shown is aligned against it and every byte lost counted,
gap by gap; the keys are a known cycle, aligned on the far end the same way. Linux's
resident memory is sampled every 2 s. The run ends with END after SECONDS.

The stops soak (linux-stops) is the Linux script soak with a far end that takes bytes only
at the line's rate, as a device does, and linea stopped (SIGSTOP, SIGCONT) meanwhile: once
for a quarter of the run (40 s at most), 50 ms of every 100 ms for a fifth of it, and once
for 5 s: every script byte must come in order and never faster than the line, nothing is
lost to the outbox, and the stream back is shown whole.

    soak.py dosbox|linux|dosbox-keys|linux-keys|linux-stops SECONDS ROOT   (ROOT: the tree)
"""

import os
import select
import subprocess
import sys
import threading
import time
import tty

ROOT = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else os.getcwd()
sys.path.insert(0, os.path.join(ROOT, "tests", "dosbox"))
sys.path.insert(0, os.path.join(ROOT, "tests", "cases"))
sys.path.insert(0, os.path.join(ROOT, "tests", "linux"))

from linea_host import rss_kb  # noqa: E402

RATE = 3840          # bytes a second the line carries at 38400 baud
PEER_RATE = 3400     # what the peer sends: busy, a little below the line's rate
TOGGLES = [b"@D0", b"@R0", b"@D1", b"@R1"]


def script_for(seconds):
    """The script, what it puts on the wire, and its DTR/RTS states ((dtr, rts) in order)."""
    lines, wire, states = [], bytearray(), []
    dtr = rts = True
    i = 0
    while len(wire) < RATE * seconds:
        text = b"%06d " % i + bytes(0x41 + (i + k) % 26 for k in range(56)) + b"\r"
        lines.append(text + b"\n")
        wire += text
        if i % 20 == 19:
            cmd = TOGGLES[(i // 20) % 4]
            lines.append(cmd + b"\r\n")   # the CR is the byte dropped after the command
            if cmd[1:2] == b"D":
                dtr = cmd[2:] == b"1"
            else:
                rts = cmd[2:] == b"1"
            states.append((dtr, rts))
        i += 1
    return b"".join(lines), bytes(wire), states


def stream_for(n):
    return bytes((0x20 + i % 95) if i % 64 != 63 else 0x0A for i in range(n))


def crlf(data):
    return data.replace(b"\n", b"\r\n")


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.done = pid, [], False

    def run(self):
        while not self.done:
            kb = rss_kb(self.pid)
            if kb:  # not once it has ended
                self.samples.append(kb)
            time.sleep(2)

    def text(self):
        s = self.samples
        if len(s) < 2:
            return "memory: too few samples"
        return (f"memory (RSS): {s[0]} kB at the start, {s[len(s) // 2]} kB midway, "
                f"{s[-1]} kB at the end, {max(s)} kB at most ({len(s)} samples)")


def check_shown(shown, stream, sent_before_end, slack):
    """The shown bytes are the stream from its start with no gap; how much of it."""
    want = crlf(stream)
    if not want.startswith(shown):
        at = next(i for i, (a, b) in enumerate(zip(shown, want)) if a != b) \
            if shown else 0
        return False, f"the shown stream differs from byte {at} on"
    got = len(shown) - shown.count(b"\r\n")  # stream bytes: CR LF was one LF
    ok = got >= sent_before_end - slack
    return ok, f"{got} stream bytes shown of {sent_before_end} sent while the script ran"


def soak_dosbox(seconds):
    import cases as table
    import dosbox_harness as dosbox
    import line_stream as line

    script, wire, states = script_for(seconds)
    stream = stream_for(PEER_RATE * (seconds + 30))
    run = dosbox.DosRun(os.path.join(ROOT, "build", "LINEA.COM"))
    run.add_file("SOAK.SET", script)
    run.add_program(os.path.join(ROOT, "build", "tests", "dos_programs", "DELAY.COM"))
    run.after("DELAY 10")  # DOSBox sends what it still holds before it ends
    peer = run.serial_peer(1)
    run.start("3f8 4 38400 n 8 1 SOAK.SET X")
    sampler = Sampler(run._proc.pid)
    sampler.start()
    sent = {"n": 0, "script_end": None}

    def send():
        # What arrives while the port settles is dropped: the stream starts with the script.
        if not peer.wait_for(wire[:7], 30):
            return
        t0 = time.monotonic()
        while sent["n"] < len(stream) and run._proc.poll() is None:
            due = int((time.monotonic() - t0) * PEER_RATE)
            if due > sent["n"]:
                peer.send(stream[sent["n"]:due])
                sent["n"] = due
            if sent["script_end"] is None and wire[-64:] in peer.received():  # the last line
                sent["script_end"] = sent["n"]
            time.sleep(0.05)

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    result = run.wait(timeout=seconds * 2 + 60)
    sampler.done = True
    sender.join(timeout=5)
    events = line.after_port_up(line.decode(peer.arrivals())) or []
    got_wire = line.data(events)
    got_states = []
    for value in line.records(events)[1:]:
        state = (bool(value & line.DTR), bool(value & line.RTS))
        if not got_states or got_states[-1] != state:
            got_states.append(state)
    want_states = [s for i, s in enumerate(states) if i == 0 or s != states[i - 1]]
    problems = []
    if result.timed_out or result.status != 0:
        problems.append(f"the run did not end by itself with status 0 ({result.status})")
    if got_wire != wire:
        problems.append(f"the line carried {len(got_wire)} bytes, expected {len(wire)}"
                        f"{'' if len(got_wire) != len(wire) else ' (different bytes)'}")
    if got_states != want_states:
        problems.append(f"{len(got_states)} DTR/RTS changes seen, {len(want_states)} made")
    opening = table.expand("{banner}{help}3F8,4,38400,N,8,1\\r\\n\\r\\n{fifo}")
    out = result.stdout or b""
    ok, text = check_shown(out[len(opening):], stream, sent["script_end"] or sent["n"],
                           slack=RATE * 2)
    if not out.startswith(opening) or not ok:
        problems.append(text)
    return problems, [
        f"DOSBox, {seconds} s asked, {result.seconds:.0f} s run: {len(wire)} script bytes "
        f"and {len(want_states)} DTR/RTS changes out, {text}", sampler.text()]


def linea_on_a_pty(name, arguments, stdin):
    """build/linea run with arguments in build/NAME, its line a pty (3F8,4=pty), standard
    output OUT.TXT there, its memory sampled: (proc, sampler, the pty's far end in raw mode,
    None), or with None and what it said in place of the last two when it named no pty
    within 20 s (then it is ended)."""
    folder = os.path.join(ROOT, "build", name)
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, LINEA_WIRING="3F8,4=pty")
    with open(os.path.join(folder, "OUT.TXT"), "wb") as out:
        proc = subprocess.Popen([os.path.join(ROOT, "build", "linea"), *arguments], stdin=stdin,
                                stdout=out, stderr=subprocess.PIPE, cwd=folder, env=env)
    sampler = Sampler(proc.pid)
    sampler.start()
    path, err = None, b""
    deadline = time.monotonic() + 20
    while path is None and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], 1)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                break
            err += chunk
            for word in err.split():
                if word.startswith(b"/dev/pts/"):
                    path = word.decode()
    if path is None:
        proc.kill()
        return proc, sampler, None, f"no pty named on standard error: {err!r}"
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return proc, sampler, fd, None


def finish(proc, sampler, fd):
    """Waits for linea's own end (ends it after 10 s): whether it had to be ended."""
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    timed_out = proc.poll() is None
    if timed_out:
        proc.kill()
    proc.wait()
    sampler.done = True
    os.close(fd)
    return timed_out


def shown_by_linea(name):
    """linea's output in build/NAME: whether it began with the opening, and what followed."""
    import cases as table

    with open(os.path.join(ROOT, "build", name, "OUT.TXT"), "rb") as f:
        out = f.read()
    opening = table.expand("{banner}{help}3F8,4,38400,N,8,1\\r\\n\\r\\n{fifo}", name="linea")
    return out.startswith(opening), out[len(opening):]


def soak_linux(seconds):
    script, wire, _ = script_for(seconds)
    stream = stream_for(PEER_RATE * (seconds + 30))
    folder = os.path.join(ROOT, "build", "soak-linux")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "SOAK.SET"), "wb") as f:
        f.write(script)
    started = time.monotonic()
    with open(os.devnull, "rb") as keys:
        proc, sampler, fd, problem = linea_on_a_pty(
            "soak-linux", ["3f8", "4", "38400", "n", "8", "1", "SOAK.SET", "X"], keys)
    if problem:
        return [problem], []
    got, sent, script_end = bytearray(), 0, None
    t0 = None
    while proc.poll() is None and time.monotonic() - started < seconds * 2 + 60:
        if t0 is None and len(got) >= 7:
            t0 = time.monotonic()  # the script has begun: the port has settled
        due = min(len(stream), int((time.monotonic() - t0) * PEER_RATE)) if t0 else 0
        ready, writable, _ = select.select([fd], [fd] if due > sent else [], [], 0.05)
        if ready:
            try:
                got += os.read(fd, 65536)
            except OSError:
                break
        if writable:
            try:
                sent += os.write(fd, stream[sent:due])
            except OSError:  # linea has ended and closed its end
                break
        if script_end is None and len(got) >= len(wire):
            script_end = sent
    timed_out = finish(proc, sampler, fd)  # its closing wait, once the script is out
    seconds_run = time.monotonic() - started
    opened, shown = shown_by_linea("soak-linux")
    problems = []
    if timed_out or proc.returncode != 0:
        problems.append(f"the run did not end by itself with status 0 ({proc.returncode})")
    if bytes(got) != wire:
        problems.append(f"the pty carried {len(got)} bytes, expected {len(wire)}")
    ok, text = check_shown(shown, stream, script_end or sent, slack=RATE * 2)
    if not opened or not ok:
        problems.append(text)
    return problems, [
        f"Linux over a pty, {seconds} s asked, {seconds_run:.0f} s run: {len(wire)} script "
        f"bytes out (modem lines toggled; a pty carries none), {text}", sampler.text()]


def stop_plan(seconds):
    """When linea is stopped (SIGSTOP, then SIGCONT), in seconds from the script's start:
    (start, length) pairs. A long stop early, cpulimit's slices (50 ms of every 100 ms) for a
    fifth of the run, and a 5 s stop near the end."""
    long_stop = min(40.0, seconds / 4)
    plan = [(seconds * 0.1, long_stop)]
    at = seconds * 0.1 + long_stop + seconds * 0.2
    while at < seconds * 0.1 + long_stop + seconds * 0.4:
        plan.append((at, 0.05))
        at += 0.1
    plan.append((at + seconds * 0.2, 5.0))
    return plan


def soak_linux_stops(seconds):
    """The script soak with a far end that takes bytes only at the line's rate (a device
    would), linea stopped now and then meanwhile (stop_plan): every script byte must come,
    in order, never faster than the line, and the stream back must be shown whole."""
    import fcntl
    import signal
    import termios
    script, wire, _ = script_for(seconds)
    stream = stream_for(PEER_RATE * (seconds + 90))
    folder = os.path.join(ROOT, "build", "soak-linux-stops")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "SOAK.SET"), "wb") as f:
        f.write(script)
    plan = stop_plan(seconds)
    stopped_for = sum(length for _, length in plan)
    started = time.monotonic()
    with open(os.devnull, "rb") as keys:
        proc, sampler, fd, problem = linea_on_a_pty(
            "soak-linux-stops", ["3f8", "4", "38400", "n", "8", "1", "SOAK.SET", "X"], keys)
    if problem:
        return [problem], []
    os.set_blocking(fd, False)  # a write the pty cannot take now must not hold the reads
    got, times, sent, script_end = bytearray(), [], 0, None
    t0 = allowed = None
    most_waiting = 0
    held = bytearray(4)
    last = time.monotonic()

    def stopper():
        for at, length in plan:
            while time.monotonic() - t0 < at:
                time.sleep(0.005)
            proc.send_signal(signal.SIGSTOP)
            time.sleep(length)
            proc.send_signal(signal.SIGCONT)

    while proc.poll() is None and time.monotonic() - started < seconds * 2 + stopped_for + 60:
        now = time.monotonic()
        if t0 is None and len(got) >= 7:
            t0, allowed = now, 0.0  # the script has begun: the port has settled
            threading.Thread(target=stopper, daemon=True).start()
        if t0 is not None:
            allowed = min(allowed + (now - last) * RATE, RATE / 10)
        last = now
        due = min(len(stream), int((now - t0) * PEER_RATE)) if t0 else 0
        # Read in pieces of 10 ms of the line at least, as a device's driver would.
        can_read = t0 is None or allowed >= RATE / 100
        ready, writable, _ = select.select([fd] if can_read else [], [fd] if due > sent else [],
                                           [], 0.01)
        try:
            fcntl.ioctl(fd, termios.FIONREAD, held)
        except OSError:  # linea has ended and closed its end
            break
        most_waiting = max(most_waiting, int.from_bytes(held, sys.byteorder))
        if ready:
            try:
                chunk = os.read(fd, int(allowed) if t0 is not None else 65536)
            except BlockingIOError:
                chunk = b""
            except OSError:
                break
            got += chunk
            times += [now] * len(chunk)
            if t0 is not None:
                allowed -= len(chunk)
        if writable:
            try:
                sent += os.write(fd, stream[sent:due])
            except BlockingIOError:
                pass
            except OSError:  # linea has ended and closed its end
                break
        if script_end is None and len(got) >= len(wire):
            script_end = sent
    proc.send_signal(signal.SIGCONT)
    timed_out = finish(proc, sampler, fd)
    seconds_run = time.monotonic() - started
    said = proc.stderr.read().decode("latin-1")
    opened, shown = shown_by_linea("soak-linux-stops")
    most, j = 0, 0
    for i, t in enumerate(times):
        while t - times[j] >= 1.0:
            j += 1
        most = max(most, i - j + 1)
    problems = []
    if timed_out or proc.returncode != 0:
        problems.append(f"the run did not end by itself with status 0 ({proc.returncode})")
    if bytes(got) != wire:
        at = next((i for i, (a, b) in enumerate(zip(got, wire)) if a != b), len(got))
        problems.append(f"the pty carried {len(got)} bytes, expected {len(wire)}; "
                        f"they differ from byte {at} on")
    if "takes nothing more" in said:
        problems.append("linea said the far end takes nothing more")
    # What the peer wrote while linea was stopped waited in the kernel and comes in at the
    # line's rate after it: at the script's end that much may still be on its way.
    ok, text = check_shown(shown, stream, script_end or sent,
                           slack=RATE * 2 + int(PEER_RATE * stopped_for))
    if not opened or not ok:
        problems.append(text)
    return problems, [
        f"Linux over a pty read at the line's rate, stopped {len(plan)} times for "
        f"{stopped_for:.0f} s in all, {seconds} s asked, {seconds_run:.0f} s run: {len(wire)} "
        f"script bytes out, at most {most} in a second ({RATE} the line's rate), at most "
        f"{most_waiting} waiting for the far end; {text}", sampler.text()]


RECORD = 8  # b"%07d|": a stream record that says where it stands


def records_for(n):
    return b"".join(b"%07d|" % i for i in range(n // RECORD + 1))[:n]


def align(shown, sent):
    """Shown bytes against the records sent: (bytes of `sent` lost, gaps, bytes shown that
    are no record's). A gap is a jump in the records' numbers; a torn record at its edge
    counts as lost."""
    import re
    lost, gaps, stray, expect, at = 0, 0, 0, 0, 0
    for m in re.finditer(rb"(\d{7})\|", shown):
        stray += m.start() - at
        at = m.end()
        number = int(m.group(1))
        if number != expect:
            gaps += 1
            lost += (number - expect) * RECORD
        expect = number + 1
    sent_records = len(sent) // RECORD
    return lost, gaps, stray, expect, sent_records


def cycle_align(wire, start=0):
    """Keys 'a'..'z' round and round: (keys out, keys missing within them, gaps)."""
    missing, gaps, expect = 0, 0, start
    for b in wire:
        k = b - 0x61
        if not 0 <= k < 26:
            continue
        skip = (k - expect) % 26
        if skip:
            gaps += 1
            missing += skip
        expect = (k + 1) % 26
    return len(wire), missing, gaps


def loss_text(shown, stream_sent):
    lost, gaps, stray, last, sent_records = align(shown, stream_sent)
    return lost, gaps, (f"stream: {last * RECORD} of {len(stream_sent)} bytes sent reached the "
                        f"screen in order, {lost} lost in {gaps} gaps, {stray} stray bytes")


def load_text():
    """What bench/soak/run put on the host meanwhile."""
    return os.environ.get("SOAK_LOAD_TEXT", "host not loaded")


def soak_linux_keys(seconds):
    stream = records_for(RATE * (seconds + 30))
    started = time.monotonic()
    keys = bytes(0x61 + i % 26 for i in range(26 * 4096))
    proc, sampler, fd, problem = linea_on_a_pty(
        "soak-linux-keys", ["3f8", "4", "38400", "n", "8", "1"], subprocess.PIPE)
    if problem:
        return [problem], []
    os.set_blocking(proc.stdin.fileno(), False)
    got, sent, typed = bytearray(), 0, 0
    time.sleep(0.5)  # the port settles
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds and proc.poll() is None:
        due = min(len(stream), int((time.monotonic() - t0) * RATE))
        ready, writable, _ = select.select([fd], [fd] if due > sent else [], [], 0.02)
        if ready:
            got += os.read(fd, 65536)
        if writable:
            sent += os.write(fd, stream[sent:due])
        try:  # the keyboard kept full: keys as fast as the line takes them
            k = typed % len(keys)
            typed += os.write(proc.stdin.fileno(), keys[k:k + 4096])
        except BlockingIOError:
            pass
    # The keys still in the pipe go out; then the pipe's end, at once: linea shows what the
    # ring holds and what comes until the line is quiet, and ends as after END.
    end_at = time.monotonic()
    while len(got) < typed and proc.poll() is None and time.monotonic() - end_at < 60:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            got += os.read(fd, 65536)
    proc.stdin.close()
    timed_out = finish(proc, sampler, fd)
    seconds_run = time.monotonic() - started
    _, shown = shown_by_linea("soak-linux-keys")
    lost, gaps, text = loss_text(shown, stream[:sent])
    keys_out, keys_missing, key_gaps = cycle_align(bytes(got))
    problems = []
    if timed_out or proc.returncode != 0:
        problems.append(f"the run did not end by itself with status 0 ({proc.returncode})")
    if lost or keys_missing:
        problems.append(f"{lost} stream bytes and {keys_missing} keys lost")
    rss = sampler.samples
    return problems, [
        f"Linux over a pty, keys both ways, {seconds} s asked, {seconds_run:.0f} s run; "
        + load_text(),
        f"  keys: {keys_out} out on the pty ({typed} typed), {keys_missing} missing in "
        f"{key_gaps} gaps",
        "  " + text,
        "  " + sampler.text() + (f"; growth from 4 s in {max(rss) - rss[2]} kB" if len(rss) > 2 else "")]


def soak_dosbox_keys(seconds):
    import cases as table
    import dosbox_harness as dosbox
    import line_stream as line

    stream = records_for(int(4267 * 0.9) * (seconds + 30))  # DOSBox's pace at 38400
    rate = int(4267 * 0.9)
    run = dosbox.DosRun(os.path.join(ROOT, "build", "LINEA.COM"))
    run.add_program(os.path.join(ROOT, "build", "tests", "dos_programs", "PASTE.COM"))
    run.before("PASTE 0")
    peer = run.serial_peer(1)
    sent = {"n": 0, "until": None}

    def send():
        if not peer.wait_for(b"\xff\x03", 30):
            return
        time.sleep(0.6)
        t0 = time.monotonic()
        sent["until"] = t0 + seconds
        while time.monotonic() < sent["until"] and run._proc.poll() is None:
            due = min(len(stream), int((time.monotonic() - t0) * rate))
            if due > sent["n"]:
                peer.send(stream[sent["n"]:due])
                sent["n"] = due
            time.sleep(0.05)

    threading.Thread(target=send, daemon=True).start()

    def over():
        while sent["until"] is None or time.monotonic() < sent["until"] + 2:
            time.sleep(0.2)
        return True

    run.type_keys(["End"], when=over)
    run.start("3f8 4 38400 n 8 1")
    sampler = Sampler(run._proc.pid)
    sampler.start()
    result = run.wait(timeout=seconds + 120)
    sampler.done = True
    header = table.expand("{fifo}")
    out = result.stdout or b""
    shown = out[out.index(header) + len(header):] if header in out else b""
    lost, gaps, text = loss_text(shown, stream[:sent["n"]])
    events = line.after_port_up(line.decode(peer.arrivals())) or []
    keys_out, keys_missing, key_gaps = cycle_align(line.data(events))
    problems = []
    if result.timed_out or result.status != 0:
        problems.append(f"the run did not end on END with status 0 ({result.status})")
    if lost or keys_missing:
        problems.append(f"{lost} stream bytes and {keys_missing} keys lost")
    return problems, [
        f"DOSBox, keys both ways, {seconds} s asked, {result.seconds:.0f} s run; " + load_text(),
        f"  keys: {keys_out} out on the line, {keys_missing} missing in {key_gaps} gaps",
        "  " + text, "  " + sampler.text() + " (DOSBox)"]


def main():
    which, seconds = sys.argv[1], int(sys.argv[2])
    soak = {"dosbox": soak_dosbox, "linux": soak_linux, "dosbox-keys": soak_dosbox_keys,
            "linux-keys": soak_linux_keys, "linux-stops": soak_linux_stops}[which]
    problems, lines = soak(seconds)
    for text in lines:
        print(text)
    for p in problems:
        print("LOST OR HUNG:", p)
    if not problems:
        print("nothing lost, no hang")
    return 0


if __name__ == "__main__":
    sys.exit(main())
