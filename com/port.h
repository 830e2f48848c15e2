// Port set-up and shut-down, the IRQ line at its 8259A, and the break handler.
#pragma once

#include "platform/pc.h"

extern far_address saved_break_vector;
extern far_address saved_ctrlc_vector;

uint16_t baud_divisor(uint16_t baud);
uint8_t line_format(char parity, int16_t data_bits, int16_t stop_bits);
void com_open(uint16_t baud, char parity, int16_t data_bits, int16_t stop_bits, uint16_t addr,
              int16_t irq);
void set_irq_vector(far_address handler, int16_t irq);
void com_mask_irq(int16_t irq);
void com_close(int16_t irq);
bool com_fifo_present();
void com_break_handler();
