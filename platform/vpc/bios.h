// The BIOS's own state: the PIT's channel 0 as it runs it (the 18.2 Hz tick on IRQ 0, and
// the count read back for timer_clocks) and the Ctrl-Breaks its keyboard handler still
// owes. Its handlers are the board's (bios.cpp): they raise interrupts and acknowledge
// the controllers.
#pragma once

#include <cstdint>

#include "platform/vpc/vtime.h"

namespace vpc {

class bios {
  public:
    // The PIT's channel 0 in mode 3: a square wave, rising every 65536 input clocks.
    static constexpr vtime tick_period = 65536ull * sec(1) / 1193182ull;

    // The tick on IRQ 0 starts with a rising edge at `now`, or stops.
    void set_tick(bool on, vtime now) { next_edge_ = on ? now : never; }
    // The next edge of OUT0, or never; passing it brings the next one half a period later.
    vtime next_edge() const { return next_edge_; }
    void edge_passed() { next_edge_ += tick_period / 2; }

    // Ctrl-Break pressed; the keyboard handler takes one (false: none left); more owed.
    void break_pressed() { ++breaks_; }
    bool take_break() {
        if (!breaks_) return false;
        --breaks_;
        return true;
    }
    bool breaks_owed() const { return breaks_ > 0; }

    // The clocks counted so far, as the DOS build pieces them together from the channel's
    // count read at `now` (platform/pit.h).
    uint32_t timer_clocks(vtime now);

  private:
    vtime next_edge_ = never;
    unsigned breaks_ = 0;
    uint32_t timer_total_ = 0;
    uint16_t timer_last_ = 0;
};

} // namespace vpc
