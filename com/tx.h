// Transmission by polling and the modem-control outputs DTR and RTS.
#pragma once

#include "com/driver.h"

void com_put_byte(uint8_t byte);
void com_set_dtr(bool on);
void com_set_rts(bool on);
void com_toggle_dtr();
void com_toggle_rts();
