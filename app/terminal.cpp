// (being written)
#include "app/terminal.h"
int16_t run_terminal(const line_settings*) { return 0; }
