// The start-up script: bytes to the line, LF dropped, @D/@R/@P commands.
#pragma once

#include "app/main.h"

// What the run does after the script.
enum script_outcome { script_go_on, script_end_run };

// Sends the script named in settings. On script_end_run, *status is the run's status:
// 0 after the script with X, 1 when the file cannot be opened.
script_outcome send_script(const line_settings* settings, int16_t* status);
