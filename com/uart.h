// The UART's registers and bits and the 8259A's ports, named as in their data sheets
// (National Semiconductor 8250/16450/16550A, Intel 8259A). The driver's own copy: the
// virtual PC models the chips from its own names, so the two check each other.
#pragma once

#include <stdint.h>

// Register offsets from com_base.
enum uart_register : uint16_t {
    uart_rbr = 0, // receiver buffer (read) / transmitter holding (write)
    uart_thr = 0,
    uart_dll = 0, // divisor latch low, with DLAB
    uart_ier = 1, // interrupt enable
    uart_dlm = 1, // divisor latch high, with DLAB
    uart_iir = 2, // interrupt identification (read)
    uart_fcr = 2, // FIFO control (write; 16550 only, the 8250 and 16450 ignore it)
    uart_lcr = 3, // line control
    uart_mcr = 4, // modem control
    uart_lsr = 5, // line status
};

enum : uint8_t {
    // Line Control
    lcr_wls_7 = 0x02, // word length 7 bits
    lcr_wls_8 = 0x03, // word length 8 bits
    lcr_stb = 0x04,   // two stop bits
    lcr_pen = 0x08,   // parity enable
    lcr_eps = 0x10,   // even parity select
    lcr_dlab = 0x80,  // divisor latch access

    // FIFO Control
    fcr_fifo_enable = 0x01,
    fcr_rcvr_reset = 0x02,
    fcr_xmit_reset = 0x04,
    fcr_trigger_4 = 0x40, // receive interrupt at 4 bytes

    // Interrupt Enable
    ier_erbfi = 0x01, // received data available (and, with the FIFO, character timeout)

    // Interrupt Identification
    iir_no_int = 0x01,        // no interrupt pending
    iir_id_bit1 = 0x02,       // with bit 2: which interrupt
    iir_fifos_enabled = 0xC0, // both set on a 16550 with its FIFO on
    iir_no_uart = 0xFF,       // what an address with no UART behind it reads

    // Modem Control
    mcr_dtr = 0x01,
    mcr_rts = 0x02,
    mcr_out2 = 0x08, // on PC serial cards OUT2 connects the UART's interrupt to the IRQ line

    // Line Status
    lsr_dr = 0x01,   // data ready
    lsr_thre = 0x20, // transmitter holding register empty
    lsr_temt = 0x40, // transmitter empty: holding and shift register, the last stop bit sent
};

// The two 8259A interrupt controllers: command port (OCW2) and mask register (OCW1).
enum pic_port : uint16_t {
    pic1_command = 0x20,
    pic1_mask = 0x21,
    pic2_command = 0xA0,
    pic2_mask = 0xA1,
};

const uint8_t pic_eoi = 0x20; // OCW2: non-specific end of interrupt
