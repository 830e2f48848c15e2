// RXTRACE.COM: LINEA.COM's receive path with every instruction counted by the CPU itself.
// Linked from the program's own objects (without app/main), run in DOSBox against a peer:
// the trap flag makes the CPU raise INT 1 after each instruction, and the count is of the
// instructions executed on the path taken, not of a listing.
//
// - the receive interrupt: the IRQ line is masked so the bytes wait in the UART; the probe
//   asks the peer (by sending '1', '4', 'G') for 1, 4 and 16 bytes, then enters the line's
//   vector as the CPU would, traced from its first instruction to its IRET;
// - the drains: the ring filled with 20,000 bytes (one LF in 256), standard output
//   redirected to a file, show_received_all and show_received_until_key traced to the end.
//   DOS itself is not counted (INT 21h clears the trap flag; DOSBox runs DOS natively).
// Prints "rxtrace NAME VALUE" lines at the end of its output.
#include "app/receive.h"
#include "com/port.h"
#include "com/rx.h"
#include "com/tx.h"

extern "C" {
uint32_t trace_interrupt(uint16_t offset, uint16_t segment);
uint32_t trace_near(void (*fn)());
void trace_step();
void trace_nothing_near();
void trace_nothing_entry();
}

static uint32_t traced_entry(far_address entry, far_address nothing) {
    return trace_interrupt(entry.offset, entry.segment) -
           (trace_interrupt(nothing.offset, nothing.segment) - 1);
}

static uint32_t traced_near(void (*fn)()) {
    return trace_near(fn) - (trace_near(trace_nothing_near) - 1);
}

static uint16_t near_offset(void (*fn)()) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(fn));
}

static uint16_t rx_pending() {
    return static_cast<uint16_t>(driver.rx_head - driver.rx_tail);
}

int16_t linea_main(int16_t, char**) {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    far_address step = {near_offset(trace_step), segment};
    far_address nothing = {near_offset(trace_nothing_entry), segment};
    far_address saved_step = vector_get(0x01);
    vector_set(0x01, step);
    com_mask_irq(4);
    com_open(38400, 'N', 8, 1, 0x3F8, 4);
    com_settle(100);
    com_mask_irq(4); // from here the bytes wait in the UART for the traced entries
    far_address entry = vector_get(0x0C);
    uint32_t counts[3];
    const char asks[3] = {'1', '4', 'G'};
    uint16_t got[3];
    for (int16_t i = 0; i < 3; ++i) {
        com_put_byte(static_cast<uint8_t>(asks[i]));
        wait_ms(300);
        uint16_t before = rx_pending();
        counts[i] = traced_entry(entry, nothing);
        got[i] = static_cast<uint16_t>(rx_pending() - before);
    }
    // The drains, on a ring filled by hand.
    const uint16_t fill = 20000;
    for (uint16_t i = 0; i < fill; ++i)
        driver.rx_buffer[i] = static_cast<uint8_t>(i % 256 == 7 ? 0x0A : 'a' + i % 26);
    driver.rx_tail = 0;
    driver.rx_head = fill;
    uint32_t all = traced_near(show_received_all);
    driver.rx_tail = 0;
    driver.rx_head = fill;
    uint32_t until_key = traced_near(show_received_until_key);
    com_close(4);
    vector_set(0x01, saved_step);
    console_print("\nrxtrace entry_bytes %u %u %u\n", got[0], got[1], got[2]);
    console_print("rxtrace entry_1 %u\n", static_cast<uint16_t>(counts[0]));
    console_print("rxtrace entry_4 %u\n", static_cast<uint16_t>(counts[1]));
    console_print("rxtrace entry_16 %u\n", static_cast<uint16_t>(counts[2]));
    console_print("rxtrace drain_bytes %u\n", fill);
    console_print("rxtrace drain_script %u %u\n", static_cast<uint16_t>(all >> 16),
                  static_cast<uint16_t>(all));
    console_print("rxtrace drain_loop %u %u\n", static_cast<uint16_t>(until_key >> 16),
                  static_cast<uint16_t>(until_key));
    return 0;
}
