// What the shared host code asks of the host it runs on (POSIX: platform/linux/host.h's
// files; Windows: its own): notices on standard error, the signal or event that stopped
// the run, and a wait of its own that reads the keyboard meanwhile.
#pragma once

#include <string>

#include "platform/host/wait.h"

namespace host {

// One line on standard error ("linea: " and the text), never waited for: what standard
// error does not take at once waits in the host's loop, 64 KB of whole lines at most.
void report(const std::string& text);

// The signal that stopped the run (POSIX), or the console event (Windows); 0 for none.
int stop_signal();

// A wait of the host's own outside the loop (a line's first connect, up to 10 s an
// address): on w and, while the program reads a terminal or console, on its keyboard too,
// whose keys are read meanwhile (the program gets them afterwards). The wait's result for w
// alone: 1 ready, with w.got filled in; 0 not; -1 with errno when the wait failed (EINTR: a
// signal came). The wait ends early, with given_up naming the key, once END, ALT+X or
// Ctrl-C is typed.
int poll_with_keys(wait_loop& loop, wait_item& w, int timeout_ms, std::string& given_up);

} // namespace host
