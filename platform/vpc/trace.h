// A logic analyser's probe on the virtual PC: what a card puts on its connector and takes
// off it, what the program does to the card's lines, when its interrupt handlers run and
// when it waits.
//
// The machine and its cards call the probe as things happen, each call with the model's
// time, never earlier than a time reported before, and a character with all its bit times
// as it begins. With no probe set nothing is called; with one, nothing of what the machine
// does, or when, depends on it: the probe costs no virtual time and cannot change a
// register. Writing what it sees somewhere is the host's business.
#pragma once

#include <cstdint>

#include "platform/vpc/line.h"
#include "platform/vpc/vtime.h"

namespace vpc {

class uart;

class trace_probe {
  public:
    virtual ~trace_probe() = default;

    // ---- a card ----
    // The program wrote one of the card's registers for the first time.
    virtual void programmed(vtime, const uart&) {}
    // The Line Control Register or the divisor latch was written: the format now, and
    // whether the divisor latch is still switched in (DLAB, so the program is not done).
    virtual void line_control(vtime, const uart&, const line_format&, bool /*dlab*/) {}
    // A character begins on TxD: c.start is now, c.end when its last stop bit ends;
    // c.in_break when the break bit already holds the line spacing.
    virtual void char_sent(const uart&, const wire_char&) {}
    // A character from the far end begins on RxD now, in the card's format.
    virtual void char_arriving(vtime, const uart&, const line_char&, const line_format&) {}
    // A received character was lost at the card: the holding register or the FIFO was full.
    virtual void overrun(vtime, const uart&, uint8_t /*lost*/) {}
    // The DTR and RTS pins as the far end sees them, when one changes.
    virtual void outputs_changed(vtime, const uart&, bool /*dtr*/, bool /*rts*/) {}
    virtual void break_changed(vtime, const uart&, bool /*on*/) {}
    // The far end's CTS, DSR, RI and DCD as the card sees them, when one changes.
    virtual void inputs_changed(vtime, const uart&, const modem_inputs&) {}
    // The CPU read the Receiver Buffer.
    virtual void receiver_read(vtime, const uart&) {}

    // ---- the CPU ----
    // One of the program's interrupt handlers starts and returns.
    virtual void handler_entered(vtime, uint8_t /*vector*/) {}
    virtual void handler_left(vtime, uint8_t /*vector*/) {}
    // The program waits (wait_ms), and the wait is over.
    virtual void wait_started(vtime, uint16_t /*ms*/) {}
    virtual void wait_ended(vtime) {}
};

} // namespace vpc
