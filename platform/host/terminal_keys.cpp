#include "platform/host/terminal_keys.h"

#include <cstdlib>

#include "platform/vpc/keyboard.h"

namespace host {

using namespace vpc;

static const char esc = 0x1B;
// DOS gives Ctrl-@ as an extended key: 00h and scan code 03h.
static const std::string ctrl_at = extended_key(0x03);

// A letter that ends a cursor-key sequence (CSI or SS3), as its DOS key.
static std::string cursor_key(char final) {
    switch (final) {
    case 'A':
        return key_up;
    case 'B':
        return key_down;
    case 'C':
        return key_right;
    case 'D':
        return key_left;
    case 'H':
        return key_home;
    case 'F':
        return key_end;
    case 'P':
        return key_f(1);
    case 'Q':
        return key_f(2);
    case 'R':
        return key_f(3);
    case 'S':
        return key_f(4);
    default:
        return "";
    }
}

// CSI n ~ (VT220 keys); a modifier after ';' is ignored.
static std::string tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return key_home;
    case 2:
        return key_insert;
    case 3:
        return key_delete;
    case 4:
    case 8:
        return key_end;
    case 5:
        return key_pgup;
    case 6:
        return key_pgdn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return key_f(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return key_f(n - 11);
    case 23:
    case 24:
        return key_f(n - 12);
    default:
        return "";
    }
}

std::string dos_key_for_sequence(const std::string& s) {
    if (s.size() < 3 || s[0] != esc) return "";
    if (s[1] == 'O') return s.size() == 3 ? cursor_key(s[2]) : "";
    if (s[1] != '[') return "";
    if (s.size() == 4 && s[2] == '[' && s[3] >= 'A' && s[3] <= 'E') // the Linux console's F1-F5
        return key_f(s[3] - 'A' + 1);
    char final = s.back();
    if (final == '~') return tilde_key(std::atoi(s.c_str() + 2));
    return cursor_key(final);
}

void key_translator::feed(const std::string& bytes, vtime t) {
    raw_ += bytes;
    last_feed_ = t;
}

// The length of the escape sequence at the start of raw (which starts with ESC), 0 while it
// is incomplete, 1 for an ESC that starts none.
static size_t sequence_length(const std::string& raw) {
    if (raw.size() < 2) return 0;
    char c = raw[1];
    if (c == 'O') return raw.size() >= 3 ? 3 : 0;
    if (c != '[') return c == esc ? 1 : 2; // ESC ESC: the first is a key; ESC x is Alt+x
    if (raw.size() >= 3 && raw[2] == '[') return raw.size() >= 4 ? 4 : 0;
    for (size_t i = 2; i < raw.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(raw[i]);
        if (b >= 0x40 && b <= 0x7E) return i + 1; // the final byte
        if (b < 0x20 || b > 0x3F) return i;       // broken: what came so far is dropped
    }
    return 0;
}

std::string key_translator::take(vtime now) {
    std::string out;
    while (!raw_.empty()) {
        char c = raw_[0];
        if (c == 0) {
            out += ctrl_at;
            raw_.erase(0, 1);
            continue;
        }
        if (c != esc) {
            out += c == 0x7F ? '\x08' : c;
            raw_.erase(0, 1);
            continue;
        }
        size_t n = sequence_length(raw_);
        if (n == 0) {
            if (now - last_feed_ < escape_wait) break; // more may be on its way
            n = 1;                                     // it was the Escape key after all
        }
        if (n == 2 && key_alt(raw_[1]).empty()) n = 1; // Escape, then a key of its own
        if (n == 1) {
            out += esc;
        } else if (n == 2) {
            out += key_alt(raw_[1]);
        } else {
            out += dos_key_for_sequence(raw_.substr(0, n));
        }
        raw_.erase(0, n);
    }
    return out;
}

std::string dos_keys_for_bytes(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        if (c == 0)
            out += ctrl_at;
        else
            out += c;
    return out;
}

} // namespace host
