// The BIOS's handlers and calls, each on the board it is given.
#include "platform/vpc/bios.h"

#include <algorithm>

#include "platform/pit.h"
#include "platform/vpc/at_bus.h"
#include "platform/vpc/pacing.h"

namespace vpc {

void bios::system_handler(board& b, uint8_t n) {
    at_bus& bus = b.bus();
    if (n == 0x08) { // timer tick: the BIOS counts it and calls the user tick hook
        b.raise_int(0x1C);
        bus.eoi(0);
    } else if (n == 0x09) {
        // The keyboard: reading the scan code ends the 8042's request; Ctrl-Break makes the
        // BIOS raise int 1Bh before it acknowledges.
        bus.set_board_line(1, false);
        bus.update_lines();
        bool took = breaks_ > 0;
        if (took) {
            --breaks_;
            b.note("ctrl-break");
            b.raise_int(0x1B);
        }
        bus.eoi(0);
        if (breaks_ > 0) {
            bus.set_board_line(1, true);
            bus.update_lines();
        }
    } else if (n >= 0x0A && n <= 0x0F) {
        bus.eoi(0); // an IRQ nobody claimed: acknowledged and ignored
    } else if (n == 0x71) {
        bus.eoi(1); // IRQ 9 is the bus line of IRQ 2: the BIOS passes it on to int 0Ah
        b.raise_int(0x0A);
    } else if (n >= 0x70 && n <= 0x77) {
        bus.eoi(1);
        bus.eoi(0);
    }
    // Everything else (1Bh, 1Ch, ...) returns at once.
}

void bios::ctrl_break(at_bus& bus) {
    ++breaks_;
    if (!bus.board_line(1)) {
        bus.set_board_line(1, true);
        bus.update_lines();
    }
}

// ---- timer ----

void bios::wait_ms(board& b, uint16_t n) {
    b.enter(b.cost().flag);
    if (b.trace()) b.trace()->wait_started(b.now(), n);
    b.rest_until(b.now() + ms(n), false);
    if (b.trace()) b.trace()->wait_ended(b.now());
}

uint32_t bios::timer_clocks(board& b) {
    b.enter(b.cost().timer_read);
    b.pace().read_timer();
    return clocks_at(b.now() - held_);
}

uint32_t bios::clocks_at(vtime now) {
    // Channel 0 as the IBM BIOS runs it (mode 3, count 65536: the count falls by 2 per input
    // clock, twice a period, OUT high for the first half), read back and pieced together
    // the way the DOS build does it (platform/pit.h). Reads more than a period (54.9 ms)
    // apart lose whole periods there, and so they do here.
    // Whole seconds and the rest apart: exact, and no 128-bit division at every read.
    uint64_t clocks = now / sec(1) * 1193182u + now % sec(1) * 1193182u / sec(1);
    uint32_t place = static_cast<uint32_t>(clocks % pit_period_clocks);
    uint16_t count = static_cast<uint16_t>(0u - 2u * (place % (pit_period_clocks / 2)));
    uint8_t status = static_cast<uint8_t>((place < pit_period_clocks / 2 ? pit_status_out : 0) |
                                          0x30 | pit_status_square_wave);
    uint16_t phase = pit_phase(status, count);
    timer_total_ += static_cast<uint16_t>(phase - timer_last_);
    timer_last_ = phase;
    return timer_total_;
}

// ---- the screen ----

void bios::screen_clear(board& b, console_device& screen, size_t written_before) {
    b.enter(b.cost().screen_clear);
    if (record* r = b.rec()) r->screen_clears.push_back({b.now(), written_before});
    screen.screen_clear();
    b.pace().did_work();
}

} // namespace vpc
