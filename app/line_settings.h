// What the command line asks for: filled by app/main once every check has passed, read by
// the terminal run and the script, passed to com_open.
#pragma once

#include "platform/pc.h"

struct line_settings {
    int16_t addr;            // UART base, 200h-3FFh
    int16_t irq;             // 2-5, 7, 9-12, 15
    uint16_t baud;           // any value; rates outside the divisor table run at 9600
    char parity;             // 'N', 'E' or 'O'
    int16_t data_bits;       // 7 or 8
    int16_t stop_bits;       // 1 or 2
    const char* script_path; // entry 7, or "" without one
    bool exit_after_script;  // entry 8 begins with X or x
};
