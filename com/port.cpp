// Taking the port into use and giving it back: the UART's programming, the IRQ line at its
// 8259A, the receive handler's vector, and Ctrl-Break / Ctrl-C turned into a 03h on the line.
#include "com/port.h"

#include "com/rx.h"
#include "com/tx.h"
#include "com/uart.h"

com_driver driver;

static const uint8_t break_vector = 0x1B;
static const uint8_t ctrlc_vector = 0x23;
static const uint8_t critical_vector = 0x24;
// FIFO on, both FIFOs cleared, receive trigger at 4 bytes. An 8250 or 16450 ignores it.
static const uint8_t fcr_setting =
    fcr_fifo_enable | fcr_rcvr_reset | fcr_xmit_reset | fcr_trigger_4;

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
    uint8_t format = data_bits == 7 ? lcr_wls_7 : lcr_wls_8;
    if (parity == 'E') format |= lcr_pen | lcr_eps;
    if (parity == 'O') format |= lcr_pen;
    if (stop_bits == 2) format |= lcr_stb;
    return format;
}

// The line an IRQ setting reaches the processor on. On an AT the bus pin that was IRQ 2 on
// the PC is wired to the slave's input 1, IRQ 9, and the master's input 2 carries the
// cascade: so IRQ 2 is served as IRQ 9 is, on int 71h, with the slave's mask bit and both
// EOIs. Not through int 0Ah: an AT BIOS's int 71h passes IRQ 9 on to int 0Ah, but SeaBIOS's
// only acknowledges both controllers and returns, and a handler on int 0Ah never runs.
// The master's bit 2 is left alone: masked, even for a moment, it would cut off every line
// of the slave (the disk, the clock, the mouse).
static int16_t irq_line(int16_t irq) {
    return irq == 2 ? 9 : irq;
}

// The mask register of the line's 8259A, and the line's bit in it (for the line irq_line
// gives).
static uint16_t irq_mask_port(int16_t line) {
    return line < 8 ? pic1_mask : pic2_mask;
}

static uint8_t irq_mask_bit(int16_t line) {
    return static_cast<uint8_t>(1u << (line & 7));
}

static uint8_t irq_vector(int16_t line) {
    return static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + (line - 8));
}

static void irq_record_state(int16_t line) {
    if (driver.irq_state_recorded) return;
    driver.irq_was_masked = (port_in(irq_mask_port(line)) & irq_mask_bit(line)) != 0;
    driver.irq_state_recorded = true;
}

// Read-modify-write of the line's bit alone: the register's other bits stay as read.
static void irq_set_masked(int16_t line, bool masked) {
    uint16_t port = irq_mask_port(line);
    uint8_t bit = irq_mask_bit(line);
    uint8_t value = port_in(port);
    port_out(port, static_cast<uint8_t>(masked ? value | bit : value & ~bit));
}

void com_open(uint16_t baud, char parity, int16_t data_bits, int16_t stop_bits, uint16_t addr,
              int16_t irq) {
    irq = irq_line(irq);
    driver.com_base = addr;
    driver.com_irq = irq; // the handler acknowledges the slave for IRQ 2 too
    uint16_t divisor = baud_divisor(baud);
    uint8_t format = line_format(parity, data_bits, stop_bits);
    // Four character times of 12 bits at this rate, and never under 50 ms. One bit lasts
    // divisor * 16 / 1,843,200 s, that is divisor * 10.36 timer clocks: 4 * 12 * 10.36 is
    // about 500.
    uint32_t limit = static_cast<uint32_t>(divisor) * 500;
    driver.tx_wait_limit = limit > 50 * timer_clocks_per_ms ? limit : 50 * timer_clocks_per_ms;

    interrupts_off();
    driver.saved_break_vector = vector_get(break_vector);
    driver.saved_ctrlc_vector = vector_get(ctrlc_vector);
    driver.saved_irq_vector = vector_get(irq_vector(irq));
    driver.saved_critical_vector = vector_get(critical_vector);
    far_address on_break = interrupt_entry(com_break_handler);
    vector_set(break_vector, on_break);
    vector_set(ctrlc_vector, on_break);
    vector_set(critical_vector,
               critical_error_entry(driver.saved_critical_vector, com_critical_error));
    irq_record_state(irq);
    irq_set_masked(irq, true);
    driver.rx_tail = 0;
    driver.rx_head = 0;
    driver.rx_limit = rx_ring_size - 1;
    port_out(addr + uart_lcr, lcr_dlab);
    port_out(addr + uart_dll, static_cast<uint8_t>(divisor & 0xFF));
    port_out(addr + uart_dlm, static_cast<uint8_t>(divisor >> 8));
    port_out(addr + uart_lcr, format);
    port_out(addr + uart_fcr, fcr_setting);
    set_irq_vector(interrupt_entry(com_rx_isr), irq); // interrupts are on from here
    irq_set_masked(irq, false);
    port_out(addr + uart_mcr, mcr_dtr | mcr_rts | mcr_out2);
    port_out(addr + uart_ier, ier_erbfi); // received data only
    uint8_t ident = port_in(addr + uart_iir);
    interrupts_on();
    // With no received-data interrupt shown, a character can still wait in the receiver
    // with no interrupt coming for it: below the FIFO's trigger level, or left from before
    // set-up by a chip that did not signal it. One read of the Receiver Buffer takes it and
    // clears Data Ready, so the run starts with the receiver empty and the next character
    // signals afresh. It falls in the settling time, which drops received bytes anyway.
    if (ident & (iir_no_int | iir_id_bit1)) port_in(addr + uart_rbr);
}

void set_irq_vector(far_address handler, int16_t irq) {
    interrupts_off();
    ivt_write(irq_vector(irq_line(irq)), handler);
    interrupts_on();
}

void com_mask_irq(int16_t irq) {
    irq = irq_line(irq);
    interrupts_off();
    irq_record_state(irq);
    irq_set_masked(irq, true);
    interrupts_on();
}

typedef void (*vector_writer)(uint8_t n, far_address handler);

// The machine as com_open found it: the line masked (and unmasked again only if it was
// unmasked before the run), the line's former handler, and the break, Ctrl-C and
// critical-error vectors.
// Interrupts are off.
static void give_back(int16_t line, vector_writer write_vector) {
    irq_set_masked(line, true);
    write_vector(break_vector, driver.saved_break_vector);
    write_vector(ctrlc_vector, driver.saved_ctrlc_vector);
    write_vector(critical_vector, driver.saved_critical_vector);
    ivt_write(irq_vector(line), driver.saved_irq_vector);
    if (driver.irq_state_recorded && !driver.irq_was_masked) irq_set_masked(line, false);
}

void com_close(int16_t irq) {
    interrupts_off();
    give_back(irq_line(irq), vector_set);
    interrupts_on();
}

uint8_t com_critical_error(uint8_t flags, uint8_t answer) {
    // What DOS makes of an answer it does not allow (DOS 3 and later say in AH what they
    // allow): Ignore or Retry become Fail, and Fail becomes Abort.
    if (flags & (critical_fail_allowed | critical_retry_allowed | critical_ignore_allowed)) {
        if ((answer == critical_ignore && !(flags & critical_ignore_allowed)) ||
            (answer == critical_retry && !(flags & critical_retry_allowed)))
            answer = critical_fail;
        if (answer == critical_fail && !(flags & critical_fail_allowed)) answer = critical_abort;
    }
    if (answer != critical_abort) return answer;
    // A failed call ends the script as a missing file or a read error does, and the run
    // goes on to close the port itself.
    if (flags & critical_fail_allowed) return critical_fail;
    // DOS ends the program next, without com_close: the receive handler and the break
    // handler must not stay installed in memory DOS is about to free. DOS cannot be asked
    // to set a vector from in here, so the table is written directly.
    uint16_t saved = interrupts_save_off();
    give_back(driver.com_irq, ivt_write);
    interrupts_restore(saved);
    return critical_abort;
}

bool com_fifo_present() {
    // Where no UART answers, the bus floats high and the register reads FFh, both FIFO bits
    // included. A UART never reads FFh there: bits 4 and 5 are always 0.
    uint8_t ident = port_in(driver.com_base + uart_iir);
    return ident != iir_no_uart && (ident & iir_fifos_enabled) != 0;
}

void com_break_handler() {
    com_put_byte(0x03);
    keyboard_break_answered();
}
