// Waits on the 8253/8254 interval timer, channel 0, in whichever mode the BIOS runs it
// (platform/pit.h): readings less than 54 ms apart tell the clocks between them exactly.
#include "platform/pc.h"
#include "platform/pit.h"

static uint32_t timer_total;
static uint16_t timer_last;

static uint8_t pit_read_back(uint8_t command) {
    port_out(pit_control, command);
    return port_in(pit_channel0);
}

uint32_t timer_clocks() {
    // The readings and the update of the running count belong together: the break handler
    // may read the clock too.
    uint16_t flags = interrupts_save_off();
    uint8_t status;
    uint16_t count;
    for (;;) {
        uint8_t before = pit_read_back(pit_read_back_status);
        status = pit_read_back(pit_read_back_count_status);
        count = port_in(pit_channel0);
        count = static_cast<uint16_t>(count | port_in(pit_channel0) << 8);
        if (pit_reading_usable(before, status, count)) break;
    }
    uint16_t now = pit_phase(status, count);
    timer_total += static_cast<uint16_t>(now - timer_last);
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
