// The receive ring: filled by the UART's interrupt handler, emptied by the main flow.
// One writer per index and 16-bit indices read and written in one access: no lock.
#include "com/rx.h"

#include "com/uart.h"

// A 16550A holds 16 bytes; a little margin for bytes that arrive while it is emptied.
// Where no UART answers, Line Status reads FFh for ever: the bound ends the loop.
static const uint16_t rx_bytes_per_interrupt = 20;

void com_rx_isr() {
    uint16_t lsr = driver.com_base + uart_lsr;
    uint16_t head = static_cast<uint16_t>(driver.rx_head);
    uint16_t limit = static_cast<uint16_t>(driver.rx_limit);
    uint16_t budget = rx_bytes_per_interrupt;
    for (;;) {
        // The free slots from head on, one after the other: up to the ring's end, and short
        // of the slot before rx_tail (a full ring keeps its unread bytes). The main flow
        // cannot run while this handler runs, so rx_tail holds still.
        uint16_t tail = static_cast<uint16_t>(driver.rx_tail);
        uint16_t end = head < tail ? tail - 1 : (tail ? limit : limit - 1);
        uint16_t room = end - head;
        if (!room) {
            // Full: the byte is read and dropped.
            if (!(port_in(lsr) & lsr_dr)) goto emptied;
            port_in(lsr - uart_lsr + uart_rbr);
            if (!--budget) break;
            continue;
        }
        if (room > budget) room = budget;
        budget -= room;
        volatile uint8_t* slot = &driver.rx_buffer[head];
        volatile uint8_t* stop = slot + room;
        do {
            if (!(port_in(lsr) & lsr_dr)) {
                head = static_cast<uint16_t>(slot - driver.rx_buffer);
                goto emptied;
            }
            *slot++ = port_in(lsr - uart_lsr + uart_rbr);
        } while (slot != stop);
        head = static_cast<uint16_t>(slot - driver.rx_buffer);
        if (head == limit) head = 0;
        if (!budget) break;
    }
    // The budget ran out with bytes perhaps still waiting: the UART's interrupt output then
    // stays high, and the 8259A, which sees edges, would never call again. Turning the
    // receive interrupt off and on gives it a fresh edge.
    port_out(lsr - uart_lsr + uart_ier, 0);
    port_out(lsr - uart_lsr + uart_ier, ier_erbfi);
emptied:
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

uint16_t com_run(const uint8_t** bytes) {
    int16_t tail = driver.rx_tail;
    int16_t head = driver.rx_head; // read once: the bytes before it are there
    // The run's bytes are read after rx_head, never ahead of it (a compiler fence: no
    // instruction, the ring is ordinary memory).
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
    *bytes = const_cast<const uint8_t*>(&driver.rx_buffer[tail]);
    return static_cast<uint16_t>((head < tail ? driver.rx_limit : head) - tail);
}

void com_skip(uint16_t n) {
    int16_t tail = static_cast<int16_t>(driver.rx_tail + n);
    if (tail >= driver.rx_limit) tail = 0;
    driver.rx_tail = tail;
}

uint16_t com_pending() {
    int16_t tail = driver.rx_tail;
    int16_t head = driver.rx_head;
    return static_cast<uint16_t>(head >= tail ? head - tail : driver.rx_limit - tail + head);
}

void com_settle(uint16_t ms) {
    wait_ms(ms);
    while (com_has_data())
        com_get_byte();
}
