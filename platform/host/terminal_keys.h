// Keys from a Linux terminal as DOS would give them: the escape sequences of xterm and the
// Linux console become 00h and the PC scan code, ESC and a letter is Alt with that letter,
// the Backspace key's DEL is 08h, a NUL (Ctrl-Space, Ctrl-@) is Ctrl-@ as DOS gives it
// (00h 03h), never a lone 00h that would make the next key a scan code. Everything else
// passes as it is.
#pragma once

#include <string>

#include "platform/vpc/vtime.h"

namespace host {

using vpc::ms;
using vpc::never;
using vpc::vtime;

class key_translator {
  public:
    // A lone ESC is the Escape key once this much time has passed without more bytes.
    static constexpr vtime escape_wait = ms(50);

    // Bytes read from the terminal at time t.
    void feed(const std::string& bytes, vtime t);
    // The DOS key bytes complete at time now.
    std::string take(vtime now);
    bool holding() const { return !raw_.empty(); }
    // When what is held becomes complete by itself (a lone ESC), or never.
    vtime complete_at() const { return raw_.empty() ? never : last_feed_ + escape_wait; }

  private:
    std::string raw_;
    vtime last_feed_ = 0;
};

// The DOS bytes for one complete escape sequence ("\x1B[A", "\x1BOP", "\x1B[15~"...), ""
// for one that means nothing to a PC keyboard.
std::string dos_key_for_sequence(const std::string& sequence);

// Bytes from a pipe or a file as DOS keys: each byte as it is, but NUL as Ctrl-@ (00h 03h).
std::string dos_keys_for_bytes(const std::string& bytes);

} // namespace host
