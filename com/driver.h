// The serial driver's state: one port per run, zero at program start, set by com_open.
// The receive handler and the main flow share only the ring (rx_buffer, rx_head, rx_tail):
// the handler alone writes rx_buffer and rx_head, the main flow alone rx_tail, each index
// one 16-bit word read or written in one access, so no lock is taken.
#pragma once

#include "platform/pc.h"

// The receive ring's bytes. It wraps at rx_limit, one slot short of its end: 32,767 slots,
// the last byte never used.
constexpr uint16_t rx_ring_size = 0x8000;

struct com_driver {
    uint16_t com_base; // the UART's base address; only read after com_open
    int16_t com_irq;   // its IRQ line (9 for IRQ 2), set before the handler is installed
    // How long com_put_byte waits for the transmitter, in timer clocks.
    uint32_t tx_wait_limit;
    volatile int16_t rx_head;  // the slot the handler fills next; written by the handler only
    volatile int16_t rx_tail;  // the next slot to be taken; written by the main flow only
    volatile int16_t rx_limit; // rx_ring_size - 1: the slot where the ring wraps
    // Int 1Bh and 23h as com_open found them; com_close puts them back.
    far_address saved_break_vector;
    far_address saved_ctrlc_vector;
    // Int 24h as com_open found it: DOS's critical-error prompt, chained to while the port
    // is open.
    far_address saved_critical_vector;
    // What the run found before it touched the IRQ line, so shut-down can give it back.
    far_address saved_irq_vector;
    bool irq_state_recorded;
    bool irq_was_masked;
    volatile uint8_t rx_buffer[rx_ring_size];
};

extern com_driver driver;
