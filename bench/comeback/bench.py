"""Lines that come back, many times over: a socat pty at a fixed path ended and started
again CYCLES times, a TCP server closed and listening again CYCLES times. For each: linea's
descriptors and resident memory before the first cycle and after the last (and along the
way), and how long END takes at the end. Then the wake-ups (context switches, from
/proc/PID/status) while connected and idle, while waiting for a device, and while waiting
for a server (the back-off's timer only).

    python3 bench.py LINEA [--cycles N] [--wait S]
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "linux"))

import netline as net  # noqa: E402
from linea_host import rss_kb  # noqa: E402
from test_comeback import SocatDevice, wake_ups  # noqa: E402
from test_comeback import descriptors as named_descriptors  # noqa: E402


def descriptors(pid):
    """What the process has open, a socket or a pipe by kind (one made again is another)."""
    return sorted(re.sub(r"^(socket|pipe):\[\d+\]$", r"\1", d) for d in named_descriptors(pid))


def said(run, text):
    return run.error().count(text)


def wait_said(run, text, n, what):
    """Waits for linea to have said text n times (what it is, for the error)."""
    if not net.wait_until(lambda: said(run, text) == n, 10):
        raise RuntimeError(f"cycle {n}: {what} was not said")


def key_and_answer(run, n, read_key, write, far_end):
    """A key typed reaches the far end (read_key), and what it writes (write) is shown."""
    run.type(b"k")
    if read_key() != b"k":
        raise RuntimeError(f"cycle {n}: the key did not reach the {far_end}")
    write(b"%d\n" % n)
    if not run.wait_output(lambda out: out.endswith(b"%d\r\n" % n)):
        raise RuntimeError(f"cycle {n}: the {far_end}'s bytes were not shown")


def memory_at(n, cycles, rss, pid):
    """The resident memory after cycles 1, half-way and the last."""
    if n in (1, cycles // 2, cycles):
        rss.append(rss_kb(pid))


def print_kept(what, cycles, fds_before, fds_after, rss):
    print(what)
    print(f"  descriptors before {len(fds_before)}, after {len(fds_after)}"
          f"{'' if fds_before == fds_after else ' (differ: %s / %s)' % (fds_before, fds_after)}")
    print(f"  resident memory (kB) before, after cycle 1, {cycles // 2}, {cycles}: "
          + ", ".join(str(r) for r in rss))


def end_time(run):
    """Seconds from END (the keyboard closed) to linea's exit."""
    t0 = time.monotonic()
    status, _, _ = run.finish()
    return time.monotonic() - t0, status


def quiet(pid, seconds):
    before = wake_ups(pid)
    time.sleep(seconds)
    return wake_ups(pid) - before


def settled(run, wait):
    """Once linea has settled: its pid, its wake-ups in wait seconds of idling, what it has
    open and its resident memory (a list the cycles add to)."""
    if not run.wait_opening():
        raise RuntimeError("linea never settled")
    pid = run.proc.pid
    idle = quiet(pid, wait)
    return pid, idle, descriptors(pid), [rss_kb(pid)]


def device_cycles(linea, cycles, wait):
    folder = tempfile.mkdtemp(prefix="linea-bench-comeback-")
    path = os.path.join(folder, "usb-bench-if00")
    device = SocatDevice(path)
    run = net.Linea(linea, f"3F8,4={path}", "3F8 4 38400 N 8 1", terminal_out=True)
    pid, idle, fds_before, rss = settled(run, wait)
    took = []
    for n in range(1, cycles + 1):
        device.unplug()
        wait_said(run, "went away", n, "the going")
        t0 = time.monotonic()
        device = SocatDevice(path)
        wait_said(run, "is back", n, "the coming back")
        took.append(time.monotonic() - t0)
        key_and_answer(run, n, lambda: device.read_for(5, 1), device.write, "far end")
        memory_at(n, cycles, rss, pid)
    fds_after = descriptors(pid)
    device.unplug()
    net.wait_until(lambda: said(run, "went away") == cycles + 1, 10)
    away = quiet(pid, wait)
    end_s, status = end_time(run)
    shutil.rmtree(folder, ignore_errors=True)
    print_kept(f"device, {cycles} cycles (socat ended with SIGTERM, started again at the same "
               "path):", cycles, fds_before, fds_after, rss)
    print(f"  back after socat was started again: median {statistics.median(took) * 1000:.1f} ms,"
          f" longest {max(took) * 1000:.1f} ms")
    print(f"  wake-ups in {wait:g} s: connected and idle {idle}, waiting for the device {away}")
    print(f"  END to exit: {end_s * 1000:.0f} ms (status {status})")


def tcp_cycles(linea, cycles, wait):
    port = net.free_port()
    listener = socket.create_server(("127.0.0.1", port))
    listener.settimeout(30)
    run = net.Linea(linea, f"3F8,4=tcp:127.0.0.1:{port}", "3F8 4 38400 N 8 1",
                    terminal_out=True)
    conn, _ = listener.accept()
    pid, idle, fds_before, rss = settled(run, wait)
    took = []
    for n in range(1, cycles + 1):
        # Up a second at least: the waits start from half a second again after it.
        time.sleep(1.05)
        conn.close()
        wait_said(run, "went away", n, "the going")
        t0 = time.monotonic()
        conn, _ = listener.accept()
        took.append(time.monotonic() - t0)
        wait_said(run, "is back", n, "the coming back")
        key_and_answer(run, n, lambda: net.recv_all(conn, 1), conn.sendall, "server")
        memory_at(n, cycles, rss, pid)
    fds_after = descriptors(pid)
    # The server gone for good: the back-off's timer alone wakes linea.
    listener.close()
    conn.close()
    net.wait_until(lambda: said(run, "went away") == cycles + 1, 10)
    away_s = 3 * wait
    away = quiet(pid, away_s)
    end_s, status = end_time(run)
    print_kept(f"tcp, {cycles} cycles (the server closes after a second, linea connects again):",
               cycles, fds_before, fds_after, rss)
    print(f"  connected again after the close: median {statistics.median(took) * 1000:.0f} ms"
          f" (the first wait is 500 ms)")
    print(f"  wake-ups: connected and idle {idle} in {wait:g} s; waiting for a server that is"
          f" gone {away} in {away_s:g} s (attempts due at 0.5, 1.5, 3.5, 7.5, 15.5, 25.5 s...)")
    print(f"  END to exit: {end_s * 1000:.0f} ms (status {status})")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("linea")
    p.add_argument("--cycles", type=int, default=100)
    p.add_argument("--wait", type=float, default=10.0)
    a = p.parse_args()
    linea = os.path.abspath(a.linea)
    device_cycles(linea, a.cycles, a.wait)
    tcp_cycles(linea, a.cycles, a.wait)


if __name__ == "__main__":
    main()
