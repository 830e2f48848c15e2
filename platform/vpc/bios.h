// The BIOS: its interrupt handlers (the timer tick, the keyboard with Ctrl-Break, the IRQs
// nobody claimed), the PIT's channel 0 as it runs it (the 18.2 Hz tick on IRQ 0, and the
// count read back for timer_clocks and the waits on it), and the screen. Its calls take the
// board they work on (board.h).
#pragma once

#include <cstdint>

#include "platform/vpc/board.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/next_event.h"
#include "platform/vpc/vtime.h"

namespace vpc {

class bios {
  public:
    // The PIT's channel 0 in mode 3: a square wave, rising every 65536 input clocks.
    static constexpr vtime tick_period = 65536ull * sec(1) / 1193182ull;

    // ---- the timer's edges, a source of events ----
    void count_next_event_in(earliest_event* e) { edge_.count_in(e); }
    // The tick on IRQ 0 starts with a rising edge at `now`, or stops.
    void set_tick(bool on, vtime now) { edge_.move(on ? now : never); }
    // The next edge of OUT0, or never; passing it brings the next one half a period later.
    vtime next_edge() const { return edge_.at(); }
    void edge_passed() { edge_.move(edge_.at() + tick_period / 2); }
    // The machine moved on over d that the timer's count did not go on for (the host gone).
    void timer_held(vtime d) { held_ += d; }

    // ---- the calls ----
    void wait_ms(board& b, uint16_t n);
    // The clocks counted so far, as the DOS build pieces them together from the channel's
    // count (platform/pit.h).
    uint32_t timer_clocks(board& b);
    void screen_clear(board& b, console_device& screen, size_t written_before);

    // ---- the handlers ----
    // Ctrl-Break pressed: the keyboard raises IRQ 1.
    void ctrl_break(at_bus& bus);
    // What the BIOS does when its own handler of vector n is reached.
    void system_handler(board& b, uint8_t n);

  private:
    uint32_t clocks_at(vtime t);

    event_slot edge_;
    vtime held_ = 0;
    unsigned breaks_ = 0; // Ctrl-Breaks the keyboard handler still owes
    uint32_t timer_total_ = 0;
    uint16_t timer_last_ = 0;
};

} // namespace vpc
