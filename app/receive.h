// Received bytes from the ring to standard output, as they came (LF as CR LF).
#pragma once

#include "platform/pc.h"

// The script's drain: writes every pending byte, until the ring is empty.
void show_received_all();
// The interactive loop's drain: writes pending bytes while no key waits, with a look at the
// keyboard before each run, so a typed key is served after at most one more byte on the
// screen (one short block copy when standard output is redirected) -- unless the ring is
// more than half full: then the bytes beyond the half are written first.
void show_received_until_key();
