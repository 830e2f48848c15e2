// The terminal run: the port brought up, the FIFO report, the start-up script, the
// interactive loop (received bytes to the screen, keys to the line) and the port given back.
#include "app/terminal.h"

#include "app/receive.h"
#include "app/script.h"
#include "com/port.h"
#include "com/rx.h"
#include "com/tx.h"

// Bytes that arrive while the port comes up or goes down are noise, not data.
static const uint16_t settling_ms = 100;

// Second bytes of the extended keys the terminal knows (DOS function 07h gives 00h first).
enum : uint8_t {
    scan_alt_r = 0x13,
    scan_alt_d = 0x20,
    scan_alt_x = 0x2D,
    scan_end = 0x4F,
};

void close_terminal(int16_t irq) {
    com_settle(settling_ms);
    com_close(irq);
}

// Reads one key and acts on it. Gives true when the key ends the run.
static bool handle_key() {
    uint8_t byte = key_read();
    if (byte) {
        com_put_byte(byte);
        return false;
    }
    switch (key_read()) {
    case scan_alt_x:
    case scan_end:
        return true;
    case scan_alt_r:
        com_toggle_rts();
        break;
    case scan_alt_d:
        com_toggle_dtr();
        break;
    default:
        break; // every other extended key sends nothing
    }
    return false;
}

static void interactive_loop() {
    bool quit = false;
    while (!quit) {
        show_received_until_key();
        if (key_ready()) quit = handle_key();
    }
}

int16_t run_terminal(const line_settings* settings) {
    com_mask_irq(settings->irq);
    com_open(settings->baud, settings->parity, settings->data_bits, settings->stop_bits,
             static_cast<uint16_t>(settings->addr), settings->irq);
    com_settle(settling_ms);
    console_print("UARTS FIFO IS ");
    console_print(com_fifo_present() ? "PRESENT AND ENABLED\n\n" : "NOT PRESENT\n\n");
    // The script's outcome: a file that cannot be opened ends the run with status 1, X
    // after the script with status 0; otherwise the interactive loop follows.
    int16_t status = 0;
    bool interactive = true;
    if (settings->script_path[0]) {
        bool opened = send_script(settings);
        if (!opened) status = 1;
        interactive = opened && !settings->exit_after_script;
    }
    if (interactive) interactive_loop();
    close_terminal(settings->irq);
    return status;
}
