"""LINEA.COM's start-up script as the far end of the line sees it, on the TCP peer's clock:
the bytes as they are (LF dropped, FFh as FF FF on the wire), @D and @R as DTR and RTS
records in the in-band stream, @P as a gap in the data, and with X the run's end with
status 0 once the script is sent. A script file that cannot be opened is named as typed
and ends the run with status 1.

    python3 test_script_line.py LINEA.COM BUILD_DIR   (BUILD_DIR holds DELAY.COM)
"""

import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import dosbox_harness as dosbox  # noqa: E402
import line_stream as line  # noqa: E402
from runner import check_problems, each, main  # noqa: E402

COM = BUILD = None  # bound by main() from the command line
OPENING = "{banner}{help}3F8,4,9600,N,8,1\\r\\n\\r\\n{fifo}"
PAUSE_MS = 500

# The script, and what it puts on the line in the order it writes it: data bytes, and
# ("state", s) for the outputs' state after a command. The port set-up left DTR and RTS on.
# Eleven bytes stand before the pause: at 9600 baud they take about 10 ms, so the last of
# them leaves DOSBox's 12 ms transmit gathering well before the byte after the pause does,
# and the gap the peer sees is the pause itself plus those 10 ms.
SCRIPT = (b"ATZ\r\nATE0V1\r\n@D0\r\n@P" + str(PAUSE_MS).encode() + b"\r\n@R0\r\n"
          b"AT\r\n\x00\x1a\xff!\r\n@d1\r\n@r1")
WRITTEN = [*b"ATZ\rATE0V1\r",
           ("state", line.RTS),              # @D0: DTR off
           ("state", 0),                     # @R0 after the pause: RTS off
           *b"AT\r\x00\x1a\xff!\r",
           ("state", line.DTR),              # @d1: DTR on
           ("state", line.DTR | line.RTS)]   # @r1 at the very end of the file
BEFORE_PAUSE = len(b"ATZ\rATE0V1\r")  # data bytes written before the pause

# A record may reach the peer ahead of data written before it, by DOSBox's transmit
# gathering (12 ms); never after data written behind it.
GATHER_S = 0.025
# The emulated clock follows the host's within about 1 %.
CLOCK_TOLERANCE_S = 0.010
# On a busy host DOSBox falls behind and then runs the missed time at full speed, up to
# 20 ms of it at once (its main loop drops what is beyond): an emulated span that began
# while it was behind can end up to 20 ms sooner on the host's clock than it lasted.
CATCH_UP_S = 0.020


def script_run(arguments, files):
    """LINEA.COM run with arguments, files on C:: the result, and the events on the line."""
    run = dosbox.DosRun(COM)
    for name, data in files.items():
        run.add_file(name, data)
    run.add_program(os.path.join(BUILD, "DELAY.COM"))
    run.after("DELAY 3")  # DOSBox writes the last bytes to TCP every 12 ms
    peer = run.serial_peer(1)
    return run.run(arguments, timeout=40), line.decode(peer.arrivals())


def test_script_with_x():
    result, events = script_run("3f8 4 9600 n 8 1 E2E.SET X", {"E2E.SET": SCRIPT})
    detail = f"  wire: {line.describe(events)}\n{result.describe()[:3000]}"
    problems = []
    expected_out = table.expand(OPENING)
    if result.timed_out or result.status != 0 or result.stdout != expected_out:
        problems.append(f"expected status 0 and {expected_out!r}")
    run = line.after_port_up(events)
    if run is None:
        check_problems(problems + ["the port set-up (DTR and RTS on) never reached the peer"],
                       detail)
    run = run[1:]  # the set-up record itself
    want_data = bytes(b for b in WRITTEN if isinstance(b, int))
    want_records = [state for _, state in (w for w in WRITTEN if isinstance(w, tuple))]
    if line.data(run) != want_data:
        problems.append(f"data on the wire {line.data(run)!r}, expected {want_data!r}")
    if line.records(run) != want_records:
        problems.append(f"records {line.records(run)}, expected {want_records}")
    check_problems(problems, detail)

    # Each event's place in the order the script wrote them.
    data_at = [i for i, w in enumerate(WRITTEN) if isinstance(w, int)]
    record_at = [i for i, w in enumerate(WRITTEN) if isinstance(w, tuple)]
    written = []
    d = r = 0
    for e in run:
        if e.kind == "data":
            written.append(data_at[d])
            d += 1
        else:
            written.append(record_at[r])
            r += 1
    for i, e in enumerate(run):
        if e.kind != "record":
            continue
        for j, f in enumerate(run):
            if f.kind != "data":
                continue
            if written[j] > written[i] and j < i:
                problems.append(f"record {e.value:02X} came after data written behind it "
                                f"({f.value:02X})")
            if written[j] < written[i] and f.time > e.time + GATHER_S:
                problems.append(f"record {e.value:02X} came {(f.time - e.time) * 1000:.0f} ms "
                                f"ahead of data written before it ({f.value:02X})")

    data_events = [i for i, e in enumerate(run) if e.kind == "data"]
    last_before, first_after = data_events[BEFORE_PAUSE - 1], data_events[BEFORE_PAUSE]
    gap = run[first_after].time - run[last_before].time
    if not PAUSE_MS / 1000 - CATCH_UP_S <= gap < PAUSE_MS / 1000 + 0.040:
        problems.append(f"{gap * 1000:.1f} ms between the bytes either side of @P{PAUSE_MS}")
    records = [e for e in run if e.kind == "record"]
    line_gap = records[1].time - records[0].time  # DTR off, then RTS off after the pause
    if not (PAUSE_MS / 1000 - CATCH_UP_S - CLOCK_TOLERANCE_S <= line_gap
            < PAUSE_MS / 1000 + 0.040):
        problems.append(f"{line_gap * 1000:.1f} ms between the DTR and RTS records around "
                        f"@P{PAUSE_MS}")
    check_problems(problems, detail)
    return f"@P{PAUSE_MS}: {gap * 1000:.1f} ms between the data, {line_gap * 1000:.1f} ms " \
           f"between the records ({result.seconds:.2f} s)"


# A script that cannot be opened: the path as it was typed, whatever its case or folder.
# A device's name is no script either (NUL would give 00h bytes for ever, CON wait for a
# typed line), in any folder: DOS opens it as a file, IOCTL 4400h tells it from one.
MISSING = ["NOFILE.SET", "nofile.set", "C:\\NODIR\\X.SET", "NUL", "con", "C:\\NUL"]


@each(MISSING, lambda path: f"{path} missing")
def test_missing(path):
    result, events = script_run(f"3f8 4 9600 n 8 1 {path} X", {})
    expected = table.expand(OPENING) + b"\r\nNon esiste il file " + path.encode() + b"\r\n"
    problems = []
    if result.timed_out or result.status != 1 or result.stdout != expected:
        problems.append(f"expected status 1 and {expected!r}")
    run = line.after_port_up(events)
    if run is None:
        problems.append("the port set-up (DTR and RTS on) never reached the peer")
    elif line.data(run) or line.records(run) != [line.PORT_UP]:
        problems.append("something went out on the line after the port set-up")
    check_problems(problems, f"  wire: {line.describe(events)}\n{result.describe()[:3000]}")
    return f"named as typed, status 1 ({result.seconds:.2f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=dosbox.WORKERS)
