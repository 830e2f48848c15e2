// The receive ring: filled by the UART's interrupt handler, emptied by the main flow.
// One writer per index and 16-bit indices read and written in one access: no lock.
#include "com/rx.h"

#include "com/uart.h"

// A 16550A holds 16 bytes; a little margin for bytes that arrive while it is emptied.
// Where no UART answers, Line Status reads FFh for ever: the bound ends the loop. (A
// count in memory, so the handler's loop keeps every register it needs.)
static const uint8_t rx_bytes_per_interrupt = 20;

void com_rx_isr() {
    uint16_t status_port = driver.com_base + uart_lsr;
    uint16_t head = static_cast<uint16_t>(driver.rx_head);
    driver.rx_budget = rx_bytes_per_interrupt;
    while (port_in(status_port) & lsr_dr) {
        // The slot at rx_head is always free: the byte goes there, and is kept only if
        // advancing does not run into the unread bytes. A full ring drops the new byte.
        // (The main flow cannot run while this handler runs, so rx_tail holds still.)
        driver.rx_buffer[head] = port_in(status_port - uart_lsr + uart_rbr);
        uint16_t next = static_cast<uint16_t>(head + 1);
        if (static_cast<int16_t>(next) >= driver.rx_limit) next = 0;
        if (next != static_cast<uint16_t>(driver.rx_tail)) head = next;
        if (!--driver.rx_budget) break;
    }
    driver.rx_head = static_cast<int16_t>(head); // published after the bytes it covers
    // The slave is acknowledged before the master.
    if (driver.com_irq > 8) port_out(pic2_command, pic_eoi);
    port_out(pic1_command, pic_eoi);
}

int16_t com_has_data() {
    return driver.rx_head != driver.rx_tail ? 1 : 0;
}

uint8_t com_get_byte() {
    int16_t tail = driver.rx_tail;
    if (driver.rx_head == tail) return 0;
    uint8_t byte = driver.rx_buffer[tail]; // read only after rx_head said it is there
    ++tail;
    if (tail >= driver.rx_limit) tail = 0;
    driver.rx_tail = tail;
    return byte;
}

void com_settle(uint16_t ms) {
    wait_ms(ms);
    while (com_has_data())
        com_get_byte();
}
