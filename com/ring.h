// The receive ring and the receive interrupt handler.
#pragma once

#include "platform/pc.h"

extern volatile uint8_t rx_buffer[0x8000];
extern volatile int16_t rx_head;  // written by the handler only
extern volatile int16_t rx_tail;  // written by the main flow only
extern volatile int16_t rx_limit; // 7FFFh: 32,767 slots, the last byte never used
extern int16_t com_irq;           // set by com_open before the handler is installed

void com_rx_isr();
int16_t com_has_data();
uint8_t com_get_byte();
void com_settle(uint16_t ms);
