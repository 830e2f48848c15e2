// The receive ring: filled by the UART's interrupt handler, emptied by the main flow.
// One writer per index and 16-bit indices read and written in one access: no lock.
#include "com/ring.h"

#include "com/tx.h"

volatile uint8_t rx_buffer[0x8000];
volatile int16_t rx_head;
volatile int16_t rx_tail;
volatile int16_t rx_limit;
int16_t com_irq;

// A 16550A holds 16 bytes; a little margin for bytes that arrive while it is emptied.
// Where no UART answers, Line Status reads FFh for ever: the bound ends the loop. (A
// static count, so the handler's loop keeps every register it needs.)
static const uint8_t rx_bytes_per_interrupt = 20;
static uint8_t rx_budget;

void com_rx_isr() {
    uint16_t status_port = com_base + uart_line_status;
    uint16_t head = static_cast<uint16_t>(rx_head);
    rx_budget = rx_bytes_per_interrupt;
    while (port_in(status_port) & lsr_data_ready) {
        // The slot at rx_head is always free: the byte goes there, and is kept only if
        // advancing does not run into the unread bytes. A full ring drops the new byte.
        // (The main flow cannot run while this handler runs, so rx_tail holds still.)
        rx_buffer[head] = port_in(status_port - uart_line_status);
        uint16_t next = static_cast<uint16_t>(head + 1);
        if (static_cast<int16_t>(next) >= rx_limit) next = 0;
        if (next != static_cast<uint16_t>(rx_tail)) head = next;
        if (!--rx_budget) break;
    }
    rx_head = static_cast<int16_t>(head);  // published after the bytes it covers
    if (com_irq > 8) port_out(0xA0, 0x20); // the slave is acknowledged before the master
    port_out(0x20, 0x20);
}

int16_t com_has_data() {
    return rx_head != rx_tail ? 1 : 0;
}

uint8_t com_get_byte() {
    int16_t tail = rx_tail;
    if (rx_head == tail) return 0;
    uint8_t byte = rx_buffer[tail]; // read only after rx_head said it is there
    ++tail;
    if (tail >= rx_limit) tail = 0;
    rx_tail = tail;
    return byte;
}

void com_settle(uint16_t ms) {
    wait_ms(ms);
    while (com_has_data())
        com_get_byte();
}
