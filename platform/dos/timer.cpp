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
    uint16_t now;
    // Latch channel 0 (command 00h), then its count, low byte first.
    asm volatile("outb %%al, %1\n\t"
                 "inb %2, %%al\n\t"
                 "movb %%al, %%ah\n\t"
                 "inb %2, %%al\n\t"
                 "xchgb %%al, %%ah"
                 : "=a"(now)
                 : "N"(pit_command), "N"(pit_channel0), "a"(0)
                 : "memory");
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
