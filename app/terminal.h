// The terminal run: port up, FIFO report, script, interactive loop, port down.
#pragma once

#include "app/main.h"

int16_t run_terminal(const line_settings* settings);
// Writes pending received bytes; with stop_at_key it gives way as soon as a key waits.
void show_received(bool stop_at_key);
// The closing sequence, once on every exit after com_open.
void close_terminal(int16_t irq);
