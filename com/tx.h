// Transmission by polling and the modem-control outputs DTR and RTS.
#pragma once

#include "platform/pc.h"

// UART register offsets from com_base.
enum uart_register : uint16_t {
    uart_data = 0,       // receiver buffer / transmitter holding / divisor latch low
    uart_int_enable = 1, // interrupt enable / divisor latch high
    uart_int_ident = 2,  // interrupt identification (read) / FIFO control (write)
    uart_line_control = 3,
    uart_modem_control = 4,
    uart_line_status = 5,
};

enum : uint8_t {
    lsr_data_ready = 0x01,
    lsr_thr_empty = 0x20,
    mcr_dtr = 0x01,
    mcr_rts = 0x02,
    mcr_out2 = 0x08, // on PC serial cards OUT2 connects the UART's interrupt to the IRQ line
};

// Set once by com_open before any handler is installed, then only read.
extern uint16_t com_base;
// How long com_put_byte waits for the transmitter, in timer clocks; set by com_open.
extern uint32_t tx_wait_limit;

void com_put_byte(uint8_t byte);
void com_set_dtr(bool on);
void com_set_rts(bool on);
void com_toggle_dtr();
void com_toggle_rts();
