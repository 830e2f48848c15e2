// The command line: program_name, the banner, the checks and the echo of the settings.
#pragma once

#include "platform/pc.h"

// The file-name part of the program's own path, at most 8 characters.
extern char program_name[9];

void show_usage();
uint16_t parse_number(const char* text, uint16_t base);
