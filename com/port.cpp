// Taking the port into use and giving it back: the UART's programming, the IRQ line at its
// 8259A, the receive handler's vector, and Ctrl-Break / Ctrl-C turned into a 03h on the line.
#include "com/port.h"

#include "com/ring.h"
#include "com/tx.h"

far_address saved_break_vector;
far_address saved_ctrlc_vector;
// What the run found before it touched the IRQ line, so shut-down can give it back.
static far_address saved_irq_vector;
static bool irq_state_recorded;
static bool irq_was_masked;

static const uint8_t break_vector = 0x1B;
static const uint8_t ctrlc_vector = 0x23;
static const uint8_t lcr_divisor_latch = 0x80;
// FIFO on, both FIFOs cleared, receive trigger at 4 bytes. An 8250 or 16450 ignores it.
static const uint8_t fcr_setting = 0x47;

uint16_t baud_divisor(uint16_t baud) {
    switch (baud) {
    case 300:
        return 0x0180;
    case 1200:
        return 0x0060;
    case 2400:
        return 0x0030;
    case 4800:
        return 0x0018;
    case 19200:
        return 0x0006;
    case 38400:
        return 0x0003;
    default:
        return 0x000C; // 9600, and every rate the table does not know
    }
}

uint8_t line_format(char parity, int16_t data_bits, int16_t stop_bits) {
    uint8_t format = data_bits == 7 ? 0x02 : 0x03;
    if (parity == 'E') format |= 0x18; // parity enable, even
    if (parity == 'O') format |= 0x08; // parity enable
    if (stop_bits == 2) format |= 0x04;
    return format;
}

// The mask register of the line's 8259A, and the line's bit in it.
static uint16_t irq_mask_port(int16_t irq) {
    return irq < 8 ? 0x21 : 0xA1;
}

static uint8_t irq_mask_bit(int16_t irq) {
    return static_cast<uint8_t>(1u << (irq < 8 ? irq : irq - 8));
}

static uint8_t irq_vector(int16_t irq) {
    return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

static void irq_record_state(int16_t irq) {
    if (irq_state_recorded) return;
    irq_was_masked = (port_in(irq_mask_port(irq)) & irq_mask_bit(irq)) != 0;
    irq_state_recorded = true;
}

// Read-modify-write of the line's bit alone: the register's other bits stay as read.
static void irq_set_masked(int16_t irq, bool masked) {
    uint16_t port = irq_mask_port(irq);
    uint8_t bit = irq_mask_bit(irq);
    uint8_t value = port_in(port);
    port_out(port, static_cast<uint8_t>(masked ? value | bit : value & ~bit));
}

void com_open(uint16_t baud, char parity, int16_t data_bits, int16_t stop_bits, uint16_t addr,
              int16_t irq) {
    com_base = addr;
    com_irq = irq;
    uint16_t divisor = baud_divisor(baud);
    uint8_t format = line_format(parity, data_bits, stop_bits);
    // Four character times of 12 bits at this rate, and never under 50 ms. One bit lasts
    // divisor * 16 / 1,843,200 s, that is divisor * 10.36 timer clocks: 4 * 12 * 10.36 is
    // about 500.
    uint32_t limit = static_cast<uint32_t>(divisor) * 500;
    tx_wait_limit = limit > 50 * timer_clocks_per_ms ? limit : 50 * timer_clocks_per_ms;

    interrupts_off();
    saved_break_vector = vector_get(break_vector);
    saved_ctrlc_vector = vector_get(ctrlc_vector);
    saved_irq_vector = vector_get(irq_vector(irq));
    far_address on_break = interrupt_entry(com_break_handler);
    vector_set(break_vector, on_break);
    vector_set(ctrlc_vector, on_break);
    irq_record_state(irq);
    irq_set_masked(irq, true);
    rx_tail = 0;
    rx_head = 0;
    rx_limit = 0x7FFF;
    port_out(addr + uart_line_control, lcr_divisor_latch);
    port_out(addr + uart_data, static_cast<uint8_t>(divisor & 0xFF));
    port_out(addr + uart_int_enable, static_cast<uint8_t>(divisor >> 8));
    port_out(addr + uart_line_control, format);
    port_out(addr + uart_int_ident, fcr_setting);
    set_irq_vector(interrupt_entry(com_rx_isr), irq); // interrupts are on from here
    irq_set_masked(irq, false);
    port_out(addr + uart_modem_control, mcr_dtr | mcr_rts | mcr_out2);
    port_out(addr + uart_int_enable, 0x01); // received data only
    uint8_t ident = port_in(addr + uart_int_ident);
    interrupts_on();
    if (ident & 0x03) port_in(addr + uart_data);
}

void set_irq_vector(far_address handler, int16_t irq) {
    interrupts_off();
    ivt_write(irq_vector(irq), handler);
    interrupts_on();
}

void com_mask_irq(int16_t irq) {
    interrupts_off();
    irq_record_state(irq);
    irq_set_masked(irq, true);
    interrupts_on();
}

void com_close(int16_t irq) {
    interrupts_off();
    irq_set_masked(irq, true);
    vector_set(break_vector, saved_break_vector);
    vector_set(ctrlc_vector, saved_ctrlc_vector);
    // The machine as it was found: the line's former handler, and the line unmasked again
    // only if it was unmasked before the run (masking IRQ 2 for good would cut off the whole
    // second controller).
    ivt_write(irq_vector(irq), saved_irq_vector);
    if (irq_state_recorded && !irq_was_masked) irq_set_masked(irq, false);
    interrupts_on();
}

bool com_fifo_present() {
    return (port_in(com_base + uart_int_ident) & 0xC0) != 0;
}

void com_break_handler() {
    com_put_byte(0x03);
}
