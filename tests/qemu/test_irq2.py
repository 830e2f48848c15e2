"""LINEA.COM given IRQ 2 on FreeDOS under QEMU, with the card (QEMU's 16550A at 2F8h) on
IRQ 9: on an AT the bus pin of the PC's IRQ 2 is wired to the slave 8259A's input 1, IRQ 9,
which SeaBIOS leaves masked, and SeaBIOS's int 71h does not pass it on to int 0Ah. One run
an exit, IVTPROBE.COM's vectors (0Ah and 71h among them) and masks after it those before:

- X: 8,192 bytes at 38400 baud, paced as the line would carry them, arrive during the
  script's pauses and come out exactly in the redirected output;
- END: the same stream in the interactive loop, then END;
- Abort at FreeCOM's critical-error prompt (the script on a drive with no disk): while the
  prompt waits, a byte the peer sends is taken by the program's handler (QEMU's monitor
  reads Data Ready clear), and after Abort the run ends with status 1.

    python3 test_irq2.py LINEA.COM BUILD_DIR   (BUILD_DIR holds IVTPROBE.COM, POWEROFF.COM)
"""

import os
import sys
import threading
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "cases")]

import cases as table  # noqa: E402
import qemu_harness as qemu  # noqa: E402
from runner import check_problems, each, main  # noqa: E402
from test_irq_lines import probe_problems  # noqa: E402  (DOSBox's)
from test_receive_limits import shown, stream  # noqa: E402  (DOSBox's)

COM = BUILD = None  # bound by main() from the command line

BASE, CARD_IRQ = 0x2F8, 9
SIZE = 8192
RATE = 3840  # bytes a second at 38400 baud, 10 bits each
PAUSES = SIZE // RATE + 4  # one-second pauses: the stream is over well before the last
OPENING = table.expand("{banner}{help}2F8,2,38400,N,8,1\\r\\n\\r\\n{fifo}")
PROMPT = b"(A)bort, (I)gnore, (R)etry, (F)ail?"
LSR, LSR_DR = BASE + 5, 0x01


def send_paced(peer, data):
    """Sends data once the script's S has arrived, as fast as the line would carry it."""
    done = threading.Event()

    def go():
        if not peer.wait_for(b"S", 30):
            return
        start = time.monotonic()
        for k in range(0, len(data), 16):
            delay = start + k / RATE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            peer.send(data[k:k + 16])
        done.set()

    threading.Thread(target=go, daemon=True).start()
    return done


def stream_then_x(run, peer, problems):
    data = stream(SIZE, 27)
    run.add_file("S.SET", b"S" + b"@P1000\r\n" * PAUSES + b"E")
    sent = send_paced(peer, data)
    run.start("2f8 2 38400 n 8 1 S.SET X")
    return run.wait(PAUSES + 40), 0, data, b"SE", sent


def stream_then_end(run, peer, problems):
    data = stream(SIZE, 28)
    run.add_file("S.SET", b"S")
    sent = send_paced(peer, data)
    run.start("2f8 2 38400 n 8 1 S.SET")
    # The loop shows each byte as it comes: a second after the last one, all are out.
    if not sent.wait(30):
        problems.append("the peer never saw the script's S")
    time.sleep(1)
    run.send_key("end")
    return run.wait(30), 0, data, b"S", sent


def abort_at_the_prompt(run, peer, problems):
    run.empty_drive_b()
    run.start("2f8 2 38400 n 8 1 B:\\S.SET X")
    if not run.wait_for_screen(PROMPT, 20):
        problems.append("FreeCOM's prompt never showed")
    else:
        peer.send(b"x")
        time.sleep(0.5)  # a character time, and the 16550A's timeout of four
        lsr = run.port_in(LSR)
        if lsr & LSR_DR:
            problems.append(f"a byte sent while the prompt waits stayed in the UART "
                            f"(Line Status {lsr:02X}h): the receive interrupt never came")
    run.send_key("a")
    return run.wait(30), 1, None, b"", None


EXITS = [("a stream then X", stream_then_x), ("a stream then END", stream_then_end),
         ("Abort at DOS's critical-error prompt", abort_at_the_prompt)]


@each(EXITS, lambda case: f"card on IRQ 9, IRQ 2 given: {case[0]}")
def test_irq2(case):
    _, body = case
    run = qemu.QemuRun(COM, BUILD)
    run.add_program(os.path.join(BUILD, "IVTPROBE.COM"))
    run.before("IVTPROBE > A:\\BEFORE.TXT")
    run.after("IVTPROBE > A:\\AFTER.TXT")
    run.collect("BEFORE.TXT", "AFTER.TXT")
    peer = run.serial(BASE, CARD_IRQ)
    problems = []
    result, status, data, wire, sent = body(run, peer, problems)
    if data is None:
        expected = OPENING + b"\r\nNon esiste il file B:\\S.SET\r\n"
        if result.timed_out or result.status != status or result.stdout != expected:
            problems.append(f"expected status {status} and {expected!r}")
    else:
        got = shown(result.stdout)
        if not sent.is_set():
            problems.append("the peer had not sent the whole stream by the end (a loaded "
                            "machine?)")
        if result.timed_out or result.status != status or got != data:
            problems.append(f"expected status {status} and the {SIZE} bytes; "
                            f"{len(got or b'')} shown, first difference at "
                            f"{table.first_difference(got or b'', data)}")
    if peer.received() != wire:
        problems.append(f"the line shows {peer.received()[:20]!r}, expected {wire!r}")
    before, after = result.files.get("BEFORE.TXT"), result.files.get("AFTER.TXT")
    problems += probe_problems(before, after)
    check_problems(problems, result.describe()[:2000])
    masks = b" ".join(line.strip() for line in before.splitlines()[-2:]).decode()
    return f"masks {masks} before and after ({result.seconds:.1f} s)"


if __name__ == "__main__":
    main(["COM", "BUILD"], workers=3)
