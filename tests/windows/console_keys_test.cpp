// Key events from a Windows console as DOS keys (platform/windows/console_keys.h).
#include "platform/windows/console_keys.h"

#include <gtest/gtest.h>

#include "platform/vpc/keyboard.h"

namespace {

// One console key event. The scan code and the fields not set here stay zero, so the expected keys
// rest on the virtual key, the character, the modifiers and whether the key went down. A virtual
// key of 0 stands for a character that comes without a known key.
KEY_EVENT_RECORD key(WORD vk, wchar_t c, DWORD mods = 0, bool down = true) {
    KEY_EVENT_RECORD k{};
    k.bKeyDown = down;
    k.wRepeatCount = 1;
    k.wVirtualKeyCode = vk;
    k.uChar.UnicodeChar = c;
    k.dwControlKeyState = mods;
    return k;
}

TEST(ConsoleKeys, EachKeyAsDosGivesIt) {
    // Windows reports AltGr as right Alt together with left Ctrl. That pair must give the
    // character typed, such as @, while right Alt alone counts as a plain ALT.
    const DWORD alt = LEFT_ALT_PRESSED, ctrl = LEFT_CTRL_PRESSED, altgr = RIGHT_ALT_PRESSED | ctrl;
    struct {
        const char* name;
        KEY_EVENT_RECORD k;
        // The bytes a DOS program would read; empty means the event gives no key. Characters come
        // out in code page 437, so U+00E9 is 82h, and one without a place there, such as the euro
        // sign, gives nothing.
        std::string dos;
    } cases[] = {
        {"a", key('A', L'a'), "a"},
        {"Shift+A", key('A', L'A', SHIFT_PRESSED), "A"},
        {"Enter", key(VK_RETURN, L'\r'), "\r"},
        {"Backspace", key(VK_BACK, L'\b'), "\x08"},
        {"Tab", key(VK_TAB, L'\t'), "\t"},
        {"Escape", key(VK_ESCAPE, 0x1B), "\x1B"},
        {"Ctrl-C", key('C', 0x03, ctrl), "\x03"},
        {"Ctrl-Break", key(VK_CANCEL, 0x03, ctrl), "\x03"},
        {"Ctrl-Break without a character", key(VK_CANCEL, 0, ctrl), "\x03"},
        {"Ctrl-A", key('A', 0x01, ctrl), "\x01"},
        {"Ctrl-Space", key(VK_SPACE, 0, ctrl), vpc::extended_key(0x03)},
        {"Ctrl-2", key('2', 0, ctrl | SHIFT_PRESSED), vpc::extended_key(0x03)},
        {"END", key(VK_END, 0), vpc::key_end},
        {"END with NumLock off", key(VK_END, 0, ENHANCED_KEY), vpc::key_end},
        {"Shift+END", key(VK_END, 0, SHIFT_PRESSED), vpc::key_end},
        {"HOME", key(VK_HOME, 0), vpc::key_home},
        {"PgUp", key(VK_PRIOR, 0), vpc::key_pgup},
        {"PgDn", key(VK_NEXT, 0), vpc::key_pgdn},
        {"Up", key(VK_UP, 0), vpc::key_up},
        {"Down", key(VK_DOWN, 0), vpc::key_down},
        {"Left", key(VK_LEFT, 0), vpc::key_left},
        {"Right", key(VK_RIGHT, 0), vpc::key_right},
        {"Insert", key(VK_INSERT, 0), vpc::key_insert},
        {"Delete", key(VK_DELETE, 0), vpc::key_delete},
        {"F1", key(VK_F1, 0), vpc::key_f1},
        {"F10", key(VK_F10, 0), vpc::key_f10},
        {"F11", key(VK_F11, 0), vpc::key_f11},
        {"F12", key(VK_F12, 0), vpc::key_f12},
        {"ALT+X", key('X', L'x', alt), vpc::key_alt_x},
        {"ALT+R", key('R', L'r', alt), vpc::key_alt_r},
        {"ALT+D", key('D', L'd', RIGHT_ALT_PRESSED), vpc::key_alt_d},
        {"ALT+X with Shift", key('X', L'X', alt | SHIFT_PRESSED), vpc::key_alt_x},
        {"ALT+X with no character", key('X', 0, alt), vpc::key_alt_x},
        {"ALT+1", key('1', L'1', alt), vpc::key_alt('1')},
        {"ALT+.", key(VK_OEM_PERIOD, L'.', alt), "\x1B."},
        {"AltGr+Q (@ on a German keyboard)", key('Q', L'@', altgr), "@"},
        {"AltGr+E (euro sign, not in 437)", key('E', 0x20AC, altgr), ""},
        {"e acute", key(0, 0xE9), "\x82"},
        {"u umlaut", key(0, 0xFC), "\x81"},
        {"pound sign", key(0, 0xA3), "\x9C"},
        {"a CJK character", key(0, 0x4E2D), ""},
        {"Shift alone", key(VK_SHIFT, 0, SHIFT_PRESSED), ""},
        {"Ctrl alone", key(VK_CONTROL, 0, ctrl), ""},
        {"a key let go", key('A', L'a', 0, false), ""},
        {"ALT+X let go", key('X', L'x', alt, false), ""},
        {"Alt+0233 on the number pad", key(VK_NUMPAD0, 0, alt), ""},
        {"... its character as Alt is let go", key(VK_MENU, 0xE9, 0, false), "\x82"},
    };
    // ALT keys go by the virtual key, since the character may be missing or shifted. A key let go
    // gives nothing, with one exception: a code typed on the number pad arrives as the character
    // of Alt's own release. The pad's digits must therefore give nothing while Alt is down, or
    // they would be typed as well.
    for (const auto& c : cases)
        EXPECT_EQ(win::dos_key_for_event(c.k), c.dos) << c.name;
}

} // namespace
