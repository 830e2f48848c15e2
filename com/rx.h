// The receive ring and the receive interrupt handler.
#pragma once

#include "com/driver.h"

void com_rx_isr();
int16_t com_has_data();
uint8_t com_get_byte();
// The oldest unread bytes that lie one after the other in the ring (up to rx_head, or to
// the ring's end when the unread bytes wrap): their number, and *bytes where they begin.
// The handler only ever adds behind them, so they stay as they are until com_skip.
uint16_t com_run(const uint8_t** bytes);
// Takes the first n bytes of the run (n at most what com_run gave).
void com_skip(uint16_t n);
// How many unread bytes the ring holds.
uint16_t com_pending();
void com_settle(uint16_t ms);
