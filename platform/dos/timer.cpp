// Waits on the 8253/8254 interval timer, channel 0. The BIOS runs it in mode 3 with a
// count of 65536: the counter falls by 2 per input clock and wraps every 32768 clocks
// (27.5 ms), so two readings less than 27 ms apart tell the clocks between them exactly.
#include "platform/pc.h"

static const uint8_t pit_command = 0x43;
static const uint8_t pit_channel0 = 0x40;

static uint32_t timer_total;
static uint16_t timer_last;

uint32_t timer_clocks() {
    // The latch and the two reads belong together, and so does the update of the running
    // count: the break handler may read the clock too.
    uint16_t flags = interrupts_save_off();
    port_out(pit_command, 0x00); // latch channel 0
    uint16_t now = port_in(pit_channel0);
    now = static_cast<uint16_t>(now | (port_in(pit_channel0) << 8));
    timer_total += static_cast<uint16_t>(timer_last - now) >> 1;
    timer_last = now;
    uint32_t total = timer_total;
    interrupts_restore(flags);
    return total;
}

void wait_ms(uint16_t ms) {
    if (ms == 0) return;
    // 1193.182 clocks a millisecond.
    uint32_t clocks = static_cast<uint32_t>(ms) * 1193 + static_cast<uint32_t>(ms) * 182 / 1000;
    uint32_t start = timer_clocks();
    while (timer_clocks() - start < clocks) {
    }
}
