// Keys from a Windows console (ReadConsoleInput's key events) as DOS would give them, as the
// Linux host gives a terminal's: the cursor and editing keys and F1-F12 are 00h and the PC's
// scan code, Alt with a letter or digit is that Alt key, Ctrl-@ (Ctrl-Space, Ctrl-2) is
// 00h 03h, Ctrl-Break is 03h as Ctrl-C is. A character is its byte in code page 437, the
// PC's own, which the program's screen shows too; one that page lacks gives nothing.
#pragma once

#include <string>
#include <windows.h>

namespace win {

// The DOS bytes of one key event (one press; wRepeatCount is the caller's), "" for none (a
// key let go, Shift alone).
std::string dos_key_for_event(const KEY_EVENT_RECORD& k);

// A character in code page 437, or -1 when the page lacks it.
int cp437_byte(wchar_t c);

} // namespace win
