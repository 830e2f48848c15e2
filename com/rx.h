// The receive ring and the receive interrupt handler.
#pragma once

#include "com/driver.h"

void com_rx_isr();
int16_t com_has_data();
uint8_t com_get_byte();
void com_settle(uint16_t ms);
