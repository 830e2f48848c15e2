#include "platform/windows/console_keys.h"

#include "platform/vpc/keyboard.h"

namespace win {

int cp437_byte(wchar_t c) {
    if (c < 0x80) return c;
    char out[4];
    BOOL defaulted = FALSE;
    int n =
        WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, &c, 1, out, sizeof out, nullptr, &defaulted);
    if (n != 1 || defaulted) return -1;
    return static_cast<unsigned char>(out[0]);
}

// The keys that have no character: their DOS key, "" for none.
static std::string named_key(WORD vk) {
    switch (vk) {
    case VK_UP:
        return vpc::key_up;
    case VK_DOWN:
        return vpc::key_down;
    case VK_LEFT:
        return vpc::key_left;
    case VK_RIGHT:
        return vpc::key_right;
    case VK_HOME:
        return vpc::key_home;
    case VK_END:
        return vpc::key_end;
    case VK_PRIOR:
        return vpc::key_pgup;
    case VK_NEXT:
        return vpc::key_pgdn;
    case VK_INSERT:
        return vpc::key_insert;
    case VK_DELETE:
        return vpc::key_delete;
    default:
        if (vk >= VK_F1 && vk <= VK_F12) return vpc::key_f(vk - VK_F1 + 1);
        return "";
    }
}

std::string dos_key_for_event(const KEY_EVENT_RECORD& k) {
    wchar_t c = k.uChar.UnicodeChar;
    WORD vk = k.wVirtualKeyCode;
    DWORD mods = k.dwControlKeyState;
    bool alt = mods & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    bool ctrl = mods & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
    if (!k.bKeyDown) {
        // A character typed as Alt and its code on the number pad comes as Alt is let go.
        if (vk == VK_MENU && c) {
            int b = cp437_byte(c);
            return b < 0 ? "" : std::string(1, static_cast<char>(b));
        }
        return "";
    }
    if (vk == VK_CANCEL) return vpc::key_ctrl_c; // Ctrl-Break
    std::string named = named_key(vk);
    if (!named.empty()) return named; // with or without Shift, Ctrl or Alt, as on Linux
    // Alt without Ctrl (Ctrl with Alt is AltGr, which types characters).
    if (alt && !ctrl) {
        char letter = 0;
        if (vk >= 'A' && vk <= 'Z') letter = static_cast<char>(vk - 'A' + 'a');
        if (vk >= '0' && vk <= '9') letter = static_cast<char>(vk);
        if (letter) return vpc::key_alt(letter);
        if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return ""; // a code being typed
    }
    if (c == 0) {
        if (ctrl && (vk == VK_SPACE || vk == '2')) return vpc::extended_key(0x03); // Ctrl-@
        return "";
    }
    int b = cp437_byte(c);
    if (b < 0) return "";
    std::string out;
    // Alt with another character: ESC and the character, as a terminal's Meta sends it.
    if (alt && !ctrl && b >= 0x20) out += vpc::key_escape;
    out += static_cast<char>(b);
    return out;
}

} // namespace win
