// Transmission by polling the Line Status Register, and DTR/RTS by read-modify-write of
// the Modem Control Register (OUT2 and every other bit go back as read).
#include "com/tx.h"

#include "com/uart.h"

void com_put_byte(uint8_t byte) {
    uint32_t started = 0;
    bool timing = false;
    for (;;) {
        // Interrupts stay off from the read that finds the holding register empty until
        // the write, so a Ctrl-Break cannot slip a second byte in between. Inside the
        // break handler they are off already and stay off.
        uint16_t saved = interrupts_save_off();
        if (port_in(driver.com_base + uart_lsr) & lsr_thre) {
            port_out(driver.com_base + uart_thr, byte);
            interrupts_restore(saved);
            return;
        }
        interrupts_restore(saved);
        // A transmitter that never empties (no working UART at com_base) must not hold
        // the program: after a few character times the byte is dropped.
        uint32_t now = timer_clocks();
        if (!timing) {
            started = now;
            timing = true;
        } else if (now - started > driver.tx_wait_limit) {
            return;
        }
    }
}

// DTR and RTS change only once the characters written before have left: a modem that hangs
// up on DTR must see the whole command before it, an RS-485 adapter turned around by RTS
// must not cut the last character. The wait is bounded as com_put_byte's is.
static void transmitter_drain() {
    uint32_t started = timer_clocks();
    while (!(port_in(driver.com_base + uart_lsr) & lsr_temt)) {
        if (timer_clocks() - started > driver.tx_wait_limit) return;
    }
}

static void modem_control_update(uint8_t keep, uint8_t set, uint8_t flip) {
    transmitter_drain();
    uint16_t port = driver.com_base + uart_mcr;
    port_out(port, static_cast<uint8_t>(((port_in(port) & keep) | set) ^ flip));
}

void com_set_dtr(bool on) {
    modem_control_update(on ? 0xFF : static_cast<uint8_t>(~mcr_dtr), on ? mcr_dtr : 0, 0);
}

void com_set_rts(bool on) {
    modem_control_update(on ? 0xFF : static_cast<uint8_t>(~mcr_rts), on ? mcr_rts : 0, 0);
}

void com_toggle_dtr() {
    modem_control_update(0xFF, 0, mcr_dtr);
}

void com_toggle_rts() {
    modem_control_update(0xFF, 0, mcr_rts);
}
