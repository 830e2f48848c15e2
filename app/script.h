// The start-up script: bytes to the line, LF dropped, @D/@R/@P commands.
#pragma once

#include "app/line_settings.h"

// Sends the script named in settings, showing received bytes as it goes. Gives false when
// the file cannot be opened (after saying so), true once the whole file is sent.
bool send_script(const line_settings* settings);
