// The terminal run: port up, FIFO report, script, interactive loop, port down.
#pragma once

#include "app/line_settings.h"

int16_t run_terminal(const line_settings* settings);
// The closing sequence, once on every exit after com_open.
void close_terminal(int16_t irq);
