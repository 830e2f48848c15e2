// The start-up script: its bytes go to the line as they are, LF dropped; '@' starts a
// command: @D n and @R n set DTR and RTS (on only for 1), @P n pauses n milliseconds.
#include "app/script.h"

#include "app/receive.h"
#include "com/tx.h"

static const int16_t command_byte = '@';

// One command after its '@'. Gives false when the byte dropped after it was the end.
static bool run_command(pc_file* file, uint16_t* pause_ms) {
    int16_t letter = char_upper(file_get_byte(file));
    uint16_t n = 0;
    if (letter == 'D') {
        bool got = number_scan(file, 10, &n);
        com_set_dtr(got && n == 1);
    } else if (letter == 'R') {
        bool got = number_scan(file, 10, &n);
        com_set_rts(got && n == 1);
    } else if (letter == 'P') {
        // Without a number the pause keeps the length of the last @P that had one.
        number_scan(file, 10, pause_ms);
        wait_ms(*pause_ms);
    }
    // The byte after a command (after a number, the one that ended it) is dropped.
    return file_get_byte(file) >= 0;
}

bool send_script(const line_settings* settings) {
    pc_file* file = file_open_read(settings->script_path);
    if (!file) {
        console_print("\nNon esiste il file %s\n", settings->script_path);
        return false;
    }
    uint16_t pause_ms = 0;
    bool more = true;
    while (more) {
        int16_t byte = file_get_byte(file);
        if (byte < 0)
            more = false;
        else if (byte == command_byte)
            more = run_command(file, &pause_ms);
        else if (byte != 0x0A)
            com_put_byte(static_cast<uint8_t>(byte));
        show_received_all();
    }
    file_close(file);
    return true;
}
