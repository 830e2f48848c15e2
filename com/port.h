// Port set-up and shut-down, the IRQ line at its 8259A, and the break handler.
#pragma once

#include "com/driver.h"

// 115,200 / rate for the rates linea knows; 9600 baud's divisor for any other.
uint16_t baud_divisor(uint16_t baud);
// The Line Control value for a format ('N', 'E' or 'O'; 7 or 8; 1 or 2).
uint8_t line_format(char parity, int16_t data_bits, int16_t stop_bits);
// Programs the UART and the 8259A, installs the receive and break handlers.
void com_open(uint16_t baud, char parity, int16_t data_bits, int16_t stop_bits, uint16_t addr,
              int16_t irq);
void set_irq_vector(far_address handler, int16_t irq);
void com_mask_irq(int16_t irq);
// Gives back the line, its vector and the break vectors as the run found them.
void com_close(int16_t irq);
// True when Interrupt Identification shows the FIFO bits (a 16550 with its FIFO on).
bool com_fifo_present();
// Int 24h while the port is open, with the flags DOS gave and the answer of DOS's prompt:
// Abort becomes Fail where DOS allows Fail; where it does not, the machine is given back
// (as com_close does) before DOS ends the program. Any other answer goes back unchanged.
uint8_t com_critical_error(uint8_t flags, uint8_t answer);
// On Ctrl-Break and Ctrl-C while the port is open: sends 03h instead of ending the program.
void com_break_handler();
